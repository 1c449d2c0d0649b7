/*
 * Races coroutine branches through first_of and checks who won, what the winner returned and how
 * the others were stopped. Each branch may take a stop token and must end when it is triggered,
 * either because another branch finished or because an outer token fired. Branches report through
 * a local outcome struct that they capture by reference, and it is read after first_of returns.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/runtime/shutdown.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// ---- first_of ----

struct FirstOfOutcome {
  // Starts at an index no branch has, so a result that was not filled in cannot pass.
  std::size_t index = 99;
  int value = 0;
  RecvStatus loser_recv = RecvStatus::Empty;
  bool loser_slept = true;
};

awaitable<FirstOfOutcome> race(Receiver<int>& rx, bool quick_branch) {
  FirstOfOutcome out;
  auto r = co_await first_of(
      [&](std::stop_token st) -> awaitable<int> {
        auto got = co_await rx.recv(st);
        out.loser_recv = got.status();
        // A cancelled receive still has to return an int; -1 keeps it apart from the values the
        // test uses.
        co_return got ? *got : -1;
      },
      [&](std::stop_token st) -> awaitable<void> {
        out.loser_slept = co_await sleep_for(10h, st);
      },
      [quick_branch](std::stop_token st) -> awaitable<int> {
        // When quick_branch is false this branch returns 7 only after being stopped, too late to
        // win.
        if (!quick_branch) co_await sleep_for(10h, st);
        co_return 7;
      });
  out.index = r.index;
  if (r.index == 0) out.value = r.get<0>();
  if (r.index == 2) out.value = r.get<2>();
  co_return out;
}

TEST(FirstOf, FirstToFinishWinsAndTheOthersStop) {
  Runtime rt({.worker_threads = 2});
  auto [tx, rx] = make_unbounded_channel<int>();

  auto quick = rt.block_on(race(rx, true));
  EXPECT_EQ(quick.index, 2u);
  EXPECT_EQ(quick.value, 7);
  EXPECT_EQ(quick.loser_recv, RecvStatus::Cancelled);
  EXPECT_FALSE(quick.loser_slept);

  // With 11 queued ahead of the race, the receive finishes first and both ten-hour sleeps return
  // false.
  ASSERT_TRUE(tx.send(11));
  auto received = rt.block_on(race(rx, false));
  EXPECT_EQ(received.index, 0u);
  EXPECT_EQ(received.value, 11);
  EXPECT_EQ(received.loser_recv, RecvStatus::Value);
  EXPECT_FALSE(received.loser_slept);

  auto thrown = []() -> awaitable<void> {
    (void)co_await first_of(
        []() -> awaitable<int> {
          throw std::runtime_error("first");
          co_return 0;
        },
                            [](std::stop_token st) -> awaitable<bool> {
                              co_return co_await sleep_for(10h, st);
                            });
  };
  EXPECT_THROW(rt.block_on(thrown()), std::runtime_error);
}

struct StoppedOutcome {
  boost::system::error_code read_error;
  bool shutdown_seen = false;
};

// The documented way for a branch to stop an I/O object, and an outside token stopping all.
awaitable<StoppedOutcome> read_until_shutdown(ShutdownSignal& shutdown) {
  auto ex = co_await asio::this_coro::executor;
  // Nothing is written to peer and it stays open, so the read can end only by being cancelled.
  asio::local::stream_protocol::socket quiet(ex), peer(ex);
  asio::local::connect_pair(quiet, peer);
  StoppedOutcome out;
  co_await first_of(
      shutdown.stop_token(),
      [&](std::stop_token st) -> awaitable<void> {
        std::stop_callback cancel(st, [&] { quiet.cancel(); });
        // A stop that came before the callback was registered has already run cancel() with no
        // read pending, so the read must not be started.
        if (st.stop_requested()) co_return;
        char byte;
        boost::system::error_code ec;
        // redirect_error puts the failure into ec, so a cancelled read is recorded and does not
        // throw out of the branch.
        co_await quiet.async_read_some(asio::buffer(&byte, 1),
                                       asio::redirect_error(asio::use_awaitable, ec));
        out.read_error = ec;
      },
      [&](std::stop_token st) -> awaitable<void> {
        co_await shutdown.wait(st);
        out.shutdown_seen = shutdown.requested();
      });
  co_return out;
}

TEST(FirstOf, OuterTokenStopsBranchesAndTheirIo) {
  Runtime rt({.worker_threads = 2});
  ShutdownSignal shutdown;
  auto task = rt.spawn(read_until_shutdown(shutdown));
  // May come before the task has started, so both a skipped read and an aborted one are accepted
  // below.
  shutdown.request();
  auto out = task.get();
  EXPECT_TRUE(out.shutdown_seen);
  // Stopped before the read began, or the read was cancelled.
  if (out.read_error) {
    EXPECT_EQ(out.read_error, asio::error::operation_aborted);
  }
}

}  // namespace
