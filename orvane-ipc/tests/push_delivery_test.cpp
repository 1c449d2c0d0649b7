/*
 * Follows an interaction event from callback address to bytes on a socket. Address parsing, the
 * filter that decides which endpoints may be used and the JSON line are checked as plain
 * functions; the queue is checked alone and then together with the thread that drains it. The
 * endpoint and thread tests set XDG_RUNTIME_DIR, since a Unix socket is used only below a
 * permitted directory. A thread ends once its queue is closed and drained, so the last sender has
 * to go before join().
 */
#include "orvane/ipc/push_delivery.hpp"

#include <gtest/gtest.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc;
using orvane::core::TransportEndpoint;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;

namespace {

// A nullopt `socket` gives a dispatch with nowhere to push; the default event lets callers vary
// only the two ids they test.
CallbackDispatch item(std::string subscriber, std::optional<std::string> socket,
                      std::vector<InteractionEventNotification> events = {{"select", {"n1"}, "1700000000Z", std::nullopt}}) {
  CallbackDispatch d;
  d.subscriber_id = std::move(subscriber);
  d.callback_method = "on_event";
  for (auto& e : events) d.events.push_back(std::make_shared<const InteractionEventNotification>(std::move(e)));
  d.callback_socket = std::move(socket);
  return d;
}

}  // namespace

// The split is at the last colon, so "::1" reads as host ":" with port 1. A plus sign and leading
// zeros are accepted. When no valid port follows (65536 exceeds 16 bits), the whole text becomes
// the host and the port is 0.
TEST(PushDelivery, TcpCallbackAddresses) {
  const struct {
    const char* text;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"localhost:8080", "localhost", 8080}, {"[::1]:8080", "[::1]", 8080},
      {"::1", ":", 1},                       {":8080", "", 8080},
      {"host:+80", "host", 80},              {"host:0080", "host", 80},
      {"host:-80", "host:-80", 0},           {"host:65536", "host:65536", 0},
      {"host:", "host:", 0},                 {"host", "host", 0},
      {"", "", 0},                           {"tcp:127.0.0.1:8080", "tcp:127.0.0.1", 8080},
      {"unix:/run/a.sock", "unix:/run/a.sock", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tcp_endpoint(c.text), TransportEndpoint::tcp(c.host, c.port)) << c.text;
  }
}

// Paths are compared by component after "." and ".." are resolved: "/run/user/10000/x.sock" begins
// with the same characters as the runtime directory but lies outside it, and "../1001" leads out
// of it. The directory itself is no endpoint. TCP hosts must be loopback, and "[::1]" loses its
// brackets here, unlike in the plain parser.
TEST(PushDelivery, OnlyLocalCallbackEndpointsAreUsed) {
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", "/run/user/1000/"}, {"QUENMAR_SOCKET_DIR", "/srv/quenmar"}}), [] {
    const struct {
      const char* text;
      std::optional<TransportEndpoint> endpoint;
    } cases[] = {
        {"/run/user/1000/viewer.sock", TransportEndpoint::uds("/run/user/1000/viewer.sock")},
        {"/run/user/1000/a/./b.sock", TransportEndpoint::uds("/run/user/1000/a/b.sock")},
        {"/srv/quenmar/sub.sock", TransportEndpoint::uds("/srv/quenmar/sub.sock")},
        {"/run/user/1000/../1001/x.sock", std::nullopt},
        {"/run/user/1000", std::nullopt},
        {"/run/user/10000/x.sock", std::nullopt},
        {"/tmp/x.sock", std::nullopt},
        {"127.0.0.1:8080", TransportEndpoint::tcp("127.0.0.1", 8080)},
        {"127.1.2.3:9", TransportEndpoint::tcp("127.1.2.3", 9)},
        {"[::1]:8080", TransportEndpoint::tcp("::1", 8080)},
        {"localhost:7", TransportEndpoint::tcp("localhost", 7)},
        {"10.0.0.1:80", std::nullopt},
        {"example.com:80", std::nullopt},
        {"tcp:127.0.0.1:8080", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed_callback_endpoint(c.text), c.endpoint) << c.text;
  });
}

TEST(PushDelivery, NotificationLine) {
  // The quote and line break in the id must come out escaped, or the message would no longer be
  // one line. An absent perspective id is left out of the event, while empty targets stay as [].
  auto d = item("sub\"1\n", "/x", {{"select", {"a", "b"}, "1700000000Z", 42}, {"focus", {}, "t", std::nullopt}});
  d.callback_method = "cb";
  EXPECT_EQ(notification_line(d),
            R"({"jsonrpc":"2.0","method":"cb","params":{"events":[{"event_type":"select","perspective_id":42,)"
            R"("targets":["a","b"],"timestamp":"1700000000Z"},{"event_type":"focus","targets":[],"timestamp":"t"}],)"
            R"("subscriber_id":"sub\"1\n"}})");

  // Text that is not UTF-8 cannot be written: the push fails as invalid data, nothing is sent.
  if (const auto e = orvane::testing::catch_error<std::system_error>(
          deliver_notification("127.0.0.1:9", item("\xff", "127.0.0.1:9")))) {
    EXPECT_EQ(e->code(), std::errc::invalid_argument) << e->what();
  }
}

TEST(PushDelivery, QueueDropsItsOldestAndClosesWithTheLastSender) {
  auto [tx, rx] = make_push_channel(2);
  // With room for two, sending "c" pushes out "a". The send still reports ok, so the loss shows
  // only in dropped().
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(tx.send(item(id, std::nullopt)).ok());
  EXPECT_EQ(tx.dropped(), 1u);
  {
    // Destroying the moved-to sender closes the queue, but items already queued are still handed
    // out before recv() returns empty.
    PushSender gone = std::move(tx);
  }
  // The receiver is a parameter rather than a capture because coroutine parameters are moved into
  // the coroutine's frame, while captures stay in the lambda object.
  auto ids = run_async([](PushReceiver r) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> got;
    while (auto d = co_await r.recv()) got.push_back(d->subscriber_id);
    co_return got;
  }(std::move(rx)));
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));

  auto [tx2, rx2] = make_push_channel();
  { PushReceiver ended = std::move(rx2); }
  // A refused item is handed back through unsent(), so the caller still owns it.
  auto result = tx2.send(item("late", std::nullopt));
  EXPECT_EQ(result.status(), orvane::core::SendStatus::Closed);
  ASSERT_TRUE(result.unsent());
  EXPECT_EQ(result.unsent()->subscriber_id, "late");
}

TEST(PushDelivery, DeliversEachItemOnItsOwnConnection) {
  TempDir dir;
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", dir.path().string()}}), [&] {
    auto peer = FakePeer::unix_socket(dir.file("viewer.sock"), {Script::sink()});
    auto tcp = FakePeer::tcp({Script::sink()});
    const std::string sock = peer.socket_path().string();
    auto [tx, thread] = spawn_push_delivery();
    ASSERT_TRUE(thread.joinable());
    // The first three items reach no peer: one has no socket, one names a path nobody listens on,
    // one lies outside the runtime directory. send() reports ok all the same, as it answers for
    // queueing only, and the later items must still arrive.
    EXPECT_TRUE(tx.send(item("poll-only", std::nullopt)).ok());
    EXPECT_TRUE(tx.send(item("missing", dir.file("nobody.sock").string())).ok());
    EXPECT_TRUE(tx.send(item("outside", "/tmp/elsewhere.sock")).ok());
    EXPECT_TRUE(tx.send(item("first", sock)).ok());
    EXPECT_TRUE(tx.send(item("second", sock)).ok());
    EXPECT_TRUE(tx.send(item("tcp", "127.0.0.1:" + std::to_string(tcp.port()))).ok());
    { PushSender last = std::move(tx); }
    thread.join();  // the loop drained the queue and ended
    // Delivery ends at the write: the peers may still be reading what was sent.
    EXPECT_TRUE(peer.wait_for_requests(2, std::chrono::seconds(5)));
    EXPECT_TRUE(tcp.wait_for_requests(1, std::chrono::seconds(5)));

    const auto lines = peer.requests();
    ASSERT_EQ(lines.size(), 2u);
    // Both items go to the same socket, so they must arrive in the order they were sent.
    EXPECT_EQ(lines[0], notification_line(item("first", sock)));
    EXPECT_EQ(lines[1], notification_line(item("second", sock)));
    EXPECT_EQ(peer.connections(), 2u);
    ASSERT_EQ(tcp.requests().size(), 1u);
    EXPECT_NE(tcp.requests()[0].find(R"("subscriber_id":"tcp")"), std::string::npos);
  });
}

TEST(PushDelivery, AStalledSubscriberHoldsUpOnlyItself) {
  TempDir dir;
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", dir.path().string()}}), [&] {
    auto stalled = FakePeer::unix_socket(dir.file("stalled.sock"), {Script::stall()});
    auto quick = FakePeer::unix_socket(dir.file("quick.sock"), {Script::sink()});
    // Lines far larger than a socket buffer: each write waits out its deadline.
    const std::string big(2 * 1024 * 1024, 'x');
    auto [tx, thread] = spawn_push_delivery();
    for (int i = 0; i < 8; ++i) {
      tx.send(item("slow", stalled.socket_path().string(), {{"select", {big}, "t", std::nullopt}}));
    }
    // Queued last on purpose: a single line of deliveries would reach it only after all the slow
    // ones.
    tx.send(item("fast", quick.socket_path().string()));
    // Behind eight stalled deliveries of two seconds each, this would take 16 s.
    EXPECT_TRUE(quick.wait_for_requests(1, std::chrono::seconds(10)));
    stalled.stop();  // the stalled writes fail and the lane drains
    { PushSender last = std::move(tx); }
    // Without the stop above, join() would have to wait while the remaining slow writes ran into
    // their deadlines.
    thread.join();
  });
}
