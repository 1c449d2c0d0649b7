// The shutdown signal: SIGINT and SIGTERM both complete every watcher. Signals are process-wide,
// so each case runs in a process of its own.

#include <gtest/gtest.h>

#include <csignal>


#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/isolated.hpp"
#include "signal.hpp"

namespace orvane::signal {
namespace {

boost::asio::awaitable<void> nothing() { co_return; }

TEST(ShutdownSignal, InterruptAndTerminateBothEndEveryWait) {
  for (int signo : {SIGINT, SIGTERM}) {
    ORVANE_EXPECT_ISOLATED(({}), [&] {
      // One worker runs the posted work in order: once `nothing` has run, both watchers have
      // started and installed their handlers.
      core::Runtime runtime(core::RuntimeOptions{1});
      auto first = runtime.spawn(shutdown_signal());
      auto second = runtime.spawn(shutdown_signal());
      runtime.block_on(nothing());
      EXPECT_FALSE(first.done());
      ::kill(::getpid(), signo);
      first.get();
      second.get();
    });
  }
}

}  // namespace
}  // namespace orvane::signal
