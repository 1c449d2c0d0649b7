/*
 * Shows a table of running processes that can be filtered and sorted, fed by scans that run as
 * tasks outside the drawing code. Each frame calls refresh(), which first collects a finished scan
 * and then submits the next one when it is due. The scanner and its lock sit in a shared block
 * that both the tool and the running task hold. Filter and sort order are applied when a result
 * arrives, so a change to either shows with the next finished scan.
 */
#include "orvane/ui/tools/process_viewer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include <imgui.h>

#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::tools {

namespace {
using desktop::Color32;
constexpr auto kScanTimeout = std::chrono::seconds(2);
constexpr Color32 kProcessGrey{160, 160, 160, 255};

// Gives each tool a key of its own ("process-viewer-scan-0", then "-1"), so that tools sharing one
// runner do not collect each other's results.
std::string next_scan_key() {
  static std::atomic<unsigned> n{0};
  return fmt::format("process-viewer-scan-{}", n++);
}
}  // namespace

// The scanner keeps the previous scan's times; only the running task touches it.
struct ProcessViewerTool::Scan {
  std::string key;
  // Held for the whole of a scan, since scanning rewrites the tick counts that the next scan
  // compares with.
  std::mutex mutex;
  ProcessScanner scanner;
  explicit Scan(std::filesystem::path root) : key(next_scan_key()), scanner(std::move(root)) {}
};

// Filters, sorts and only then cuts to max. With a max of 2, loads of 5, 40 and 10 sorted by CPU
// leave 40 and 10; cutting first would lose the 10. Equal entries keep the order they came in.
std::vector<ProcessInfo> arrange_processes(std::vector<ProcessInfo> records, std::string_view filter,
                                           ProcessSortKey key, std::size_t max) {
  if (!filter.empty()) {
    // Both sides are lowered, so the filter ignores case, while the sort by name below compares
    // plain bytes and puts "Zed" before "apple".
    const std::string needle = desktop::lower_text(filter);
    std::erase_if(records, [&](const ProcessInfo& p) { return desktop::lower_text(p.name).find(needle) == std::string::npos; });
  }
  switch (key) {
    case ProcessSortKey::Name:
      std::stable_sort(records.begin(), records.end(),
                       [](const ProcessInfo& a, const ProcessInfo& b) { return a.name < b.name; });
      break;
    case ProcessSortKey::Cpu:
      // A NaN compares false both ways, so it counts as equal to everything and stays in place.
      std::stable_sort(records.begin(), records.end(),
                       [](const ProcessInfo& a, const ProcessInfo& b) { return a.cpu_percent > b.cpu_percent; });
      break;
    case ProcessSortKey::Memory:
      std::stable_sort(records.begin(), records.end(),
                       [](const ProcessInfo& a, const ProcessInfo& b) { return a.memory_bytes > b.memory_bytes; });
      break;
  }
  if (records.size() > max) records.resize(max);
  return records;
}

// Divides by 1024 * 1024, so 1572864 bytes read "1.5 MB".
std::string format_memory_mb(std::uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string format_cpu_percent(float value) { return fmt::format("{:.1f}", value); }

// The limits are exclusive: 50 still gets the middle colour and 20 the plain one. A NaN fails both
// tests and is drawn plain.
Color32 process_cpu_color(float value) {
  if (value > 50) return {200, 50, 50, 255};
  if (value > 20) return {200, 150, 50, 255};
  return {220, 220, 220, 255};
}

// A null runner is replaced by one of the tool's own, so the other methods use runner_ without a
// check.
ProcessViewerTool::ProcessViewerTool(std::shared_ptr<desktop::TaskRunner> runner, SteadyClock clock,
                                     std::filesystem::path proc_root)
    : runner_(runner ? std::move(runner) : std::make_shared<desktop::TaskRunner>()),
      scan_(std::make_shared<Scan>(std::move(proc_root))),
      clock_(std::move(clock)) {
  last_refresh = now();
}

ProcessViewerTool::ProcessViewerTool(ProcessViewerTool&&) noexcept = default;
ProcessViewerTool& ProcessViewerTool::operator=(ProcessViewerTool&&) noexcept = default;
ProcessViewerTool::~ProcessViewerTool() = default;

// An empty clock falls back to the steady clock; a supplied one lets the caller steer the refresh
// timing.
std::chrono::steady_clock::time_point ProcessViewerTool::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool ProcessViewerTool::scanning() const { return runner_->busy(scan_->key); }

void ProcessViewerTool::refresh() {
  if (auto done = runner_->poll<std::vector<ProcessInfo>>(scan_->key)) {
    // A failed scan leaves the previous table standing.
    if (done->ok()) {
      processes = arrange_processes(std::move(*done->value), filter_text, sort_by, max_processes);
      counted_ = true;
    }
  }
  const auto t = now();
  // The first scan does not wait for the interval, because scanned_ is still false. Later ones are
  // timed from the last accepted submission, not from its end.
  if (scanned_ && t - last_refresh < refresh_interval) return;
  if (runner_->busy(scan_->key)) return;
  // The task holds its own reference to the block, so the scanner outlives a tool that is
  // destroyed during a scan.
  auto scan = scan_;
  if (runner_->submit<std::vector<ProcessInfo>>(scan_->key, kScanTimeout, [scan, t](const desktop::TaskContext&) {
        std::lock_guard lock(scan->mutex);
        return scan->scanner.scan(t);
      })) {
    // Set only when the runner accepts the task; after a refusal the next frame tries again at
    // once.
    last_refresh = t;
    scanned_ = true;
  }
}

// No status until one scan has succeeded. After that the count is of the rows kept by filter and
// limit, so it may be 0.
std::optional<std::string> ProcessViewerTool::status_message() const {
  if (!counted_) return std::nullopt;
  return fmt::format("Processes: {}", processes.size());
}

const desktop::ToolMetadata& ProcessViewerTool::metadata() const {
  using C = desktop::ToolCapability;
  // One static object serves every instance, so the returned reference stays valid after a tool is
  // moved or destroyed.
  static const desktop::ToolMetadata meta{"Process Viewer",
                                          "View and monitor running processes",
                                          "0.1.0",
                                          {C::of(C::Kind::Visual), C::make_custom("RealTime"), C::make_custom("Filtering")},
                                          "📋",
                                          "https://www.kernel.org/doc/html/latest/filesystems/proc.html"};
  return meta;
}

void ProcessViewerTool::render_panel(desktop::Ui& ui) {
  namespace kw = desktop::widgets;
  refresh();
  kw::column(ui, [&](desktop::Ui& ui) {
    kw::space(ui, 20);
    kw::heading(ui, "📋 Process Viewer", 24);
    kw::text(ui, "Monitor running processes with filtering and sorting", 14, kProcessGrey);
    kw::space(ui, 10);
  });
  kw::separator(ui);
  kw::space(ui, 10);
  ui.frame(
      [&](desktop::Ui& ui) {
        struct Choice {
          const char* label;
          ProcessSortKey key;
        };
        const Choice choices[] = {{"Name", ProcessSortKey::Name}, {"CPU", ProcessSortKey::Cpu},
                                  {"Memory", ProcessSortKey::Memory}};
        const auto filter = [&](desktop::Ui& ui) {
          kw::text(ui, "🔍 Filter:");
          kw::text_field(ui, "process-filter", filter_text, 200);
          if (kw::button(ui, "Clear")) filter_text.clear();
        };
        const auto sort = [&](desktop::Ui& ui) {
          kw::text(ui, "Sort by:");
          for (const Choice& c : choices)
            if (kw::selectable(ui, c.label, sort_by == c.key)) sort_by = c.key;
        };
        // Sorting goes on a line of its own where the filter's line has no room for it.
        const desktop::Painter p = ui.painter();
        const auto width = [&](std::string_view t) { return p.text_size(t, kw::kBodySize).x; };
        const ImGuiStyle& style = ImGui::GetStyle();
        const float gap = style.ItemSpacing.x;
        // Adds up the sort and filter controls as if on one line. The 200 is the field width
        // passed to text_field above, so the two must change together.
        float needed = width("🔍 Filter:") + 200 + width("Clear") + 2 * style.FramePadding.x + width("|") +
                       width("Sort by:") + 7 * gap;
        for (const Choice& c : choices) needed += width(c.label) + gap;
        if (needed <= ui.available_rect().width()) {
          kw::row(ui, [&](desktop::Ui& ui) {
            filter(ui);
            kw::text(ui, "|", desktop::widgets::kBodySize, kProcessGrey);
            sort(ui);
          });
        } else {
          kw::row(ui, filter);
          kw::row(ui, sort);
        }
        kw::space(ui, 5);
      },
      {30, 30, 35, 255});
  kw::space(ui, 10);
  kw::scroll_area(ui, "process-table", {0, 0}, [&](desktop::Ui& ui) {
    ui.frame(
        [&](desktop::Ui& ui) {
          kw::text(ui, fmt::format("Showing {} processes", processes.size()));
          kw::space(ui, 5);
          std::vector<std::vector<kw::TableCell>> rows;
          rows.reserve(processes.size());
          for (const ProcessInfo& p : processes)
            rows.push_back({{std::to_string(p.pid), std::nullopt},
                            {desktop::peer_text(p.name), std::nullopt},
                            {format_cpu_percent(p.cpu_percent), process_cpu_color(p.cpu_percent)},
                            {format_memory_mb(p.memory_bytes), std::nullopt}});
          const kw::TableColumn columns[] = {{"PID", 80}, {"Name", 0}, {"CPU %", 80}, {"Memory", 100}};
          kw::striped_table(ui, "processes", columns, rows);
        },
        {25, 25, 30, 255});
  });
  // Asks for another frame, because refresh() has to run again to collect a finished scan even
  // when there is no input.
  ui.request_repaint();
}

}  // namespace orvane::ui::tools
