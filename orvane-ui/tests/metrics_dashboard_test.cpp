/*
 * Checks the metrics dashboard's text and sparkline helpers, then its polling against a fake peer
 * on a unix socket in a temporary directory. The dashboard and its task runner read a manual
 * clock, while the peer answers in real time. A test therefore moves the clock to make a poll due,
 * then calls update until the answer has been taken in. Frames are drawn headless, and their
 * texts, colours and paths are read back from the journal. Provider and peer meet only through the
 * socket's path, so both must name the same file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/testing/journal_helpers.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/ui/tools/metrics_dashboard.hpp"

namespace orvane::ui::tools {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Time = std::chrono::steady_clock::time_point;
using namespace testing_support;
using testing::FakePeer;
using testing::Script;

// The default uptime of 90061 s is 86400 + 3600 + 60 + 1, which the dashboard shows as "1d 1h 1m".
std::string metrics_answer(double cpu, double mem, std::uint64_t uptime = 90061, std::uint32_t executions = 1) {
  // The family id holds both "{}" and "%s", so it comes out unchanged only if it is drawn as plain
  // text and never used as a format string.
  json result = {{"timestamp", "2026-12-16T06:00:00Z"},
                 {"system",
                  {{"cpu_percent", cpu},
                   {"memory_used_mb", 2048},
                   {"memory_total_mb", 8192},
                   {"memory_percent", mem},
                   {"uptime_seconds", uptime}}},
                 {"nerith_api",
                  {{"family_id", "fam-{}%s"}, {"active_veltans", 3}, {"graphs_available", 7}, {"active_executions", executions}}}};
  return json{{"jsonrpc", "2.0"}, {"result", result}}.dump();
}

std::size_t count_kind(const desktop::Journal& j, std::string_view kind) {
  std::size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& e : j.entries()) n += json::parse(e)["kind"] == kind;
  return n;
}

// Runs update until the poll it started has come back (on the real clock: the peer is real).
void settle(MetricsDashboard& d, const std::shared_ptr<const discovery::NerithApiProvider>& p) {
  // This first call starts a poll if one is due. If none is, fetching stays false and the loop
  // below ends at once, so settle also serves to show that nothing was asked.
  d.update(p);
  // Waits at most 500 times 10 ms, about 5 s; the manual clock stands still meanwhile.
  for (int i = 0; i < 500 && d.fetching; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    d.update(p);
  }
}

TEST(MetricsHelpers, TextsBandsAveragesAndSparklinePoints) {
  EXPECT_EQ(format_metrics_cpu_percent(12.34), "12.3%");
  EXPECT_EQ(format_cpu_avg_display(3), "Avg: 3.0%");
  EXPECT_EQ(format_cpu_max_display(99.95), "Max: 100.0%");
  EXPECT_EQ(format_memory_used_total(1, 2), "1 MB / 2 MB");
  // A band includes its lower limit: 50 is already amber and 80 already red. NaN is below no limit
  // and gets red.
  const std::pair<float, Rgb> bands[] = {{49.9f, {34, 197, 94}},  {50, {234, 179, 8}}, {79.9f, {234, 179, 8}},
                                         {80, {239, 68, 68}},     {NAN, {239, 68, 68}}};
  for (auto [v, c] : bands) EXPECT_EQ(metrics_band_color(v), c) << v;
  EXPECT_EQ(cpu_history_avg_max({}), (std::pair<double, double>{0, 0}));
  // The average may be negative, here (-5 - 1) / 2 = -3, but the maximum never falls below 0.
  EXPECT_EQ(cpu_history_avg_max({-5, -1}), (std::pair<double, double>{-3, 0}));
  // A NaN among the values does not spoil the maximum; only that half of the pair is compared.
  EXPECT_EQ(cpu_history_avg_max({10, NAN, 30}).second, 30);

  // A single value gives no line, so no points come back.
  EXPECT_TRUE(sparkline_points_in_rect({1}, 0, 0, 100, 40).empty());
  // y grows downwards: the smallest value lies on the bottom edge at 40 and the largest on the top
  // edge at 0, with x spread over the full width.
  EXPECT_EQ(sparkline_points_in_rect({0, 1}, 0, 0, 100, 40),
            (std::vector<desktop::Vec2>{{0, 40}, {100, 0}}));
  for (auto p : sparkline_points_in_rect({7, 7, 7}, 10, 20, 100, 40)) EXPECT_EQ(p.y, 60) << "flat: on the bottom edge";

  // Seconds are dropped, not rounded: 86399 s is 23 h 59 m 59 s. Once a larger unit appears the
  // smaller ones stay, even at zero, as in "1d 0h 0m".
  const std::pair<std::uint64_t, std::string> uptimes[] = {
      {59, "0m"}, {3600, "1h 0m"}, {86399, "23h 59m"}, {86400, "1d 0h 0m"}, {90061, "1d 1h 1m"}};
  for (const auto& [s, text] : uptimes) {
    im::SystemMetrics m;
    m.system.uptime_seconds = s;
    EXPECT_EQ(prepare_metrics_display(m, {}, {}).uptime_text, text) << s;
  }
}

// The members are built in the order they stand: clock before the runner that takes its function,
// and dir before the provider that takes a path in it.
class MetricsPeer : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ManualClock clock;
  core::Runtime runtime{{1, 2, "test-metrics"}};
  std::shared_ptr<desktop::TaskRunner> runner =
      std::make_shared<desktop::TaskRunner>(desktop::TaskRunnerOptions{.max_threads = 2, .max_tasks = 64, .clock = clock.fn()});
  // Holds only the path; nothing listens there until a test starts its FakePeer.
  std::shared_ptr<const discovery::NerithApiProvider> provider = std::make_shared<discovery::NerithApiProvider>(
      discovery::NerithApiProvider::at(dir.file("nerith.sock")));
};

TEST_F(MetricsPeer, PollsAtOnceThenEveryFiveSecondsAndDrawsWhatCame) {
  // The third answer differs in uptime and in having no executions, which changes the colour
  // checked further down.
  std::vector<std::string> answers = {metrics_answer(10, 20), metrics_answer(30, 40), metrics_answer(50, 60, 59, 0)};
  // The peer's script uses answers and next by reference, so both stand before the peer and
  // outlive it.
  std::size_t next = 0;
  auto peer = FakePeer::unix_socket(
      dir.file("nerith.sock"), {Script::respond([&](const std::string& req) {
        EXPECT_EQ(json::parse(req)["method"], "nerith_api.get_metrics");
        // The index stops at the last answer, so each poll after the third gets 50 percent CPU
        // again.
        return json::parse(answers[std::min(next++, answers.size() - 1)]).dump() + "\n";
      })});
  MetricsDashboard d(runner, &runtime, clock.fn());
  desktop::HeadlessFrames f({700, 900});
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { d.render(ui); }); };
  // Drawn before any update, so there are no figures yet and the placeholder texts must appear.
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "No metrics data available"));
  EXPECT_TRUE(has_text(f.journal(), "Waiting for Nerith API..."));

  settle(d, provider);
  ASSERT_TRUE(d.metrics);
  // settle may call update many times, but while a poll is out no second one starts.
  EXPECT_EQ(peer.requests().size(), 1u);
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "10.0%"));
  EXPECT_TRUE(has_text(f.journal(), "Avg: 10.0%"));
  EXPECT_TRUE(has_text(f.journal(), "2048 MB / 8192 MB"));
  EXPECT_TRUE(has_text(f.journal(), "1d 1h 1m"));
  EXPECT_TRUE(has_text(f.journal(), "fam-{}%s"));
  EXPECT_EQ(text_entry(f.journal(), "1")->at("color"), json::array({34, 197, 94, 255})) << "one execution: green";
  EXPECT_EQ(count_kind(f.journal(), "path"), 0u) << "no sparkline after one answer";

  // The clock did not move during settle, so the success counts as now: 4900 ms is still too early
  // and 100 ms more makes the full 5 s.
  clock.advance(milliseconds(4900));
  settle(d, provider);
  EXPECT_EQ(peer.requests().size(), 1u) << "4.9 s after a success: no poll";
  clock.advance(milliseconds(100));
  settle(d, provider);
  EXPECT_EQ(peer.requests().size(), 2u);
  f.run(body);
  EXPECT_EQ(count_kind(f.journal(), "path"), 1u) << "the memory sparkline from the second answer";

  clock.advance(seconds(5));
  settle(d, provider);
  f.run(body);
  // The memory line is drawn from two answers on, the CPU line only from three.
  EXPECT_EQ(count_kind(f.journal(), "path"), 2u) << "the CPU sparkline from the third";
  EXPECT_EQ(text_entry(f.journal(), "0")->at("color"), json::array({156, 163, 175, 255})) << "no executions: grey";
  EXPECT_EQ(d.cpu_history.values(), (std::vector<float>{10, 30, 50}));

  // Three answers so far and 28 more make 31, one over the 30 the history keeps. The first value,
  // 10, drops out and 30 becomes the oldest.
  for (int i = 0; i < 28; ++i) {
    clock.advance(seconds(5));
    settle(d, provider);
  }
  EXPECT_EQ(d.cpu_history.values().size(), 30u);
  EXPECT_EQ(d.cpu_history.values().front(), 30) << "the 31st answer drops the oldest";
}

// Holds each call it reads until the test lets it go, then closes without an answer: a frame
// that waited for the call could only come back once the call was over.
class HeldCalls {
 public:
  // The script keeps a pointer to this object, which must therefore outlive the peer that runs it.
  Script script() {
    return Script::respond([this](const std::string&) -> std::optional<std::string> {
      std::unique_lock lock(m_);
      // Calls are numbered from 0 as they arrive, and number n goes on once more than n releases
      // were given: the first release frees call 0 only. A release given early is kept for the
      // call to come.
      const std::size_t mine = taken_++;
      cv_.wait(lock, [&] { return released_ > mine; });
      return std::nullopt;
    });
  }
  void release(std::size_t n = 1) {
    std::lock_guard lock(m_);
    // Clamps at SIZE_MAX. After four single releases a plain 4 + SIZE_MAX would wrap round to 3
    // and hold calls again.
    released_ = n > SIZE_MAX - released_ ? SIZE_MAX : released_ + n;
    // Waiting calls need different counts, so all are woken and each checks its own number.
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t taken_ = 0, released_ = 0;
};

// Measures its limit on the real steady clock, since it waits for other threads and the tests'
// manual clock does not move by itself.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST_F(MetricsPeer, AHungServiceNeverHoldsTheFrameWarnsOncePerStreakAndBacksOff) {
  HeldCalls held;
  auto peer = FakePeer::unix_socket(dir.file("nerith.sock"), {held.script()});
  // The peer's thread must not be left holding a call when the peer stops.
  struct LetGo {
    HeldCalls& held;
    // Declared after peer, let_go is destroyed before it, on an early exit too. The huge count
    // frees the calls held now and those still to come.
    ~LetGo() { held.release(SIZE_MAX); }
  } let_go{held};
  const std::string good = metrics_answer(10, 20);
  // Everything runs inside the capture, and its findings come back as one log line.
  const std::string log = testing::capture_log(
      [&] {
        MetricsDashboard d(runner, &runtime, clock.fn());
        int waited = 0;  // updates that came back without the call the peer still held
        // Clock time from the first frame, each failure and the success to the next poll, ms.
        std::vector<long> gaps;
        auto ms_since = [&](Time t) {
          return static_cast<long>(std::chrono::duration_cast<milliseconds>(*clock.t - t).count());
        };
        // One frame: the clock moves half a second.
        auto frame = [&] {
          clock.advance(milliseconds(500));
          d.update(provider);
        };
        // Frames until a poll starts; the clock time they took goes to `gaps`.
        auto until_a_poll_starts = [&] {
          const Time from = *clock.t;
          // 200 frames are 100 s of clock time, well above the longest gap expected, 20 s or 40
          // frames; the bound only keeps a poll that never starts from looping forever.
          for (int i = 0; i < 200 && !d.fetching; ++i) frame();
          gaps.push_back(ms_since(from));
        };
        // A poll the peer holds: every update, the one that started it and the one that gives up
        // on it included, comes back while the call is still out; then the peer lets it go.
        auto held_poll = [&] {
          const std::size_t asked = peer.requests().size();
          const unsigned failures = d.failures();
          until_a_poll_starts();
          if (!d.call_in_flight()) ++waited;
          // If the request never reaches the peer there is no call to hold; the summary line then
          // shows the difference.
          if (!peer.wait_for_requests(asked + 1)) return;
          // Moving the clock makes the dashboard give the poll up, seen as a change in failures(),
          // while the peer still holds the call.
          for (int i = 0; i < 200 && d.failures() == failures; ++i) {
            frame();
            if (!d.call_in_flight()) ++waited;
          }
          // Frees just this call and waits for its end with the clock still, so the next gap is
          // counted from the failure itself.
          held.release();
          eventually([&] { return !d.call_in_flight(); });
        };
        // These record the gaps 500, 5000 and 10000: the first frame polls at once, then the wait
        // doubles with each failure.
        for (int i = 0; i < 3; ++i) held_poll();  // three failed polls: one streak
        const std::size_t failed_polls = peer.requests().size();
        const unsigned streak = d.failures();

        peer.set_scripts({Script::canned(good)});
        // Records the 20000 ms gap after the third failure.
        until_a_poll_starts();
        // The clock stands while the answer comes: the runner does not give up on it.
        eventually([&] { return !d.call_in_flight(); });
        // The call is over, but its answer counts only once an update has taken it in.
        d.update(provider);
        const bool recovered = d.metrics.has_value();

        peer.set_scripts({held.script()});
        // A success resets the wait to 5000 ms and ends the streak, so this failure warns again.
        // The figures from the good answer must survive it.
        held_poll();
        core::log::warn("test", "summary waited={} failed_polls={} streak={} gaps={} recovered={} figures_kept={}",
                        waited, failed_polls, streak, fmt::format("{}", fmt::join(gaps, ",")), recovered,
                        d.metrics.has_value());
      },
      "warn");
  EXPECT_NE(log.find("summary waited=0 failed_polls=3 streak=3 gaps=500,5000,10000,20000,5000 recovered=true figures_kept=true"),
            std::string::npos)
      << log;
  std::size_t warns = 0;
  for (auto at = log.find("Failed to fetch metrics data"); at != std::string::npos;
       at = log.find("Failed to fetch metrics data", at + 1))
    ++warns;
  // Four polls fail in all, three before the success and one after it, but only the first of each
  // streak is logged.
  EXPECT_EQ(warns, 2u) << "one per streak:\n" << log;
}

TEST_F(MetricsPeer, AnAnswerThatDoesNotReadKeepsThePreviousFigures) {
  auto peer = FakePeer::unix_socket(dir.file("nerith.sock"), {Script::canned(metrics_answer(10, 20))});
  MetricsDashboard d(runner, &runtime, clock.fn());
  settle(d, provider);
  ASSERT_TRUE(d.metrics);
  // Well-formed as an answer, but with text where the CPU figure must be a number, so it fails in
  // reading and not in the call.
  peer.set_scripts({Script::canned(R"({"jsonrpc":"2.0","result":{"system":{"cpu_percent":"hot"}},"id":{id}})")});
  clock.advance(seconds(5));
  const std::string log = testing::capture_log([&] { settle(d, provider); }, "warn");
  EXPECT_NE(log.find("Failed to parse metrics data: "), std::string::npos) << log;
  // The clock has not moved since the failure, so no further poll starts and the failure count
  // below stays at 1.
  settle(d, provider);
  // The failed answer adds no point to the history.
  EXPECT_EQ(d.cpu_history.values(), (std::vector<float>{10}));
  EXPECT_EQ(d.failures(), 1u);
}

}  // namespace
}  // namespace orvane::ui::tools
