/*
 * Checks how coroutines run on a runtime hand their outcome to ordinary blocking code. One route
 * blocks the calling thread in await_on until a value, an exception or a time-out comes back; the
 * other submits under a key to a TaskRunner and polls that key until a result appears. The tests
 * also cover calls cut short, by a stopped runtime or by a frame destroyed before it started,
 * which must end in "task aborted".
 */
#include <gtest/gtest.h>

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/desktop/runtime_tasks.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// A call that ends only when its runtime goes.
awaitable<int> never() {
  // One hour is far beyond the 20 ms and 60000 ms limits used below, so this timer cannot expire
  // first and decide a test.
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await t.async_wait(boost::asio::use_awaitable);
  co_return 0;
}

TEST(AwaitOnRuntime, GivesTheValueTheErrorOrATimeOutAndRunsOnTheRuntime) {
  core::Runtime rt({1, 1, "test-await"});
  std::thread::id ran_on;
  // ran_on is written on the worker and read here only after await_on has returned the value, so
  // the reference capture stays valid.
  EXPECT_EQ(await_on<int>(rt, [&]() -> awaitable<int> {
              ran_on = std::this_thread::get_id();
              co_return 42;
            }, 10s),
            42);
  EXPECT_NE(ran_on, std::this_thread::get_id()) << "the call runs on a runtime worker";

  try {
    // The unreachable co_return makes the lambda a coroutine, so the throw happens when the body
    // runs, not when the lambda is called.
    await_on<int>(rt, []() -> awaitable<int> { throw std::invalid_argument("peer said no"); co_return 0; }, 10s);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "peer said no");
  }

  try {
    await_on<int>(rt, [] { return never(); }, 20ms);
    ADD_FAILURE() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no answer within 20 ms");
  }
  // The runtime still serves calls after one was left to its own bounds.
  EXPECT_EQ(await_on<int>(rt, []() -> awaitable<int> { co_return 7; }, 10s), 7);
}

TEST(AwaitOnRuntime, ARuntimeThatStopsEndsTheWaitWithTaskAborted) {
  auto rt = std::make_unique<core::Runtime>(core::RuntimeOptions{1, 1, "test-await"});
  TaskRunner runner;
  ASSERT_TRUE(submit_awaitable<int>(runner, *rt, "call", 60000ms, [] { return never(); }));
  while (!runner.busy("call")) std::this_thread::yield();
  rt->stop();
  std::optional<TaskResult<int>> r;
  while (!(r = runner.poll<int>("call"))) std::this_thread::yield();
  EXPECT_EQ(r->status, TaskStatus::Failed);
  EXPECT_NE(r->error.find("task aborted"), std::string::npos) << r->error;
}

// A runtime that stops before a queued call first runs destroys its frame unstarted: the waiter
// hears "task aborted" at once instead of waiting out its limit.
TEST(AwaitOnRuntime, ACallDestroyedBeforeItStartsEndsTheWaitWithTaskAborted) {
  // The test keeps its own reference, so the outcome can still be read after the guard and the
  // unstarted frame are gone.
  auto call = std::make_shared<detail::AwaitedCall<int>>();
  { auto unstarted = detail::run_awaited<int>(detail::AwaitedCallGuard<int>(call), [] { return never(); }); }
  ASSERT_TRUE(call->done);
  try {
    // Any other exception type escapes the handler and fails the test.
    std::rethrow_exception(call->error);
  } catch (const core::TaskAborted&) {
  }
}

TEST(AwaitOnRuntime, SubmittedCallsArriveThroughThePoll) {
  core::Runtime rt({1, 1, "test-await"});
  TaskRunner runner;
  auto owned = std::make_shared<std::string>("kept by the call");
  ASSERT_TRUE(submit_awaitable<std::string>(runner, rt, "call", 10000ms,
                                            [owned]() -> awaitable<std::string> { co_return *owned; }));
  // The coroutine reads owned through the lambda object, so that object must outlive the
  // coroutine's run.
  owned.reset();  // the call owns what it uses
  std::optional<TaskResult<std::string>> r;
  while (!(r = runner.poll<std::string>("call"))) std::this_thread::yield();
  ASSERT_TRUE(r->ok()) << r->error;
  EXPECT_EQ(*r->value, "kept by the call");
}

}  // namespace
}  // namespace orvane::desktop
