#pragma once
// The "Process Viewer" tool: a filterable, sortable table of the processes under /proc. The scan
// runs as a task, at most every 2 s while the tool is drawn; the frame only applies its result.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/tool.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/ui/tools/proc_stats.hpp"

namespace orvane::desktop {
class TaskRunner;
}

namespace orvane::ui::tools {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

enum class ProcessSortKey : std::uint8_t { Name = 0, Cpu = 1, Memory = 2 };

/// Filter (case-insensitive substring of the name), stable sort by `key`, then the first `max`.
std::vector<ProcessInfo> arrange_processes(std::vector<ProcessInfo> records, std::string_view filter,
                                           ProcessSortKey key, std::size_t max);
/// "1.5 MB" of bytes / 1,048,576.
std::string format_memory_mb(std::uint64_t bytes);
/// "12.3": one decimal, no per-cent sign.
std::string format_cpu_percent(float value);
/// Red above 50, orange above 20, light grey otherwise (NaN included).
desktop::Color32 process_cpu_color(float value);

class ProcessViewerTool {
 public:
  /// Scans run on `runner` (the tool owns a small one when none is given); `clock` paces them.
  explicit ProcessViewerTool(std::shared_ptr<desktop::TaskRunner> runner = nullptr, SteadyClock clock = {},
                             std::filesystem::path proc_root = "/proc");
  ProcessViewerTool(ProcessViewerTool&&) noexcept;
  ProcessViewerTool& operator=(ProcessViewerTool&&) noexcept;
  ~ProcessViewerTool();

  std::vector<ProcessInfo> processes;  // filtered, sorted, truncated
  std::string filter_text;
  ProcessSortKey sort_by = ProcessSortKey::Cpu;
  std::size_t max_processes = 50;
  std::chrono::steady_clock::time_point last_refresh;
  std::chrono::steady_clock::duration refresh_interval = std::chrono::seconds(2);
  ProcStats proc_stats;
  bool visible = false;

  /// Applies a finished scan and starts the next one when due (the first one at once).
  void refresh();
  void render_panel(desktop::Ui& ui);
  std::optional<std::string> status_message() const;
  const desktop::ToolMetadata& metadata() const;
  /// Whether a scan is under way.
  bool scanning() const;

 private:
  std::chrono::steady_clock::time_point now() const;
  struct Scan;
  std::shared_ptr<desktop::TaskRunner> runner_;
  std::shared_ptr<Scan> scan_;
  SteadyClock clock_;
  bool scanned_ = false;
  bool counted_ = false;  // a scan's result arrived: until then there is no count to tell
};

static_assert(desktop::ToolPanel<ProcessViewerTool>);

}  // namespace orvane::ui::tools
