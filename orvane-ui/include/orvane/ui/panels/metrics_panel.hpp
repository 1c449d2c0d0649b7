#pragma once
// The registry panel "metrics": the coordination service's figures about the machine and itself,
// polled at most once a second off the frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ui/panels/panel.hpp"

namespace orvane::ui::scenario {
struct CustomPanelConfig;
}

namespace orvane::ui::panels {

class PanelInstanceImpl;

struct SystemStats {
  double cpu_percent = 0;
  std::uint64_t memory_used_mb = 0, memory_total_mb = 0;
  double memory_percent = 0;
  std::uint64_t uptime_seconds = 0;
  bool operator==(const SystemStats&) const = default;
};

struct NerithApiStats {
  std::string family_id;
  std::uint64_t active_veltans = 0, graphs_available = 0, active_executions = 0;
  bool operator==(const NerithApiStats&) const = default;
};

/// The `result` of "nerith_api.get_metrics"; every key required, others ignored.
struct SystemMetrics {
  std::string timestamp;
  SystemStats system;
  NerithApiStats nerith_api;
  bool operator==(const SystemMetrics&) const = default;
};

void read_value(core::serial::Source& s, SystemStats& v);
void read_value(core::serial::Source& s, NerithApiStats& v);
void read_value(core::serial::Source& s, SystemMetrics& v);
/// Reads the reply by the strict reader; throws core::serial::ReadError naming the record.
SystemMetrics read_system_metrics(std::string_view json_text);

struct MetricsSummary {
  std::string uptime, family_id;
  double cpu_percent = 0, memory_percent = 0;
  std::uint64_t memory_used_mb = 0, memory_total_mb = 0, active_veltans = 0, graphs_available = 0,
                active_executions = 0;
  bool operator==(const MetricsSummary&) const = default;
};

struct MetricsPanelDisplayState {
  std::optional<MetricsSummary> summary;
  std::optional<std::string> error;
  std::optional<std::string> update_age;
  bool is_stale = false;
  bool operator==(const MetricsPanelDisplayState&) const = default;
};

/// "1d 1h 1m", "23h 59m", "59m": seconds are never shown.
std::string format_uptime(std::uint64_t seconds);
/// "Updated 29s ago" below 30 s, then "Stale (>30s)".
std::string format_update_age(std::uint64_t seconds);
MetricsPanelDisplayState prepare_metrics_panel_display(const std::optional<SystemMetrics>& metrics,
                                                       std::uint64_t age_seconds,
                                                       const std::optional<std::string>& error);

namespace detail {
class NerithLink;
}

class MetricsPanel {
 public:
  explicit MetricsPanel(PanelServices services);
  MetricsPanel(MetricsPanel&&) noexcept;
  MetricsPanel& operator=(MetricsPanel&&) noexcept;
  ~MetricsPanel();

  void render(desktop::Ui& ui);
  /// Looks the coordination service up (a task; the result arrives in a later frame).
  void on_open();
  void on_close();
  void restore_state(const core::serial::JsonValue&) {}

  const std::optional<SystemMetrics>& metrics() const { return metrics_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  bool has_provider() const;

 private:
  void pump();

  std::unique_ptr<detail::NerithLink> link_;
  std::optional<SystemMetrics> metrics_;
  std::optional<std::string> last_error_;
  desktop::SteadyTime last_update_;
  std::chrono::steady_clock::duration update_interval_ = std::chrono::seconds(1);
};

struct MetricsPanelFactory {
  static constexpr std::string_view panel_type() { return "metrics"; }
  static constexpr std::string_view description() { return "Displays real-time system and Quenmar metrics from Nerith API"; }
  /// A new panel in its initial state; the record is not read.
  PanelInstanceImpl create(const scenario::CustomPanelConfig& config, const PanelServices& services) const;
};

}  // namespace orvane::ui::panels
