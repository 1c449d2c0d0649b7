#include <utility>

#include "orvane/ipc/exchange.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "orvane/testing/background_process.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::ipc;
using namespace std::chrono_literals;
using orvane::core::TransportEndpoint;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;

// Another task closes the stream while its read step waits, a new socket takes over the
// descriptor's number, and the executor stays busy past the step's limit: the step running out
// then must leave the new socket alone.
TEST(Exchange, StepRunningOutSparesTheSocketThatTookOverItsDescriptor) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::silence()});
  int pair[2] = {-1, -1};
  bool took_over = false;
  short seen = 0;
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_within(TransportEndpoint::uds(peer.socket_path()), 5s);
    const int fd = stream.native_handle();
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          // Once the peer holds its end, no other thread of this process opens a descriptor.
          if (!peer.wait_for_requests(1)) co_return;
          stream.close();
          if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) co_return;
          took_over = pair[0] == fd;
          // The other end sees the end of the stream if the new socket is shut down.
          pollfd p{pair[1], POLLIN, 0};
          ::poll(&p, 1, 1000);
          seen = p.revents;
        },
        asio::detached);
    try {
      co_await write_then_read(stream, "{}\n", ExchangeLimits::all(100ms), ReplyForm::Line);
    } catch (const ExchangeError&) {
    }
  });
  ASSERT_TRUE(took_over) << "the new socket did not get the closed descriptor's number";
  EXPECT_EQ(seen, 0) << "the new socket was shut down";
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(Exchange, ConnectToAFullListenerQueueEndsAtItsLimit) {
  TempDir dir;
  const auto path = dir.file("busy.sock");
  orvane::testing::FullUnixListener listener(path);
  // The run ends only when nothing is left trying in the background.
  const auto e = orvane::testing::catch_error<ExchangeError>(
      [&] { run_async(exchange_line(TransportEndpoint::uds(path), "{}\n", ExchangeLimits::all(100ms))); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->stage(), ExchangeError::Stage::Connect);
  EXPECT_EQ(e->cause(), ExchangeError::Cause::Timeout);
  EXPECT_STREQ(e->what(), "connect timed out after 100ms");
}

}  // namespace
