/*
 * Checks the process scanner and viewer, the system monitor and the tool manager that lists and
 * toggles them. Parsing, sorting and formatting are tested as plain functions over tables of
 * cases. The scanner reads stat files from a temporary directory laid out like /proc, and one test
 * measures a real forked child instead. The viewer scans in a background task, so its tests follow
 * a fixed order: a frame or refresh starts the scan, wait_until waits for it, and another frame or
 * refresh shows the result. Panels are drawn headless and judged by the texts and shapes in the
 * journal.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/testing/journal_helpers.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/ui/tools/tool_manager.hpp"

namespace orvane::ui::tools {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using Time = std::chrono::steady_clock::time_point;
using namespace testing_support;

// Waits (really) until the task of a tool has given its result back.
template <class F>
void wait_until(F done) {
  // Waits at most 500 x 10 ms, about 5 s, and then returns without a failure of its own; a task
  // that never ends shows up in the checks that follow.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Builds one line in the layout of /proc/<pid>/stat. Times are in clock ticks and rss in pages;
// rss is signed so that a case can write a negative count.
std::string stat_line(std::uint32_t pid, std::string_view name, std::uint64_t utime, std::uint64_t stime,
                      std::int64_t rss) {
  // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  // cutime cstime priority nice threads itrealvalue starttime vsize rss ...
  return fmt::format("{} ({}) S 1 1 1 0 -1 4194560 100 0 0 0 {} {} 0 0 20 0 1 0 500 1000000 {} 18446744073709551615\n",
                     pid, name, utime, stime, rss);
}

TEST(ProcStatLine, ReadsNameTimesAndResidentPagesAndRefusesBrokenLines) {
  struct Case {
    std::string line;
    bool ok;
    std::string name;
    std::uint64_t ticks, rss;
  };
  // Ticks are user plus system time, so 30 and 12 give 42. The name runs to the last closing
  // parenthesis, and a negative page count reads as 0. The refused lines have too few fields, no
  // parentheses, or letters where the user time belongs.
  const Case cases[] = {
      {stat_line(12, "sshd", 30, 12, 250), true, "sshd", 42, 250},
      {stat_line(13, "a) (b c", 1, 2, 3), true, "a) (b c", 3, 3},  // the name may hold ") ("
      {stat_line(14, "kthreadd", 0, 0, -1), true, "kthreadd", 0, 0},
      {"15 (short) S 1 1 1\n", false, "", 0, 0},
      {"16 no parens S 1 1 1 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 6 7\n", false, "", 0, 0},
      {"17 (x) S 1 1 1 0 -1 0 0 0 0 0 ab 2 0 0 20 0 1 0 5 6 7\n", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    StatLine s;
    EXPECT_EQ(parse_stat_line(c.line, s), c.ok) << c.line;
    // After a refusal the contents of s are not looked at, so the parser is free to leave it half
    // filled.
    if (!c.ok) continue;
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.ticks, c.ticks);
    EXPECT_EQ(s.rss_pages, c.rss);
  }
}

TEST(ProcessScanner, ShareIsProcessorTimeOverWallTimeBetweenScans) {
  testing::TempDir root;
  // Tick rate and page size are taken from the running system, so the expected shares and byte
  // counts hold on machines with other values.
  const long hz = sysconf(_SC_CLK_TCK);
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  root.write("100/stat", stat_line(100, "busy", 1000, 0, 10));
  root.write("200/stat", stat_line(200, "idle", 50, 50, 20));
  // The line itself is valid, so it is the directory name, which is no number, that must keep this
  // entry out of the list.
  root.write("self/stat", stat_line(1, "not-a-pid", 0, 0, 0));
  std::filesystem::create_directories(root.file("300"));  // ended before its stat was read
  ProcessScanner scanner(root.path());
  // The scan time is passed in, so the two seconds between the scans are exact and the test does
  // not sleep.
  const Time t0 = Time{} + seconds(100);
  auto first = scanner.scan(t0);
  ASSERT_EQ(first.size(), 2u);
  for (const auto& p : first) EXPECT_EQ(p.cpu_percent, 0) << "a process first seen has no share yet";

  // Over 2 s: pid 100 used 2 s of one processor (100 %), pid 200 half a second (25 %).
  root.write("100/stat", stat_line(100, "busy", 1000 + 2 * hz, 0, 10));
  // With 100 ticks per second this adds 25 + 25 = 50 ticks, half a second out of two, hence 25%.
  // User and system time must both count to reach it.
  root.write("200/stat", stat_line(200, "idle", 50 + hz / 4, 50 + hz / 4, 20));
  // Appears with 900 ticks already used. Without an earlier scan to subtract, its share must be 0
  // and not its whole lifetime's use.
  root.write("400/stat", stat_line(400, "new", 900, 0, 1));
  auto second = scanner.scan(t0 + seconds(2));
  // Directory entries come in no fixed order, so the result is sorted by pid before it is checked
  // by index.
  std::sort(second.begin(), second.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], (ProcessInfo{100, "busy", 100.0f, 10 * page}));
  EXPECT_NEAR(second[1].cpu_percent, 25.0f, 0.01);
  EXPECT_EQ(second[1].memory_bytes, 20 * page);
  EXPECT_EQ(second[2].name, "new");
  EXPECT_EQ(second[2].cpu_percent, 0);
}

TEST(ProcessScanner, ABusyChildShowsNearOneFullProcessorUnderItsPidAndName) {
  // The child never leaves its loop and so never returns into the test framework; it runs until
  // the parent kills it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Replaces the name inherited from the test program, so that finding this one proves the
    // viewer reads the process's current name.
    core::name_this_thread("orvane-spin");
    // volatile keeps the compiler from dropping the loop's work, and the unsigned counter may wrap
    // without undefined behaviour.
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  // The child's own processor time as the kernel counts it.
  auto ticks = [&] {
    // Read straight from /proc, apart from the viewer's own scans, to give a second measurement to
    // compare with. An unreadable line counts as 0 ticks.
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StatLine s;
    return parse_stat_line(line, s) ? s.ticks : 0;
  };
  ProcessViewerTool viewer;
  // Shorter than the 1600 ms sleep below, so the refresh after the sleep is due to start a second
  // scan.
  viewer.refresh_interval = std::chrono::milliseconds(1500);
  // High enough that the cut of the list does not drop the child on a machine with many processes.
  viewer.max_processes = 100000;
  viewer.refresh();  // the first scan lists the processes; the next one gives their shares
  wait_until([&] { return !viewer.scanning(); });
  viewer.refresh();
  // Ticks and time are both taken just before the sleep, so that they span nearly the same stretch
  // as the viewer's two scans.
  const std::uint64_t ticks0 = ticks();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  viewer.refresh();
  wait_until([&] { return !viewer.scanning(); });
  // Ticks become seconds, are divided by the wall time and turned into percent: 160 ticks at 100
  // per second over 1.6 s are 100%. The stretch differs a little from the one between the scans,
  // which is why the comparison below allows 20 points.
  const double own = static_cast<double>(ticks() - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 100;
  // Takes over the second scan's list, which carries the first real shares.
  viewer.refresh();
  // The child is killed and reaped before the assertion below, which would otherwise leave the
  // test early with the child still spinning.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  auto it = std::find_if(viewer.processes.begin(), viewer.processes.end(),
                         [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(child); });
  ASSERT_NE(it, viewer.processes.end());
  EXPECT_EQ(it->name, "orvane-spin");
  // On a busy machine the child gets less than a whole processor: the viewer shows what it got.
  EXPECT_NEAR(it->cpu_percent, own, 20.0);
  if (own > 90) {
    EXPECT_GT(it->cpu_percent, 80.0f);
  }
  // A single thread cannot use more than one processor; the 5 points leave room for the coarse
  // steps in which ticks are counted.
  EXPECT_LT(it->cpu_percent, 105.0f);
  EXPECT_GT(it->memory_bytes, 0u);
}

TEST(ProcessList, FilterIgnoresCaseSortIsStableAndTheListIsCut) {
  auto rec = [](std::uint32_t pid, std::string name, float cpu, std::uint64_t mem) {
    return ProcessInfo{pid, std::move(name), cpu, mem};
  };
  // The records are picked for their ties and odd values: 2 and 5 share a name, 3 and 5 share both
  // load and memory, 3 has a name outside ASCII, and 4 has no usable load.
  const std::vector<ProcessInfo> all = {rec(1, "sshd", 10, 300), rec(2, "bash", 60, 100), rec(3, "ÄRGER", 30, 200),
                                        rec(4, "Xorg", NAN, 50), rec(5, "bash", 30, 200)};
  auto pids = [](const std::vector<ProcessInfo>& v) {
    std::vector<std::uint32_t> out;
    for (const auto& p : v) out.push_back(p.pid);
    return out;
  };
  struct Case {
    std::string filter;
    ProcessSortKey key;
    std::size_t max;
    std::vector<std::uint32_t> want;
  };
  // Load and memory sort from high to low, names from low to high. Lower-case "är" finds "ÄRGER",
  // so case folding reaches beyond ASCII, yet that name sorts last because its first UTF-8 byte is
  // larger than any ASCII letter.
  const Case cases[] = {
      {"SSH", ProcessSortKey::Cpu, 50, {1}},
      {"bash", ProcessSortKey::Cpu, 50, {2, 5}},
      {"är", ProcessSortKey::Name, 50, {3}},
      {"", ProcessSortKey::Name, 50, {4, 2, 5, 1, 3}},  // bytes: upper case first, equal names stable
      {"", ProcessSortKey::Memory, 50, {1, 3, 5, 2, 4}},
      {"", ProcessSortKey::Memory, 2, {1, 3}},
      {"nothing", ProcessSortKey::Cpu, 50, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pids(arrange_processes(all, c.filter, c.key, c.max)), c.want) << c.filter << " " << int(c.key);

  // A NaN share compares with nothing: the sort still ends, keeps every record and orders the rest.
  auto with_nan = pids(arrange_processes(all, "", ProcessSortKey::Cpu, 50));
  ASSERT_EQ(with_nan.size(), 5u);
  // The place of the NaN record is left open, so it is taken out before comparing. The others have
  // loads 60, 30, 30 and 10, and the two equal ones keep their input order.
  std::erase(with_nan, 4u);
  EXPECT_EQ(with_nan, (std::vector<std::uint32_t>{2, 3, 5, 1}));

  std::vector<ProcessInfo> sixty;
  // Loads rise with the pid, so the 50 kept must be 59 down to 10. Cutting before sorting would
  // keep 0 to 49 instead.
  for (std::uint32_t i = 0; i < 60; ++i) sixty.push_back(rec(i, "p", static_cast<float>(i), 0));
  auto kept = arrange_processes(sixty, "", ProcessSortKey::Cpu, 50);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front().pid, 59u);
  EXPECT_EQ(kept.back().pid, 10u);
}

TEST(ProcessList, CellTextsAndColours) {
  EXPECT_EQ(format_memory_mb(0), "0.0 MB");
  EXPECT_EQ(format_memory_mb(1048576), "1.0 MB");
  EXPECT_EQ(format_memory_mb(1572864), "1.5 MB");
  EXPECT_EQ(format_cpu_percent(12.345f), "12.3");
  const desktop::Color32 red{200, 50, 50, 255}, orange{200, 150, 50, 255}, grey{220, 220, 220, 255};
  // The limits are exclusive: 50 is still orange and 50.01 red, while 20 is still grey. NaN fails
  // each comparison with a limit and so ends in grey.
  const std::pair<float, desktop::Color32> cases[] = {{60, red},   {50.01f, red}, {50, orange}, {30, orange},
                                                      {20, grey},  {10, grey},    {NAN, grey}};
  for (auto [v, c] : cases) EXPECT_EQ(process_cpu_color(v), c) << v;
}

// In a narrow centre nothing of the panel is cut at its edge: sorting moves to a line of its own
// and a long name ends in "…" within its column.
TEST(ProcessViewerPanel, ANarrowPanelKeepsItsRowsInside) {
  testing::TempDir root;
  const std::string name = "a-process-with-a-very-long-name-indeed";
  root.write("10/stat", stat_line(10, name, 0, 0, 256));
  ProcessViewerTool viewer(std::make_shared<desktop::TaskRunner>(), nullptr, root.path());
  // The same viewer is drawn at both widths, so it is the space alone that decides whether the
  // name is shortened.
  for (const float width : {1200.0f, 420.0f}) {
    desktop::HeadlessFrames f({width, 600});
    auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { viewer.render_panel(ui); }); };
    f.run(body);
    wait_until([&] { return !viewer.scanning(); });
    f.run(body);
    // Element 2 of a rectangle is its right edge, which may touch the panel's width but not pass
    // it.
    for (const auto& e : of_kind(f.journal(), "selectable"))
      EXPECT_LE(e["rect"][2].get<float>(), width) << width << " " << e;
    bool cut = false;
    for (const auto& t : texts(f.journal())) cut = cut || (t.starts_with("a-process") && t.ends_with("…"));
    // Checked both ways: the narrow panel must shorten the name, and the wide one must leave it
    // whole.
    EXPECT_EQ(cut, width < 1000) << width;
  }
}

TEST(ProcessViewerPanel, DrawsTheRowsOfAScanAndCountsThem) {
  testing::TempDir root;
  root.write("10/stat", stat_line(10, "alpha", 0, 0, 256));
  root.write("11/stat", stat_line(11, "beta%s{}", 0, 0, 512));
  ManualClock clock;
  ProcessViewerTool viewer(std::make_shared<desktop::TaskRunner>(), clock.fn(), root.path());
  EXPECT_EQ(viewer.status_message(), std::nullopt) << "no count before the first scan";
  desktop::HeadlessFrames f({1200, 800});
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { viewer.render_panel(ui); }); };
  // The first frame starts the scan but draws before its result is in, so the headers stand over
  // an empty list.
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "Showing 0 processes"));
  for (const char* h : {"PID", "Name", "CPU %", "Memory"}) EXPECT_TRUE(has_text(f.journal(), h)) << h;
  wait_until([&] { return !viewer.scanning(); });
  f.run(body);
  EXPECT_EQ(viewer.status_message(), "Processes: 2");
  EXPECT_TRUE(has_text(f.journal(), "Showing 2 processes"));
  EXPECT_TRUE(has_text(f.journal(), "beta%s{}"));  // a name is drawn as text, never as a format
  EXPECT_TRUE(has_text(f.journal(), "10"));
  // The manual clock has not moved, so drawing again must not make another scan due.
  EXPECT_FALSE(viewer.scanning()) << "no second scan within 2 s";

  // The filter typed into the field applies at the next scan.
  auto fields = of_kind(f.journal(), "text_field");
  ASSERT_EQ(fields.size(), 1u);
  // The click gives the field the focus; without it the characters pushed below would not reach
  // it.
  f.click(centre(fields[0]));
  f.run_until_idle(body);
  // The extra x is removed again with Backspace, so deleting is tested along with typing. The
  // upper-case rest must still match "alpha".
  for (char32_t c : std::u32string(U"ALPx")) f.push(desktop::InputEvent::text(c));
  f.press_key(desktop::key::Backspace);
  f.run_until_idle(body);
  EXPECT_EQ(viewer.filter_text, "ALP");
  // Reaches the viewer's refresh interval, so the next frame starts the scan that uses the new
  // filter.
  clock.advance(seconds(2));
  f.run(body);
  wait_until([&] { return !viewer.scanning(); });
  f.run(body);
  ASSERT_EQ(viewer.processes.size(), 1u);
  EXPECT_EQ(viewer.processes[0].name, "alpha");
  ASSERT_TRUE(click_on(f, body, "button", "Clear"));
  EXPECT_TRUE(viewer.filter_text.empty());
}

// A resource source that hands out the snapshots it is given, then repeats the last one.
struct ScriptedSource final : core::platform_metrics::PlatformMetrics {
  // Shared so that a test can append snapshots after the source has been moved into the monitor.
  std::shared_ptr<std::vector<core::platform_metrics::ResourceSnapshot>> queue =
      std::make_shared<std::vector<core::platform_metrics::ResourceSnapshot>>();
  // mutable because snapshot() is const but has to move on by one with each call.
  mutable std::size_t next = 0;
  core::platform_metrics::ResourceSnapshot snapshot() const override {
    // Also guards the line below: with an empty queue, size() - 1 would wrap round to a huge
    // index.
    if (queue->empty()) return {};
    // The index is held at the last element while next goes on counting, so once the queue has run
    // dry, a newly added snapshot is the one returned by the next call.
    return (*queue)[std::min(next++, queue->size() - 1)];
  }
  bool available() const override { return true; }
  std::string_view source_id() const override { return "scripted"; }
};

TEST(SystemMonitor, ReadsOncePerSecondIntoRingsOfSixty) {
  ManualClock clock;
  auto source = std::make_unique<ScriptedSource>();
  auto queue = source->queue;
  const std::uint64_t gib = 1073741824;
  queue->push_back({42.5f, 8 * gib, 2 * gib, 4});
  SystemMonitorTool monitor(std::move(source), clock.fn());
  desktop::HeadlessFrames f({1200, 900});
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { monitor.render_panel(ui); }); };

  f.run(body);  // before the first reading
  EXPECT_TRUE(has_text(f.journal(), "0.0%"));
  EXPECT_TRUE(has_text(f.journal(), "Cores: 0"));
  EXPECT_TRUE(has_text(f.journal(), "Used: 0.0 / 0.0 GB"));
  EXPECT_TRUE(has_text(f.journal(), "WAITING"));
  EXPECT_TRUE(of_kind(f.journal(), "path").empty());
  EXPECT_EQ(monitor.status_message(), "CPU: 0.0% | MEM: 0.0%");

  // 999 ms and then 1 ms test the limit from both sides: a reading is due at exactly one second.
  clock.advance(std::chrono::milliseconds(999));
  monitor.refresh();
  EXPECT_TRUE(monitor.cpu_history.empty()) << "under a second: no reading";
  clock.advance(std::chrono::milliseconds(1));
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "History (1 samples) [LIVE DATA]"));
  EXPECT_TRUE(has_text(f.journal(), "42.5%"));
  EXPECT_TRUE(has_text(f.journal(), "Cores: 4"));
  EXPECT_TRUE(has_text(f.journal(), "Used: 2.0 / 8.0 GB"));
  EXPECT_TRUE(has_text(f.journal(), "25.0%"));
  EXPECT_TRUE(has_text(f.journal(), "● LIVE") || has_text(f.journal(), "LIVE"));
  EXPECT_TRUE(of_kind(f.journal(), "path").empty()) << "one value draws no line";
  EXPECT_EQ(monitor.status_message(), "CPU: 42.5% | MEM: 25.0%");

  clock.advance(seconds(1));
  f.run(body);
  EXPECT_EQ(of_kind(f.journal(), "path").size(), 2u);

  // Two readings of 42.5 were taken above, so these make 62. A ring of 60 drops the two oldest and
  // begins with this loop's first value, 0.
  for (int i = 0; i < 60; ++i) {
    queue->push_back({static_cast<float>(i), 8 * gib, 2 * gib, 4});
    clock.advance(seconds(1));
    monitor.refresh();
  }
  ASSERT_EQ(monitor.cpu_history.size(), 60u);
  EXPECT_EQ(monitor.cpu_history.front(), 0.0f) << "the oldest readings are gone";
  EXPECT_EQ(monitor.memory_history.size(), 60u);
}

TEST(SystemMonitor, DisplayColoursZeroTotalAndSparklineEdges) {
  const desktop::Color32 red{200, 50, 50, 255}, orange{200, 150, 50, 255};
  // Here too the limits are exclusive: 90 stays orange and 70 stays blue until they are passed.
  const std::pair<float, desktop::Color32> cpu[] = {
      {90, orange}, {90.1f, red}, {70, {50, 150, 200, 255}}, {70.1f, orange}};
  for (auto [v, c] : cpu) EXPECT_EQ(prepare_cpu_display(v, 1, 0).color, c) << v;
  EXPECT_EQ(prepare_memory_display(95, 100, 0).color, red);
  EXPECT_EQ(prepare_memory_display(50, 100, 0).color, (desktop::Color32{50, 200, 150, 255}));
  // A total of 0 must give 0% and an empty bar, even with 5 bytes in use, instead of a division by
  // zero.
  const MemoryDisplayState zero = prepare_memory_display(5, 0, 3);
  EXPECT_EQ(zero.percent, 0);
  EXPECT_EQ(zero.fraction, 0);
  EXPECT_EQ(zero.percent_text, "0.0%");
  EXPECT_EQ(zero.history_text, "History (3 samples) [LIVE DATA]");
  EXPECT_EQ(format_gb(1610612736), "1.5");

  // Three values spread over a width of 100 stand at 0, 50 and 100. The height is 50 x (1 - value
  // / 100): -50 gives 75, as low values are not held back, whereas values over 100 are capped and
  // land at 0.
  const auto pts = compute_sparkline_points({150, -50, NAN}, 100, 50, 100);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0], desktop::Vec2(0, 0));      // above 100: the top edge
  EXPECT_EQ(pts[1], desktop::Vec2(50, 75));    // negative: below the bottom edge
  EXPECT_EQ(pts[2], desktop::Vec2(100, 0));    // no number: counts as full
  EXPECT_TRUE(compute_sparkline_points({1}, 100, 50, 100).empty());
}

// The order of registration matters to the tests below: lookups list tools in it, and the first
// visible one wins.
ToolManager standard_tools() {
  ToolManager m;
  m.register_tool(ToolPanelImpl(SystemMonitorTool()));
  m.register_tool(ToolPanelImpl(ProcessViewerTool()));
  m.register_tool(ToolPanelImpl(paint::GraphMetricsPlotter(100)));
  return m;
}

TEST(ToolManagerTest, CapabilityAndNameLookupsFollowRegistrationOrder) {
  ToolManager empty;
  EXPECT_EQ(empty.visible_tool(), nullptr);
  EXPECT_EQ(empty.find_tool_mut("Process Viewer"), nullptr);
  EXPECT_TRUE(empty.tools_with_capability(desktop::ToolCapability::of(desktop::ToolCapability::Kind::Visual)).empty());

  const std::string log = testing::capture_log([] { standard_tools(); }, "info");
  // The backslashes belong to the expected text: the log escapes the quotes around custom
  // capability names.
  EXPECT_NE(log.find(R"(Registered tool: Process Viewer v0.1.0 with capabilities: [Visual, Custom(\"RealTime\"), Custom(\"Filtering\")])"),
            std::string::npos)
      << log;
  ToolManager m = standard_tools();
  auto names = [](const std::vector<const ToolPanelImpl*>& v) {
    std::vector<std::string> out;
    for (auto* t : v) out.push_back(t->metadata().name);
    return out;
  };
  using C = desktop::ToolCapability;
  EXPECT_EQ(names(m.tools_with_capability(C::make_custom("RealTime"))),
            (std::vector<std::string>{"System Monitor", "Process Viewer"}));
  EXPECT_EQ(names(m.tools_with_capability(C::of(C::Kind::Visual))),
            (std::vector<std::string>{"System Monitor", "Process Viewer", "Graph Metrics"}));
  // Capability and tool names are matched exactly, including case, unlike the viewer's process
  // filter.
  EXPECT_TRUE(m.tools_with_capability(C::make_custom("realtime")).empty());
  EXPECT_EQ(m.find_tool_mut("process viewer"), nullptr);
  ASSERT_NE(m.find_tool_mut("Process Viewer"), nullptr);
  EXPECT_EQ(m.find_tool_mut("Process Viewer")->metadata().icon, "📋");
  EXPECT_EQ(m.tools()[2].status_message(), "No data");
  // The second address comes from a separate temporary tool, so equality shows that the record
  // does not live inside the instance.
  EXPECT_EQ(&m.tools()[1].metadata(), &ProcessViewerTool().metadata()) << "one record per tool kind";
}

TEST(ToolManagerTest, MenuButtonsToggleToolsAndTheFirstVisibleWins) {
  ToolManager empty;
  desktop::HeadlessFrames f({600, 500});
  f.run([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { empty.render_tools_menu(ui); }); });
  EXPECT_EQ(texts(f.journal()), (std::vector<std::string>{"🔧 Available Tools", "No tools registered"}));

  ToolManager m = standard_tools();
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { m.render_tools_menu(ui); }); };
  f.run(body);
  // Before its first scan the viewer has no status message, so the menu leaves its line out
  // instead of claiming 0 processes.
  EXPECT_FALSE(has_text(f.journal(), "  ℹ Processes: 0")) << "the viewer never scanned";
  EXPECT_TRUE(has_text(f.journal(), "  ℹ CPU: 0.0% | MEM: 0.0%"));
  EXPECT_TRUE(has_text(f.journal(), "  ℹ No data"));
  // A visible tool's button carries a leading tick, so the same tool needs a different label to be
  // hidden than to be shown.
  auto click = [&](std::string_view label) { EXPECT_TRUE(click_on(f, body, "button", label)) << label; };
  click("Process Viewer");
  ASSERT_NE(m.visible_tool(), nullptr);
  EXPECT_EQ(m.visible_tool()->metadata().name, "Process Viewer");
  // Both tools are now visible. The monitor wins although it was switched on later, because the
  // order of registration decides and not that of the clicks.
  click("System Monitor");
  EXPECT_EQ(m.visible_tool()->metadata().name, "System Monitor") << "registered first";
  EXPECT_TRUE(has_text(f.journal(), "✓ System Monitor"));
  click("✓ System Monitor");
  click("✓ Process Viewer");
  EXPECT_EQ(m.visible_tool(), nullptr);
}

}  // namespace
}  // namespace orvane::ui::tools
