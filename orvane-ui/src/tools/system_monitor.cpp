/*
 * Shows the machine's processor and memory load as bars, figures and history lines. A due
 * refresh() takes one snapshot, extends both histories and prepares the display states; drawing
 * then only reads these stored values. The preparing functions and the sparkline geometry use
 * nothing but their arguments, so they can be called without a window. Both histories grow in the
 * same step and keep to the same bound.
 */
#include "orvane/ui/tools/system_monitor.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::tools {

namespace {
using desktop::Color32;
constexpr Color32 kMonitorGrey{160, 160, 160, 255};
constexpr Color32 kMonitorRed{200, 50, 50, 255}, kMonitorOrange{200, 150, 50, 255};

// Without samples there is no text, which render_panel also takes as the sign to leave out the
// sparkline.
std::optional<std::string> history_text(std::size_t samples) {
  if (samples == 0) return std::nullopt;
  return fmt::format("History ({} samples) [LIVE DATA]", samples);
}

// Adds first and trims afterwards, so the newest value survives for any max above 0, and a max
// lowered at run time takes effect with the next value.
void push_history(std::deque<float>& ring, float v, std::size_t max) {
  ring.push_back(v);
  while (ring.size() > max) ring.pop_front();
}
}  // namespace

// An unknown total of 0 counts as 0 percent instead of dividing by zero; 4 of 16 gives 25.
double memory_percent(std::uint64_t used, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(total) * 100.0;
}

CpuDisplayState prepare_cpu_display(float percent, std::size_t cores, std::size_t samples) {
  CpuDisplayState s;
  s.percent_text = fmt::format("{:.1f}%", percent);
  s.history_text = history_text(samples);
  s.core_count = cores;
  s.percent = percent;
  s.fraction = percent / 100.0f;
  // The limits are exclusive: 70 is still blue, 70.1 is orange, and red starts above 90.
  s.color = percent > 90 ? kMonitorRed : percent > 70 ? kMonitorOrange : Color32{50, 150, 200, 255};
  return s;
}

MemoryDisplayState prepare_memory_display(std::uint64_t used, std::uint64_t total, std::size_t samples) {
  MemoryDisplayState s;
  s.percent = memory_percent(used, total);
  s.percent_text = fmt::format("{:.1f}%", s.percent);
  s.used_text = fmt::format("Used: {} / {} GB", format_gb(used), format_gb(total));
  s.history_text = history_text(samples);
  // The bar takes a share of 1 where the text takes percent, so 45 percent becomes 0.45.
  s.fraction = static_cast<float>(s.percent) / 100.0f;
  s.color = s.percent > 90 ? kMonitorRed : s.percent > 70 ? kMonitorOrange : Color32{50, 200, 150, 255};
  return s;
}

// Divides by 1024 cubed, so 1610612736 bytes read "1.5".
std::string format_gb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1073741824.0); }

// Spreads the values evenly over the width, with y growing downwards from the top edge. For a
// maximum of 100 in a 200 by 50 area, the values 0, 50 and 100 become (0, 50), (100, 25) and (200,
// 0).
std::vector<desktop::Vec2> compute_sparkline_points(const std::deque<float>& values, float width, float height,
                                                     float maximum) {
  std::vector<desktop::Vec2> out;
  // One value makes no line, and its last index of 0 would be the divisor below.
  if (values.size() < 2) return out;
  const float last = static_cast<float>(values.size() - 1);
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    float q = values[i] / maximum;
    // Must come before the clamp, since std::min would pass a NaN in its first argument straight
    // through. It is drawn at the top edge, as is anything above the maximum.
    if (std::isnan(q)) q = 1;
    out.push_back({static_cast<float>(i) / last * width, (1 - std::min(q, 1.0f)) * height});
  }
  return out;
}

SystemMonitorTool::SystemMonitorTool(SteadyClock clock) : SystemMonitorTool(pm::detect(), std::move(clock)) {}

SystemMonitorTool::SystemMonitorTool(std::unique_ptr<pm::PlatformMetrics> source, SteadyClock clock)
    : cpu_display(prepare_cpu_display(0, 0, 0)),
      memory_display(prepare_memory_display(0, 0, 0)),
      proc_stats(std::move(source)),
      clock_(std::move(clock)) {
  // Counting starts at construction, so the panel shows the zero states prepared above until one
  // full interval has passed.
  last_refresh = now();
}

std::chrono::steady_clock::time_point SystemMonitorTool::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void SystemMonitorTool::refresh() {
  const auto t = now();
  if (t - last_refresh < refresh_interval) return;
  // Has to precede the memory figures: this call replaces the snapshot that they are read from.
  current_cpu = proc_stats.cpu_usage();
  last_refresh = t;
  const auto& snap = proc_stats.last_snapshot();
  push_history(cpu_history, current_cpu, max_history);
  const float mem = snap.memory_total == 0
                        ? 0.0f
                        : static_cast<float>(snap.memory_used) / static_cast<float>(snap.memory_total) * 100.0f;
  push_history(memory_history, mem, max_history);
  cpu_header.mark_updated();
  memory_header.mark_updated();
  cpu_metric.update(fmt::format("{:.1f}", current_cpu), "%");
  memory_metric.update(fmt::format("{:.1f}", mem), "%");
  // Prepared after the pushes, so that the sample counts include the new reading.
  cpu_display = prepare_cpu_display(current_cpu, snap.cpu_count, cpu_history.size());
  memory_display = prepare_memory_display(snap.memory_used, snap.memory_total, memory_history.size());
}

// Uses the stored reading and takes no snapshot, so asking for the status does not disturb the
// interval that the next processor reading covers.
std::optional<std::string> SystemMonitorTool::status_message() const {
  const auto& snap = proc_stats.last_snapshot();
  return fmt::format("CPU: {:.1f}% | MEM: {:.1f}%", current_cpu, memory_percent(snap.memory_used, snap.memory_total));
}

const desktop::ToolMetadata& SystemMonitorTool::metadata() const {
  using C = desktop::ToolCapability;
  static const desktop::ToolMetadata meta{"System Monitor",
                                          "Real-time system resource monitoring",
                                          "0.1.0",
                                          {C::of(C::Kind::Visual), C::make_custom("RealTime")},
                                          "📡",
                                          "https://www.kernel.org/doc/html/latest/filesystems/proc.html"};
  return meta;
}

void SystemMonitorTool::render_sparkline(desktop::Ui& ui, const std::deque<float>& values) const {
  // The space is claimed before the check for points, so the layout does not jump when the second
  // sample brings the first line.
  const desktop::Rect r = ui.allocate("##sparkline", {std::max(1.0f, ui.available_rect().width()), 50}).rect;
  std::vector<desktop::Vec2> pts = compute_sparkline_points(values, r.width(), r.height(), 100);
  if (pts.empty()) return;
  // The points are relative to the strip's corner and are moved here to where the strip lies.
  for (auto& p : pts) p += r.min;
  ui.painter().polyline(pts, 2, {100, 200, 255, 255});
}

void SystemMonitorTool::render_panel(desktop::Ui& ui) {
  namespace kw = desktop::widgets;
  refresh();
  kw::column(ui, [&](desktop::Ui& ui) {
    kw::space(ui, 20);
    kw::heading(ui, "📡 System Monitor", 24);
    kw::text(ui, "Real-time system resource monitoring", 14, kMonitorGrey);
    kw::space(ui, 10);
  });
  kw::separator(ui);
  kw::space(ui, 10);
  kw::scroll_area(ui, "system-monitor", {0, 0}, [&](desktop::Ui& ui) {
    ui.frame(
        [&](desktop::Ui& ui) {
          cpu_header.render(ui);
          kw::space(ui, 5);
          cpu_metric.render(ui);
          kw::text(ui, fmt::format("Cores: {}", cpu_display.core_count));
          kw::progress_bar(ui, cpu_display.fraction, cpu_display.percent_text, cpu_display.color);
          if (cpu_display.history_text) {
            kw::text(ui, *cpu_display.history_text, 12, kMonitorGrey);
            render_sparkline(ui, cpu_history);
          }
          kw::space(ui, 10);
          kw::separator(ui);
          memory_header.render(ui);
          kw::space(ui, 5);
          memory_metric.render(ui);
          kw::text(ui, memory_display.used_text);
          kw::progress_bar(ui, memory_display.fraction, memory_display.percent_text, memory_display.color);
          if (memory_display.history_text) {
            kw::text(ui, *memory_display.history_text, 12, kMonitorGrey);
            render_sparkline(ui, memory_history);
          }
          kw::space(ui, 10);
        },
        {30, 30, 35, 255});
  });
  // Keeps frames coming without input, since refresh() is called from this drawing code.
  ui.request_repaint();
}

}  // namespace orvane::ui::tools
