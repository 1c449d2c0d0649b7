/*
 * Drives the heartbeat loop against a fake peer on a Unix socket, with the sleep between calls
 * replaced by a hook. The hook returns without waiting out the delay, which makes the schedule
 * quick to run, and it also steers the test: by counting sleeps it removes the peer, brings it
 * back and requests the stop. Results are read from the captured log in one test and from the
 * requests the peer received in the other, which also checks that a second loop for the same
 * socket path is refused.
 */
#include <utility>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <latch>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/livelink/heartbeat.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::livelink {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Script;

TEST(Heartbeat, AdvertisedCapabilities) {
  const std::vector<std::string_view> want = {"ui.render", "visualization.render", "ipc.json-rpc",
                                              "interaction.sensor_stream"};
  // Compared as a list, so the order is part of what is pinned.
  EXPECT_EQ(orvane_capabilities(), want);
  EXPECT_EQ(orvane_capabilities(), orvane_capabilities());
}

// The fake coordination service answers in turn: a null result, a null error, nothing (a hang),
// an early close; then it is gone (refusal), then back with a result.
TEST(Heartbeat, RetriesOnTheScheduleAndReportsOneWarningPerStreak) {
  testing::TempDir dir;
  const auto service = dir.file("nerith.sock");
  const std::string ok = R"({"jsonrpc":"2.0","result":null,"id":{id}})";
  std::vector<std::string> requests;
  std::string delays;
  const auto log = testing::capture_log(
      [&] {
        auto peer = std::make_unique<FakePeer>(FakePeer::unix_socket(
            service, {Script::canned(ok), Script::error_null("null"), Script::silence(), Script::early_close(),
                      Script::canned(ok)}));
        std::stop_source stop;
        int sleeps = 0;
        HeartbeatOptions options;
        options.stop = stop.get_token();
        // The loop sleeps before each call, so sleep number n comes just before call n, and
        // changes made to the peer here take effect on that call.
        options.sleep = [&](std::chrono::seconds d) -> boost::asio::awaitable<void> {
          delays += std::to_string(d.count()) + " ";
          ++sleeps;
          if (sleeps == 5) peer.reset();  // the fifth call is refused
          if (sleeps == 6) peer = std::make_unique<FakePeer>(FakePeer::unix_socket(service, {Script::canned(ok)}));
          if (sleeps == 8) stop.request_stop();
          co_return;
        };
        auto provider =
            std::make_shared<const discovery::NerithApiProvider>(discovery::NerithApiProvider::at(service));
        // The byte 0xff never occurs in valid UTF-8, and nlohmann's dump throws on such text by
        // default; the heartbeats must go out even with this socket path.
        testing::run_async(heartbeat_loop(provider, dir.file("own\xff.sock"), std::move(options)));
        // Putting the delays in the log lets one captured text carry both the schedule and the
        // messages.
        core::log::info("test", "delays {}", delays);
      },
      "trace");
  // Call 1 succeeds, so the wait stays 30. Calls 2 to 5 fail, giving 1, 2, 4 and 8. Call 6
  // succeeds and the wait returns to 30, as it does after call 7; the eighth sleep requests the
  // stop.
  EXPECT_NE(log.find("delays 30 30 1 2 4 8 30 30 "), std::string::npos) << log;
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // Four failures in a row, yet just the first is logged as a warning; the failure text itself
  // still appears four times.
  EXPECT_EQ(count("\"WARN\""), 1u) << log;
  EXPECT_EQ(count("Nerith API heartbeat failed: JSON-RPC error: Unknown error"), 1u) << log;
  EXPECT_EQ(count("Nerith API heartbeat failed:"), 4u) << log;
  EXPECT_EQ(count("Nerith API heartbeat restored"), 1u) << log;
  // Calls 1, 6 and 7.
  EXPECT_EQ(count("Nerith API heartbeat sent"), 3u) << log;
  EXPECT_EQ(count("Nerith API heartbeat task exiting"), 1u) << log;
}

TEST(Heartbeat, SendsItsStatusAndRunsOncePerSocket) {
  testing::TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::canned(R"({"result":{"ok":true},"id":99})")});
  auto provider =
      std::make_shared<const discovery::NerithApiProvider>(discovery::NerithApiProvider::at(dir.file("n.sock")));
  std::stop_source stop;
  std::mutex m;
  int sleeps = 0;
  HeartbeatOptions options;
  options.stop = stop.get_token();
  // The first loop sleeps only once the second has been refused: with sleeps that take no time
  // it could otherwise have ended, and freed its socket's slot, before the second was tried.
  std::latch refused{1};
  options.sleep = [&](std::chrono::seconds) -> boost::asio::awaitable<void> {
    // Blocks the runtime's single worker thread, which is possible because the latch is released
    // from the test's own thread.
    refused.wait();
    std::lock_guard lock(m);
    // With a sleep before each call, stopping on the third leaves room for the two requests
    // awaited below.
    if (++sleeps == 3) stop.request_stop();
    co_return;
  };
  // Declared after everything the sleep hook refers to, so it is destroyed before those objects
  // are.
  core::Runtime runtime({.worker_threads = 1});
  const auto own = dir.file("own.sock");
  ASSERT_TRUE(spawn_heartbeat(runtime, provider, own, options));
  EXPECT_FALSE(spawn_heartbeat(runtime, provider, own, options));
  refused.count_down();
  ASSERT_TRUE(peer.wait_for_requests(2));
  // A path becomes usable again once its loop has ended; this tries for about five seconds, 500
  // times 10 ms.
  for (int i = 0; i < 500 && spawn_heartbeat(runtime, provider, own, options) == false; ++i)
    std::this_thread::sleep_for(10ms);
  stop.request_stop();
  const auto request = nlohmann::json::parse(peer.requests().at(0));
  EXPECT_EQ(request["method"], "lifecycle.status");
  EXPECT_EQ(request["jsonrpc"], "2.0");
  EXPECT_EQ(request["params"], (nlohmann::json{{"name", "Orvane"},
                                               {"pid", ::getpid()},
                                               {"socket_path", own.string()},
                                               {"status", "healthy"}}));
  // Checked on the raw text, since parsing would lose the order; "id" sorts before "jsonrpc",
  // "method" and "params".
  EXPECT_EQ(peer.requests().at(0).rfind(R"({"id":)", 0), 0u) << "members in key order";
}

}  // namespace
}  // namespace orvane::livelink
