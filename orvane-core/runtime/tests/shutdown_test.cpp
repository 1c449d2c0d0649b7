/*
 * Checks that a shutdown request, made by a call or by SIGINT or SIGTERM, releases a waiting
 * coroutine and a blocked thread. It also checks that a write to a broken pipe can return an error
 * instead of killing the process. Signal cases run in death-test children, so the runner's own
 * signal handling stays untouched.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/runtime/shutdown.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// ---- Shutdown ----

awaitable<bool> await_shutdown(ShutdownSignal s) {
  co_await s.wait();
  co_return s.requested();
}

TEST(Shutdown, RequestWakesEveryWaiter) {
  Runtime rt({.worker_threads = 1});
  ShutdownSignal s;
  EXPECT_FALSE(s.requested());
  auto task = rt.spawn(await_shutdown(s));
  bool thread_saw = false;
  std::jthread waiter([&] {
    s.wait_blocking();
    thread_saw = s.requested();
  });
  // Either waiter may not have started waiting yet, so a request must also satisfy later waits;
  // the repeat must change nothing.
  s.request();
  s.request();
  EXPECT_TRUE(task.get());
  // Joining first makes the plain bool safe to read here.
  waiter.join();
  EXPECT_TRUE(thread_saw);
  EXPECT_TRUE(s.stop_token().stop_requested());
}

class ShutdownSignals : public testing::TestWithParam<int> {};

TEST_P(ShutdownSignals, StartGracefulShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int sig = GetParam();
  // The signal object must exist before the raise, or the default action would end the child.
  EXPECT_EXIT(
      {
        Runtime rt({.worker_threads = 1});
        ShutdownSignal s(rt.executor());
        std::raise(sig);
        s.wait_blocking();
        // The signal that came is told apart, so that the log can name it.
        std::_Exit(s.requested() && s.signal_number() == sig ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, ShutdownSignals, testing::Values(SIGINT, SIGTERM));

// Writing to a pipe nobody reads kills the process unless SIGPIPE is ignored.
TEST(Shutdown, SigpipeIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto write_to_closed_pipe = [] {
    int fds[2];
    // Code 2 matches neither expectation below, so a failed setup cannot pass.
    if (pipe(fds) != 0) std::_Exit(2);
    close(fds[0]);
    return write(fds[1], "x", 1) == -1 && errno == EPIPE;
  };
  EXPECT_EXIT(std::_Exit(write_to_closed_pipe() ? 0 : 1), testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(
      {
        ignore_sigpipe();
        ignore_sigpipe();
        std::_Exit(write_to_closed_pipe() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
