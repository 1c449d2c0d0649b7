#pragma once
// The "System Monitor" tool: the machine's processor and memory use, read at most once a second
// while the tool is drawn, with a sparkline of the last 60 readings of each.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/tool.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/ui/dashboards/live_data.hpp"
#include "orvane/ui/tools/process_viewer.hpp"
#include "orvane/ui/tools/proc_stats.hpp"

namespace orvane::ui::tools {

struct CpuDisplayState {
  std::string percent_text;
  std::optional<std::string> history_text;
  std::size_t core_count = 0;
  float percent = 0;
  float fraction = 0;
  desktop::Color32 color;
};

struct MemoryDisplayState {
  std::string percent_text;
  std::string used_text;
  std::optional<std::string> history_text;
  double percent = 0;
  float fraction = 0;
  desktop::Color32 color;
};

CpuDisplayState prepare_cpu_display(float percent, std::size_t cores, std::size_t samples);
MemoryDisplayState prepare_memory_display(std::uint64_t used, std::uint64_t total, std::size_t samples);
/// "1.5" of bytes / 1,073,741,824.
std::string format_gb(std::uint64_t bytes);
/// Points relative to the area: x = i / (n − 1) × width, y = (1 − min(v / max, 1)) × height; a
/// quotient that is no number counts as 1. None below two values.
std::vector<desktop::Vec2> compute_sparkline_points(const std::deque<float>& values, float width, float height,
                                                     float maximum);
/// Used over total in per cent, 0 when the total is 0.
double memory_percent(std::uint64_t used, std::uint64_t total);

class SystemMonitorTool {
 public:
  /// Over the detected source unless one is given; `clock` paces the readings.
  explicit SystemMonitorTool(SteadyClock clock = {});
  SystemMonitorTool(std::unique_ptr<pm::PlatformMetrics> source, SteadyClock clock);

  std::deque<float> cpu_history;
  std::deque<float> memory_history;
  std::size_t max_history = 60;
  CpuDisplayState cpu_display;
  MemoryDisplayState memory_display;
  dashboards::LiveGraphHeader cpu_header{"💻 CPU Usage", "proc", 1.0};
  dashboards::LiveGraphHeader memory_header{"🧠 Memory Usage", "proc", 1.0};
  dashboards::LiveMetric cpu_metric{"Current CPU", "proc", 1.0};
  dashboards::LiveMetric memory_metric{"Current Memory", "proc", 1.0};
  ProcStats proc_stats;
  float current_cpu = 0;
  std::chrono::steady_clock::time_point last_refresh;
  std::chrono::steady_clock::duration refresh_interval = std::chrono::seconds(1);
  bool visible = false;

  /// Takes a reading when due.
  void refresh();
  void render_panel(desktop::Ui& ui);
  std::optional<std::string> status_message() const;
  const desktop::ToolMetadata& metadata() const;
  void render_sparkline(desktop::Ui& ui, const std::deque<float>& values) const;

 private:
  std::chrono::steady_clock::time_point now() const;
  SteadyClock clock_;
};

static_assert(desktop::ToolPanel<SystemMonitorTool>);

}  // namespace orvane::ui::tools
