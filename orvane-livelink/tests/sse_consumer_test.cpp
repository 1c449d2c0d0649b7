#include <utility>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/livelink/sse.hpp"
#include "orvane/testing/background_process.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::livelink {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Script;

// A sleep that waits for nothing: it records each delay and stops the consumer after `limit`.
struct RecordedSleep {
  std::mutex m;
  std::vector<std::chrono::seconds> delays;
  SseEventConsumer* consumer = nullptr;
  std::size_t limit = 0;

  Sleep fn() {
    return [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
      std::lock_guard lock(m);
      delays.push_back(d);
      if (delays.size() >= limit && consumer) consumer->stop();
      co_return;
    };
  }
  std::vector<std::chrono::seconds> taken() {
    std::lock_guard lock(m);
    return delays;
  }
};

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const std::string kEvent = R"({"type":"FamilyJoined","veltan_id":"v","family":"f"})";

// Follows `url` until the consumer's `waits`-th reconnect wait stops it, on a runtime that has
// ended when `report` sees the consumer (the options' sleep is the recording one).
void follow(const std::string& url, SseOptions options, std::size_t waits,
            const std::function<void(const SseEventConsumer&, RecordedSleep&)>& report) {
  RecordedSleep sleep;
  options.sleep = sleep.fn();
  SseEventConsumer consumer(url, std::move(options));
  sleep.consumer = &consumer;
  sleep.limit = waits;
  {
    core::Runtime runtime({.worker_threads = 1});
    consumer.start(runtime);
    if (!eventually([&] { return !consumer.running(); })) std::abort();
  }
  report(consumer, sleep);
}

TEST(SseConsumer, ReadsEveryByteSplitFromAPythonServer) {
  testing::TempDir dir;
  const auto port = testing::free_loopback_port();
  testing::BackgroundProcess server("/usr/bin/python3", {ORVANE_LIVELINK_SSE_SERVER, std::to_string(port)},
                                    {}, dir.file("server.err"));
  ASSERT_TRUE(server.wait_for_log("listening")) << server.err();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // The stream holds three blocks (LF, CR LF and CR line ends, a multi-byte character); the n-th
  // connection gets it cut at byte n, so each cut is met once.
  {
  RecordedSleep sleep;
  SseEventConsumer consumer(base + "/split", {.sleep = sleep.fn()});
  sleep.consumer = &consumer;
  sleep.limit = 400;
  core::Runtime runtime({.worker_threads = 2});
  auto rx = consumer.subscribe();
  ASSERT_TRUE(consumer.start(runtime));
  EXPECT_FALSE(consumer.start(runtime));  // one task at a time
  ASSERT_TRUE(eventually([&] { return !consumer.running(); }, 120s));
  const auto events = consumer.events();
  const VeltanDiscovered want{"v-é", "Café", {"ui.render"}};
  ASSERT_EQ(events.size(), 3 * 400u);
  for (const auto& e : events) ASSERT_EQ(e, EcosystemEvent(want));
  // The subscriber's queue keeps the newest 1,024.
  std::size_t queued = 0;
  while (rx.try_recv().status() == core::RecvStatus::Value) ++queued;
  EXPECT_EQ(queued, 1024u);
  // Every connection brought events, so the schedule never grew.
  for (auto d : sleep.taken()) EXPECT_EQ(d, 1s);
  }
  const auto log = testing::capture_log([&] {
    core::Runtime rt({.worker_threads = 1});
    SseEventConsumer c(base + "/big", {.sleep = [&](std::chrono::seconds) -> boost::asio::awaitable<void> {
                                         c.stop();
                                         co_return;
                                       }});
    c.start(rt);
    eventually([&] { return !c.running(); });
    std::printf("%zu events\n", c.events().size());
    if (c.events().size() != 1) std::abort();
  });
  EXPECT_NE(log.find("SSE: dropped an event block over 1048576 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("SSE: stream ended"), std::string::npos) << log;
}

// An open stream lives as long as it brings bytes, events or keep-alives, however much longer
// than the connect limit; one that falls silent is closed after the idle limit and made again.
TEST(SseConsumer, OpenStreamsAreBoundedByIdleTimeNotByAge) {
  testing::TempDir dir;
  const auto port = testing::free_loopback_port();
  testing::BackgroundProcess server("/usr/bin/python3", {ORVANE_LIVELINK_SSE_SERVER, std::to_string(port)},
                                    {}, dir.file("server.err"));
  ASSERT_TRUE(server.wait_for_log("listening")) << server.err();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* path;
    std::size_t events;
    const char* line;  // the log line that ends the connection
  };
  const Case cases[] = {
      {"/ticks", 12, "SSE: stream ended"},     // 3 s of events, ten times the connect limit
      {"/keepalive", 1, "SSE: stream ended"},  // 1.6 s of comments only, then the event
      {"/stall", 1, "SSE: stream error: failed to read response body: nothing received for 0.8s"},
  };
  for (const auto& c : cases) {
    const auto log = testing::capture_log([&] {
      follow(base + c.path, {.connect_timeout = 300ms, .idle_timeout = 800ms}, 1, [](const auto& consumer, auto&) {
        core::log::info("test", "connections {} events {}", consumer.connections(), consumer.events().size());
      });
    });
    EXPECT_NE(log.find(c.line), std::string::npos) << c.path << "\n" << log;
    EXPECT_NE(log.find("connections 1 events " + std::to_string(c.events)), std::string::npos) << c.path << "\n" << log;
    EXPECT_EQ(log.find("timeout"), std::string::npos) << c.path << "\n" << log;
  }
}

// Events are bounded in bytes as well as in number: a long one is refused with one warning, and
// past the byte total the oldest go first.
TEST(SseConsumer, HeldEventsAreBoundedInBytes) {
  auto event = [](const std::string& id) {
    return "data: {\"type\":\"FamilyJoined\",\"veltan_id\":\"" + id + "\",\"family\":\"f\"}\n\n";
  };
  std::string body;
  for (int i = 0; i < 20; ++i) body += event(std::to_string(i));
  const std::string long_id(200, 'x');
  body += event(long_id) + event(long_id) + event("zz");
  auto peer = FakePeer::tcp({Script::http(200, body)});
  const std::size_t one = event("10").size() - 8;  // the payload: no "data: ", no blank line
  const auto log = testing::capture_log([&] {
    follow(peer.base_url(), {.max_event_bytes = 100, .max_held_bytes = 5 * one}, 1, [](const auto& consumer, auto&) {
      std::string ids;
      for (const auto& e : consumer.events()) ids += std::get<FamilyJoined>(e).veltan_id + " ";
      core::log::info("test", "kept {}", ids);
    });
  });
  EXPECT_NE(log.find("kept 16 17 18 19 zz "), std::string::npos) << log;
  const auto refused = log.find("SSE: refused an event of 251 bytes (more than 100)");
  EXPECT_NE(refused, std::string::npos) << log;
  EXPECT_EQ(log.find("SSE: refused", refused + 1), std::string::npos) << "one warning per connection\n" << log;
}

TEST(SseConsumer, StatusesAndTheReconnectSchedule) {
  struct Case {
    const char* name;
    Script script;
    SseConnectionState state;
    const char* line;
  };
  std::vector<Case> cases;
  cases.push_back({"204", Script::http(204, ""), SseConnectionState::Disconnected, "SSE: stream ended"});
  cases.push_back({"301", Script::http(301, "", {{"Location", "/elsewhere"}}), SseConnectionState::Failed,
                   "SSE: server returned 301 Moved Permanently"});
  cases.push_back({"closing", Script::early_close(), SseConnectionState::Failed,
                   "SSE: connection failed (Quenmar may not be running): HTTP request failed"});
  cases.push_back({"other type", Script::http(200, "data: " + kEvent + "\n\n", {{"Content-Type", "text/plain"}}),
                   SseConnectionState::Disconnected, "SSE: stream ended"});
  for (auto& c : cases) {
    auto peer = FakePeer::tcp({c.script});
    const auto log = testing::capture_log([&] {
      follow(peer.base_url() + "/api/v1/events/stream", {}, 4, [](const auto& consumer, auto& sleep) {
        std::string delays;
        for (auto d : sleep.taken()) delays += std::to_string(d.count()) + " ";
        core::log::info("test", "delays {}state {} events {}", delays, static_cast<int>(consumer.state()),
                        consumer.events().size());
      });
    });
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
    // A connection that brings events resets the schedule; others let it grow.
    const bool with_events = std::string(c.name) == "other type";
    const std::string want = with_events ? "delays 1 1 1 1 " : "delays 1 2 4 8 ";
    EXPECT_NE(log.find(want + "state " + std::to_string(static_cast<int>(c.state))), std::string::npos)
        << c.name << "\n" << log;
    EXPECT_NE(log.find(with_events ? "events 4" : "events 0"), std::string::npos) << c.name << "\n" << log;
    const auto requests = peer.requests();
    if (!requests.empty() && std::string(c.name) != "closing") {
      EXPECT_NE(requests[0].find("GET /api/v1/events/stream HTTP/1.1"), std::string::npos);
      EXPECT_NE(requests[0].find("Accept: text/event-stream"), std::string::npos) << requests[0];
    }
  }
}

TEST(SseConsumer, KeepsTheNewestEventsAndConnectsWithinItsLimit) {
  std::string body;
  for (int i = 0; i < 30; ++i)
    body += "data: {\"type\":\"FamilyJoined\",\"veltan_id\":\"" + std::to_string(i) + "\",\"family\":\"f\"}\n\n";
  auto peer = FakePeer::tcp({Script::http(200, body)});
  RecordedSleep sleep;
  SseEventConsumer consumer(peer.base_url(), {.max_events = 10, .max_unsent = 3, .sleep = sleep.fn()});
  sleep.consumer = &consumer;
  sleep.limit = 1;
  auto rx = consumer.subscribe();
  {
    core::Runtime runtime({.worker_threads = 1});
    consumer.start(runtime);
    ASSERT_TRUE(eventually([&] { return !consumer.running(); }));
  }
  const auto events = consumer.events();
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(std::get<FamilyJoined>(events.front()).veltan_id, "20");
  EXPECT_EQ(std::get<FamilyJoined>(events.back()).veltan_id, "29");
  auto first = rx.try_recv();
  ASSERT_EQ(first.status(), core::RecvStatus::Value);
  EXPECT_EQ(std::get<FamilyJoined>(first.value()).veltan_id, "27");

  // A peer that takes the request and never answers is given up on by the connect limit: the
  // failure names that limit, not the default one.
  auto silent = FakePeer::tcp({Script::silence(Script::Read::HttpRequest)});
  RecordedSleep once;
  SseEventConsumer slow(silent.base_url(), {.connect_timeout = 300ms, .sleep = once.fn()});
  once.consumer = &slow;
  once.limit = 1;
  const std::string log = testing::capture_log([&] {
    core::Runtime runtime({.worker_threads = 1});
    slow.start(runtime);
    EXPECT_TRUE(eventually([&] { return !slow.running(); }));
  });
  EXPECT_NE(log.find("SSE: connection failed (Quenmar may not be running): HTTP request timed out after 0.3s"),
            std::string::npos)
      << log;
  EXPECT_TRUE(silent.wait_for_requests(1)) << "the request went out: the head is what never came";
  EXPECT_EQ(slow.state(), SseConnectionState::Failed);
}

TEST(SseConsumer, EndpointFromTheEnvironment) {
  EXPECT_EQ(testing::in_child({{"QUENMAR_SSE_ENDPOINT", ""}}, [] { return SseEventConsumer::from_defaults().endpoint(); }),
            "");
  EXPECT_EQ(testing::in_child({{"QUENMAR_URL", "http://q.example:9/"}},
                              [] { return SseEventConsumer::from_defaults().endpoint(); }),
            "http://q.example:9//api/v1/events/stream");
}

}  // namespace
}  // namespace orvane::livelink
