/*
 * Polls system and Nerith API metrics and shows them in a panel. on_open() starts the discovery of
 * a provider; each render() calls pump(), which takes finished results and starts the next poll
 * when it is due, and then draws what prepare_metrics_panel_display() made of the latest state.
 * The poll's JSON is read through the Record tables. A failed poll is kept beside the last good
 * metrics, so old numbers stay on screen with the error above them.
 */
#include "orvane/ui/panels/metrics_panel.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nerith_link.hpp"
#include "orvane/ui/panels/nerith_calls.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::core::serial {
using orvane::ui::panels::NerithApiStats;
using orvane::ui::panels::SystemMetrics;
using orvane::ui::panels::SystemStats;
// Each string is tied to its member here, so a renamed key changes what the reader looks for. The
// specialisations have to come before the read_record() calls further down that use them, or the
// program is ill-formed.
template <> struct Record<SystemStats> {
  static constexpr std::string_view name = "SystemStats";
  static constexpr auto fields = std::make_tuple(
      field("cpu_percent", &SystemStats::cpu_percent), field("memory_used_mb", &SystemStats::memory_used_mb),
      field("memory_total_mb", &SystemStats::memory_total_mb), field("memory_percent", &SystemStats::memory_percent),
      field("uptime_seconds", &SystemStats::uptime_seconds));
};
template <> struct Record<NerithApiStats> {
  static constexpr std::string_view name = "NerithApiStats";
  static constexpr auto fields = std::make_tuple(
      field("family_id", &NerithApiStats::family_id), field("active_veltans", &NerithApiStats::active_veltans),
      field("graphs_available", &NerithApiStats::graphs_available),
      field("active_executions", &NerithApiStats::active_executions));
};
template <> struct Record<SystemMetrics> {
  static constexpr std::string_view name = "SystemMetrics";
  static constexpr auto fields = std::make_tuple(field("timestamp", &SystemMetrics::timestamp),
                                                 field("system", &SystemMetrics::system),
                                                 field("nerith_api", &SystemMetrics::nerith_api));
};
}  // namespace orvane::core::serial

namespace orvane::ui::panels {

namespace {
namespace w = desktop::widgets;
constexpr std::string_view kTarget = "orvane_ui::panels::metrics_panel";
constexpr desktop::Color32 kRed{255, 0, 0, 255}, kYellow{255, 255, 0, 255};
}  // namespace

// The overloads stand in the namespace of the types, where argument-dependent lookup can find
// them, also for the structs nested in SystemMetrics.
void read_value(core::serial::Source& s, SystemStats& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, NerithApiStats& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, SystemMetrics& v) { core::serial::read_record(s, v); }

SystemMetrics read_system_metrics(std::string_view text) { return core::serial::read_json<SystemMetrics>(text); }

// Seconds are dropped and the largest unit decides the form: 90061 gives "1d 1h 1m", 3600 gives
// "1h 0m" and 59 gives "0m".
std::string format_uptime(std::uint64_t s) {
  const std::uint64_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60;
  if (s >= 86400) return fmt::format("{}d {}h {}m", d, h, m);
  if (h >= 1) return fmt::format("{}h {}m", h, m);
  return fmt::format("{}m", m);
}

// The limit is the same 30 as for is_stale below, and the two have to change together: 29 reads
// "Updated 29s ago", 30 already reads as stale.
std::string format_update_age(std::uint64_t a) {
  return a < 30 ? fmt::format("Updated {}s ago", a) : std::string("Stale (>30s)");
}

MetricsPanelDisplayState prepare_metrics_panel_display(const std::optional<SystemMetrics>& metrics,
                                                       std::uint64_t age, const std::optional<std::string>& error) {
  MetricsPanelDisplayState st;
  // summary and update_age are set together, which lets render() dereference update_age once it
  // has seen a summary.
  if (metrics) {
    const SystemStats& s = metrics->system;
    const NerithApiStats& n = metrics->nerith_api;
    st.summary = MetricsSummary{format_uptime(s.uptime_seconds), n.family_id,       s.cpu_percent,
                                s.memory_percent,                s.memory_used_mb,  s.memory_total_mb,
                                n.active_veltans,                n.graphs_available, n.active_executions};
    st.update_age = format_update_age(age);
  }
  st.error = error;
  st.is_stale = age >= 30;
  return st;
}

// last_update_ starts at construction, so the first poll waits until update_interval_ has passed,
// and the age counts from there until a result arrives.
MetricsPanel::MetricsPanel(PanelServices services)
    : link_(std::make_unique<detail::NerithLink>(services)), last_update_(services.now()) {}
MetricsPanel::MetricsPanel(MetricsPanel&&) noexcept = default;
MetricsPanel& MetricsPanel::operator=(MetricsPanel&&) noexcept = default;
MetricsPanel::~MetricsPanel() = default;

bool MetricsPanel::has_provider() const { return link_->has_provider(); }

void MetricsPanel::on_open() {
  core::log::info(kTarget, "Metrics Panel opened - discovering Nerith API");
  link_->start_discovery();
}

void MetricsPanel::on_close() { core::log::info(kTarget, "Metrics Panel closed"); }

// The order matters: discovery may supply the provider that the last step needs, and a finished
// poll is taken before a new one is started. Starting needs a provider, no poll in flight and more
// than update_interval_ since the last good result.
void MetricsPanel::pump() {
  link_->take_discovery(kTarget, "metrics", last_error_);
  if (auto p = link_->take_poll<SystemMetrics>()) {
    if (p->value) {
      // Success renews the data and the time and clears the error, also one left by discovery. A
      // failure leaves metrics_ and last_update_ as they are, so the age runs on towards stale.
      metrics_ = std::move(p->value);
      last_update_ = link_->now();
      last_error_.reset();
    } else {
      if (p->first_failure) core::log::warn(kTarget, "Failed to get metrics: {}", p->error);
      last_error_ = "API error: " + p->error;
    }
  }
  if (link_->has_provider() && !link_->poll_busy() && link_->now() - last_update_ > update_interval_)
    link_->start_poll<SystemMetrics>([](core::Runtime& rt, NerithProvider p) {
      // The outer lambda binds the call to the runtime and provider; the inner one is the task
      // that makes the call and parses its answer.
      return [call = metrics_call(rt, std::move(p))](const desktop::TaskContext& ctx) {
        return read_system_metrics(call(ctx).dump());
      };
    });
}

void MetricsPanel::render(desktop::Ui& ui) {
  // Comes before the state is prepared, so a result that has just arrived shows in this frame.
  pump();
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(link_->now() - last_update_).count();
  // The clamp to 0 comes before the cast, as a negative age would wrap to a huge number and read
  // as stale.
  MetricsPanelDisplayState st =
      prepare_metrics_panel_display(metrics_, static_cast<std::uint64_t>(std::max<decltype(age)>(age, 0)), last_error_);
  w::column(ui, [&](desktop::Ui& u) {
    w::heading(u, "📊 System Metrics");
    w::separator(u);
    if (st.error) {
      w::text(u, "⚠️  " + *st.error, w::kBodySize, kRed);
      w::separator(u);
    }
    // Without a first result the column ends here, and the hint depends on whether a provider has
    // been found yet.
    if (!st.summary) {
      if (!link_->has_provider()) {
        w::text(u, "⏳ Nerith API not available");
        w::text(u, "Start SORVENNE to see metrics:");
        w::mono_text(u, "sorvenne serve --family kez0");
      } else {
        w::text(u, "⏳ Connecting to Nerith API...");
      }
      return;
    }
    const MetricsSummary& m = *st.summary;
    w::text(u, "System:");
    w::text(u, fmt::format("CPU: {:.1f}%", m.cpu_percent));
    // The bar is given a fraction, so 42.5 percent becomes 0.425, while its text is rounded to
    // whole percent.
    w::progress_bar(u, static_cast<float>(m.cpu_percent / 100), fmt::format("{:.0f}%", m.cpu_percent));
    w::space(u, 4);
    w::text(u, fmt::format("Memory: {:.1f}%", m.memory_percent));
    w::text(u, fmt::format("  {} / {} MB", m.memory_used_mb, m.memory_total_mb));
    w::progress_bar(u, static_cast<float>(m.memory_percent / 100), fmt::format("{:.0f}%", m.memory_percent));
    w::space(u, 4);
    w::text(u, "Uptime: " + m.uptime);
    w::separator(u);
    w::text(u, "Quenmar (Nerith API):");
    w::text(u, "  Family: " + m.family_id);
    w::text(u, fmt::format("  Active Veltans: {}", m.active_veltans));
    w::text(u, fmt::format("  Graphs: {}", m.graphs_available));
    if (m.active_executions > 0) w::text(u, fmt::format("  ⚡ Executions: {}", m.active_executions), w::kBodySize, kYellow);
    w::space(u, 4);
    if (st.is_stale)
      w::text(u, "⏳ " + *st.update_age, w::kBodySize, kYellow);
    else
      w::text(u, "📡 " + *st.update_age);
  });
}

}  // namespace orvane::ui::panels
