/*
 * Tests the reader-writer lock for its sharing rules, its queue order and its exclusion under
 * load. The first test uses only the blocking and try forms on one thread. The others run
 * coroutines on a Runtime, where `yield` sends a task to the back of the ready queue so that the
 * others can reach the lock while it is held.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// Lets the other ready tasks run once.
awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// ---- AsyncRwLock ----

TEST(AsyncRwLock, SharedReadersExclusiveWriter) {
  AsyncRwLock<int> lock(0);
  {
    // Two readers hold the lock together, which is enough to refuse a writer; both guards end with
    // the block, so the writer below gets in.
    auto r1 = lock.read_blocking();
    auto r2 = lock.try_read();
    EXPECT_TRUE(r2);
    EXPECT_FALSE(lock.try_write());
  }
  {
    auto w = lock.try_write();
    ASSERT_TRUE(w);
    **w = 5;
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
  }
  EXPECT_EQ(**lock.try_read(), 5);
}

awaitable<void> write_then_log(AsyncRwLock<int>& lock, std::vector<std::string>& log) {
  auto w = co_await lock.write();
  log.push_back("writer");
}

awaitable<void> read_then_log(AsyncRwLock<int>& lock, std::vector<std::string>& log) {
  auto r = co_await lock.read();
  log.push_back("late reader");
}

// One worker, so the log needs no lock and the order is the lock's doing.
awaitable<std::vector<std::string>> fairness_scenario(Runtime& rt, AsyncRwLock<int>& lock) {
  std::vector<std::string> log;
  // Optional, so that the guard can be released in mid-function by `reset`.
  std::optional<AsyncRwLock<int>::ReadGuard> first(co_await lock.read());
  auto writer = rt.spawn(write_then_log(lock, log));
  // Once the writer is queued, a reader may no longer join the current ones.
  int yields = 0;
  // A successful `try_read` gives its guard back before the yield, so it does not delay the
  // writer. The bound turns a missing queue rule into a failed check instead of an endless loop.
  for (; yields < 1000 && lock.try_read(); ++yields) co_await yield();
  EXPECT_LT(yields, 1000) << "a queued writer did not hold back new readers";
  auto reader = rt.spawn(read_then_log(lock, log));
  // Gives the late reader time to queue behind the writer before the first reader lets go.
  for (int i = 0; i < 10; ++i) co_await yield();
  log.push_back("first reader done");
  first.reset();
  co_await writer.join();
  co_await reader.join();
  co_return log;
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  Runtime rt({.worker_threads = 1});
  AsyncRwLock<int> lock(0);
  EXPECT_EQ(rt.block_on(fairness_scenario(rt, lock)),
            (std::vector<std::string>{"first reader done", "writer", "late reader"}));
}

// Both numbers are equal whenever no writer is between its two steps, which is what readers check.
struct Pair {
  long a = 0;
  long b = 0;
};

// Writers change the pair in two steps with a suspension between them; readers must never see
// the halfway state.
awaitable<long> hammer(AsyncRwLock<Pair>& lock, bool writer, int rounds) {
  long torn = 0;
  for (int i = 0; i < rounds; ++i) {
    if (writer) {
      auto w = co_await lock.write();
      ++w->a;
      co_await yield();
      ++w->b;
    } else {
      auto r = co_await lock.read();
      if (r->a != r->b) ++torn;
      co_await yield();
    }
  }
  co_return torn;
}

TEST(AsyncRwLock, ConcurrentTasksNeverSeeHalfWrites) {
  Runtime rt({.worker_threads = 4});
  AsyncRwLock<Pair> lock;
  std::vector<Task<long>> tasks;
  // Even indexes write, so 8 of the 16 tasks add 1 to each number 200 times, giving the 1600
  // checked below. A lost update would show there, a torn read in the tasks' results.
  for (int i = 0; i < 16; ++i) tasks.push_back(rt.spawn(hammer(lock, i % 2 == 0, 200)));
  for (auto& t : tasks) EXPECT_EQ(t.get(), 0);
  auto r = lock.read_blocking();
  EXPECT_EQ(r->a, 8 * 200);
  EXPECT_EQ(r->b, 8 * 200);
}

}  // namespace
