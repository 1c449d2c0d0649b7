#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "orvane/server/loop_spin.hpp"

namespace orvane::server {
namespace {

// A loop with no work left but its spin: run() returns only once the spin has ended by itself,
// and other work queued meanwhile still runs; a second kick starts it again.
TEST(LoopSpin, PollsAfterAnAnswerThenLetsTheLoopSleep) {
  boost::asio::io_context ctx{1};
  auto& spin = boost::asio::use_service<LoopSpin>(ctx);
  EXPECT_EQ(LoopSpin::of(ctx.get_executor()), &spin);
  for (int round = 0; round < 2; ++round) {
    bool ran = false;
    bool timer_fired = false;
    boost::asio::steady_timer timer(ctx, std::chrono::milliseconds(1));
    boost::asio::post(ctx, [&] {
      spin.kick();
      EXPECT_TRUE(spin.spinning());
      boost::asio::post(ctx, [&] { ran = true; });
      timer.async_wait([&](const boost::system::error_code& ec) { timer_fired = !ec; });
    });
    ctx.run();
    ctx.restart();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(timer_fired);
    EXPECT_FALSE(spin.spinning());
  }
}

TEST(LoopSpin, OnlyLoopsThatHaveOneSpin) {
  boost::asio::io_context plain;
  EXPECT_EQ(LoopSpin::of(plain.get_executor()), nullptr);
  EXPECT_EQ(LoopSpin::of(boost::asio::any_io_executor()), nullptr);
}

}  // namespace
}  // namespace orvane::server
