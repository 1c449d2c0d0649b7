/*
 * Polls system metrics in the background and draws them as bars, sparklines and status rows.
 * update() first collects a finished call, storing its figures and extending both histories, and
 * then may start the next one. render() changes nothing and draws what update() last stored. The
 * two meet only in the stored metrics and histories, so update() has to be called regularly:
 * nothing else here takes an answer or starts a poll.
 */
#include "orvane/ui/tools/metrics_dashboard.hpp"

#include <utility>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/panels/nerith_calls.hpp"
#include "orvane/ui/panels/peer_poll.hpp"

namespace orvane::ui::tools {

namespace {
using desktop::Color32;
namespace kw = desktop::widgets;
constexpr const char* kTarget = "orvane_ui::metrics_dashboard";
constexpr Rgb kGreen{34, 197, 94}, kYellow{234, 179, 8}, kRed{239, 68, 68};
constexpr Color32 kMuted{156, 163, 175, 255}, kBlue{59, 130, 246, 255}, kPurple{168, 85, 247, 255};

// Gives each dashboard its own key, so several of them can share one task runner without mixing up
// their calls. The counter is atomic, so keys stay distinct even if dashboards are built on
// different threads.
std::string next_poll_key() {
  static std::atomic<unsigned> n{0};
  return fmt::format("metrics-dashboard-poll-{}", n++);
}

std::vector<double> widen(const std::vector<float>& v) { return {v.begin(), v.end()}; }
}  // namespace

std::string format_metrics_cpu_percent(double v) { return fmt::format("{:.1f}%", v); }
std::string format_cpu_avg_display(double v) { return fmt::format("Avg: {:.1f}%", v); }
std::string format_cpu_max_display(double v) { return fmt::format("Max: {:.1f}%", v); }
std::string format_memory_used_total(std::uint64_t used, std::uint64_t total) {
  return fmt::format("{} MB / {} MB", used, total);
}

// Empty input returns zeros instead of dividing by zero. For 20, 40 and 90 the average is 50 and
// the maximum 90. The maximum starts at 0, so it never falls below that.
std::pair<double, double> cpu_history_avg_max(const std::vector<double>& values) {
  if (values.empty()) return {0, 0};
  double sum = 0, max = 0;
  for (double v : values) {
    sum += v;
    if (!std::isnan(v) && v > max) max = v;
  }
  return {sum / static_cast<double>(values.size()), max};
}

// The limits belong to the higher band: 49.9 is green, 50 is yellow and 80 is red. NaN fails both
// comparisons and ends up red.
Rgb metrics_band_color(float percent) {
  if (percent < 50) return kGreen;
  if (percent < 80) return kYellow;
  return kRed;
}

// Gathers everything the panel shows into one value without touching the Ui, so formatting and
// colour choice stay apart from drawing.
MetricDisplayState prepare_metrics_display(const im::SystemMetrics& m, const std::vector<double>& cpu,
                                           const std::vector<double>& memory) {
  MetricDisplayState s;
  s.cpu_history = cpu;
  s.memory_history = memory;
  s.uptime_text = im::format_uptime(m.system.uptime_seconds);
  s.family_id = m.nerith_api.family_id;
  s.cpu_percent = m.system.cpu_percent;
  s.memory_percent = m.system.memory_percent;
  s.memory_used_mb = m.system.memory_used_mb;
  s.memory_total_mb = m.system.memory_total_mb;
  s.active_veltans = m.nerith_api.active_veltans;
  s.graphs_available = m.nerith_api.graphs_available;
  s.active_executions = m.nerith_api.active_executions;
  s.cpu_color = metrics_band_color(m.system.cpu_percent);
  s.memory_color = metrics_band_color(m.system.memory_percent);
  return s;
}

std::vector<desktop::Vec2> sparkline_points_in_rect(const std::vector<float>& values, float left, float top,
                                                     float width, float height) {
  std::vector<desktop::Vec2> out;
  // A single value makes no line, and the step below divides by the size minus one.
  if (values.size() < 2) return out;
  float min = std::numeric_limits<float>::infinity(), max = -std::numeric_limits<float>::infinity();
  for (float v : values)
    if (!std::isnan(v)) min = std::min(min, v), max = std::max(max, v);
  // With nothing but NaN values min is still infinite, so both bounds fall back to 0.
  if (!std::isfinite(min)) min = 0, max = 0;
  // The floor keeps a flat series from dividing by zero: 5, 5 is drawn along the bottom edge.
  const float range = max - min > 0.1f ? max - min : 0.1f;
  const float n1 = static_cast<float>(values.size() - 1);
  // Screen y grows downwards, so the smallest value lands at top + height. For 10, 20, 30 in a
  // rectangle 100 wide and 40 high at the origin, the points are (0, 40), (50, 20) and (100, 0).
  for (std::size_t i = 0; i < values.size(); ++i)
    out.push_back({left + static_cast<float>(i) / n1 * width, top + height - (values[i] - min) / range * height});
  return out;
}

// Without a runner the dashboard makes its own. A null runtime is accepted too, but update() then
// starts no polls.
MetricsDashboard::MetricsDashboard(std::shared_ptr<desktop::TaskRunner> runner, core::Runtime* runtime, SteadyClock clock)
    : runner_(runner ? std::move(runner) : std::make_shared<desktop::TaskRunner>()),
      runtime_(runtime),
      poll_(std::make_unique<panels::PeerPoll>(next_poll_key(), desktop::Backoff(std::chrono::seconds(5), std::chrono::seconds(60)))),
      clock_(std::move(clock)) {
  // A clock that reads less than one interval since its epoch is the exception to the note below:
  // last_update becomes t itself, and the first poll waits a full interval.
  const auto t = now();
  // The first update polls at once.
  last_update = t.time_since_epoch() >= kPollInterval ? t - kPollInterval : t;
}

// A moved-from dashboard has lost its poll_, so failures(), call_in_flight() and update() must not
// be called on it until it is assigned again.
MetricsDashboard::MetricsDashboard(MetricsDashboard&&) noexcept = default;
MetricsDashboard& MetricsDashboard::operator=(MetricsDashboard&&) noexcept = default;
MetricsDashboard::~MetricsDashboard() = default;

std::chrono::steady_clock::time_point MetricsDashboard::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

unsigned MetricsDashboard::failures() const { return poll_->backoff().failures(); }
bool MetricsDashboard::call_in_flight() const { return poll_->busy(*runner_); }

void MetricsDashboard::update(std::shared_ptr<const discovery::NerithApiProvider> provider) {
  // Collecting comes before the early returns further down, so a finished answer is still taken
  // when the provider has gone away in the meantime.
  if (auto done = poll_->take<im::SystemMetrics>(*runner_, now())) {
    fetching = false;
    if (done->value) {
      im::SystemMetrics& m = *done->value;
      core::log::debug(kTarget, "Metrics data received: CPU {:.1f}%, Mem {:.1f}%", m.system.cpu_percent,
                       m.system.memory_percent);
      // The histories grow only on success, so failed polls leave no gap or zero in the
      // sparklines. Old metrics also stay on display through a failure.
      cpu_history.push(m.system.cpu_percent);
      memory_history.push(m.system.memory_percent);
      metrics = std::move(m);
      // Moved on only by a success. After a failure the interval test below no longer holds back a
      // retry, and the pacing is left to poll_ and its back-off.
      last_update = now();
    } else {
      const std::string failure =
          done->timed_out ? fmt::format("Failed to fetch metrics data: no answer within {} s", kCallTimeout.count())
                          : done->error;
      // A service that stays away is warned about once; later failures of the streak go to DEBUG.
      if (done->first_failure) core::log::warn(kTarget, "{}", failure);
      else core::log::debug(kTarget, "{}", failure);
    }
  }
  // One call at a time: while one is running, no other is prepared.
  if (!provider || !runtime_ || poll_->busy(*runner_)) return;
  const auto t = now();
  if (t - last_update < kPollInterval) return;
  core::log::debug(kTarget, "Fetching metrics data from Nerith API...");
  // An answer that does not read counts as a failed poll: its figures are not taken.
  auto read = [call = panels::metrics_call(*runtime_, std::move(provider))](const desktop::TaskContext& ctx) {
    // Runs later as a task. It owns the prepared call and does not capture the dashboard, so it
    // does not depend on the dashboard staying at the same address.
    nlohmann::json result;
    try {
      result = call(ctx);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Failed to fetch metrics data: ") + e.what());
    }
    // A separate try gives an unreadable answer its own prefix, so the message tells a failed call
    // from a bad reply.
    try {
      return core::serial::from_value<im::SystemMetrics>(result);
    } catch (const core::serial::ReadError& e) {
      throw std::runtime_error(std::string("Failed to parse metrics data: ") + e.what());
    }
  };
  // Takes the result of start(), so fetching stays false when poll_ declines to begin a call.
  fetching = poll_->start<im::SystemMetrics>(*runner_, t, std::chrono::duration_cast<std::chrono::milliseconds>(kCallTimeout),
                                             std::move(read));
}

void MetricsDashboard::render_sparkline(desktop::Ui& ui, const std::vector<float>& values, std::string_view label,
                                        Color32 color) {
  if (values.size() < 2) return;
  // Space is reserved before the clipping test, so the layout keeps its height when the sparkline
  // is scrolled out of view. The width is kept at 1 or more.
  const desktop::Rect r = ui.allocate("##metrics-sparkline", {std::max(1.0f, ui.available_rect().width()), 40}).rect;
  desktop::Painter p = ui.painter();
  if (!p.clip_rect().intersects(r)) return;
  std::vector<desktop::Vec2> pts = sparkline_points_in_rect(values, r.min.x, r.min.y, r.width(), r.height());
  // A copy, because the two bottom corners close the filled area but must not become part of the
  // line drawn from pts.
  std::vector<desktop::Vec2> fill = pts;
  fill.push_back(r.max);
  fill.push_back({r.min.x, r.max.y});
  // Drawing order matters: the faint fill goes down first, then the line, then the label on top.
  p.polygon_filled(fill, color.with_alpha(30));
  p.polyline(pts, 2, color);
  p.text(r.min + desktop::Vec2(4, 4), desktop::Anchor::LeftTop, label, 10, kMuted);
}

void MetricsDashboard::render(desktop::Ui& ui) const {
  kw::heading(ui, "📊 System Metrics");
  kw::separator(ui);
  if (!metrics) {
    kw::text(ui, "No metrics data available", desktop::widgets::kBodySize, kMuted);
    kw::text(ui, "Waiting for Nerith API...");
    return;
  }
  const std::vector<float> cpu = cpu_history.values(), mem = memory_history.values();
  const MetricDisplayState d = prepare_metrics_display(*metrics, widen(cpu), widen(mem));

  kw::group_box(ui, [&](desktop::Ui& ui) {
    kw::text(ui, "CPU Usage", 14, std::nullopt, true);
    // Only the bar is clamped: a reading of 130 fills it completely while the text still says
    // "130.0%".
    kw::progress_bar(ui, static_cast<float>(std::clamp(d.cpu_percent / 100, 0.0, 1.0)),
                     format_metrics_cpu_percent(d.cpu_percent), d.cpu_color.opaque());
    // Leaves this group's lambda only; the groups below are still drawn.
    if (d.cpu_history.empty()) return;
    if (d.cpu_history.size() >= 3) {
      kw::space(ui, 4);
      render_sparkline(ui, cpu, "CPU History", d.cpu_color.opaque());
    }
    auto [avg, max] = cpu_history_avg_max(d.cpu_history);
    kw::row(ui, [&](desktop::Ui& ui) {
      kw::text(ui, format_cpu_avg_display(avg), desktop::widgets::kBodySize, kMuted);
      kw::text(ui, format_cpu_max_display(max), desktop::widgets::kBodySize, kMuted);
    });
  });
  kw::space(ui, 12);
  kw::group_box(ui, [&](desktop::Ui& ui) {
    kw::text(ui, "Memory Usage", 14, std::nullopt, true);
    kw::progress_bar(ui, static_cast<float>(std::clamp(d.memory_percent / 100, 0.0, 1.0)),
                     fmt::format("{:.1f}%", d.memory_percent), d.memory_color.opaque());
    kw::text(ui, format_memory_used_total(d.memory_used_mb, d.memory_total_mb));
    // Unlike the CPU group there is no three-sample minimum here. With one sample
    // render_sparkline() returns early, and only the small gap is added.
    if (!d.memory_history.empty()) {
      kw::space(ui, 4);
      render_sparkline(ui, mem, "Memory History", d.memory_color.opaque());
    }
  });
  kw::space(ui, 12);
  kw::group_box(ui, [&](desktop::Ui& ui) {
    kw::text(ui, "System Information", 14, std::nullopt, true);
    kw::row(ui, [&](desktop::Ui& ui) {
      kw::text(ui, "⏱️ Uptime:");
      kw::text(ui, d.uptime_text, desktop::widgets::kBodySize, kBlue);
    });
  });
  kw::space(ui, 12);
  kw::group_box(ui, [&](desktop::Ui& ui) {
    kw::text(ui, "Nerith API Status", 14, std::nullopt, true);
    const Color32 green = kGreen.opaque();
    // A missing colour leaves the choice to the text widget's default.
    auto line = [&](const char* caption, const std::string& value, std::optional<Color32> color, bool strong) {
      kw::row(ui, [&](desktop::Ui& ui) {
        kw::text(ui, caption);
        kw::text(ui, value, kw::kBodySize, color, strong);
      });
    };
    // The family id comes from the peer: drawn as text, made safe first.
    line("🧬 Family:", desktop::peer_text(d.family_id), kPurple, false);
    line("🌸 Active Veltans:", std::to_string(d.active_veltans), green, true);
    line("📊 Available Graphs:", std::to_string(d.graphs_available), std::nullopt, false);
    line("⚡ Active Executions:", std::to_string(d.active_executions), d.active_executions > 0 ? green : kMuted, false);
  });
}

}  // namespace orvane::ui::tools
