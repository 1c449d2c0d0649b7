#pragma once
// The coordination service's figures ("nerith_api.get_metrics"): CPU and memory with bars and
// sparklines, the host's uptime and the service's own counts. The poll runs as a task (2 s at
// most) so the frame never waits on it; after a success the next poll comes 5 s later, after a
// failure 5 s doubling to 60 s, and a streak of failures is warned about once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/metrics.hpp"
#include "orvane/ui/tools/process_viewer.hpp"

namespace orvane::core {
class Runtime;
}
namespace orvane::desktop {
class TaskRunner;
}  // namespace orvane::desktop
namespace orvane::ui::panels {
class PeerPoll;
}
namespace orvane::discovery {
class NerithApiProvider;
}

namespace orvane::ui::tools {

namespace im = interaction::metrics;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
  desktop::Color32 opaque() const { return {r, g, b, 255}; }
};

struct MetricDisplayState {
  std::vector<double> cpu_history;
  std::vector<double> memory_history;
  std::string uptime_text;
  std::string family_id;
  double cpu_percent = 0;
  double memory_percent = 0;
  std::uint64_t memory_used_mb = 0, memory_total_mb = 0;
  std::uint32_t active_veltans = 0, graphs_available = 0, active_executions = 0;
  Rgb cpu_color, memory_color;
};

// Pure helpers of the dashboard.
std::string format_metrics_cpu_percent(double v);      // "12.3%"
std::string format_cpu_avg_display(double v);          // "Avg: 12.3%"
std::string format_cpu_max_display(double v);          // "Max: 12.3%"
std::string format_memory_used_total(std::uint64_t used, std::uint64_t total);  // "1 MB / 2 MB"
/// (average, maximum); (0, 0) when empty; the maximum starts at 0 and skips NaN.
std::pair<double, double> cpu_history_avg_max(const std::vector<double>& values);
/// Green below 50, yellow below 80, red otherwise (NaN included).
Rgb metrics_band_color(float percent);
MetricDisplayState prepare_metrics_display(const im::SystemMetrics& m, const std::vector<double>& cpu,
                                           const std::vector<double>& memory);
/// The sparkline's points in the rectangle; none below two values.
std::vector<desktop::Vec2> sparkline_points_in_rect(const std::vector<float>& values, float left, float top,
                                                     float width, float height);

class MetricsDashboard {
 public:
  static constexpr std::chrono::seconds kPollInterval{5};
  static constexpr std::chrono::seconds kCallTimeout{2};

  /// Polls run on `runner` and their calls on `runtime` (none: nothing is polled).
  explicit MetricsDashboard(std::shared_ptr<desktop::TaskRunner> runner = nullptr, core::Runtime* runtime = nullptr,
                            SteadyClock clock = {});
  MetricsDashboard(MetricsDashboard&&) noexcept;
  MetricsDashboard& operator=(MetricsDashboard&&) noexcept;
  ~MetricsDashboard();

  im::CpuHistory cpu_history = im::CpuHistory::with_capacity(30);
  im::CpuHistory memory_history = im::CpuHistory::with_capacity(30);
  std::optional<im::SystemMetrics> metrics;
  std::chrono::steady_clock::time_point last_update;
  bool fetching = false;

  /// Never waits: applies a finished poll, and starts the next one when due.
  void update(std::shared_ptr<const discovery::NerithApiProvider> provider);
  void render(desktop::Ui& ui) const;
  static void render_sparkline(desktop::Ui& ui, const std::vector<float>& values, std::string_view label,
                               desktop::Color32 color);

  /// Failures in the current streak.
  unsigned failures() const;
  /// Whether a poll's call is still running, also one the frame has stopped waiting for.
  bool call_in_flight() const;

 private:
  std::chrono::steady_clock::time_point now() const;
  std::shared_ptr<desktop::TaskRunner> runner_;
  core::Runtime* runtime_ = nullptr;
  std::unique_ptr<panels::PeerPoll> poll_;
  SteadyClock clock_;
};

}  // namespace orvane::ui::tools
