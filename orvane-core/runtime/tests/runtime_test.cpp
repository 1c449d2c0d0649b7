#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/connection_threads.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// ---- Runtime ----

awaitable<int> add_one_after(Task<int> t) { co_return co_await t.join() + 1; }

TEST(Runtime, SpawnJoinAndErrors) {
  Runtime rt({.worker_threads = 2});
  auto t = rt.spawn([]() -> awaitable<int> { co_return 41; }());
  EXPECT_EQ(rt.block_on(add_one_after(std::move(t))), 42);

  auto bad = rt.spawn([]() -> awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  EXPECT_THROW(bad.get(), std::runtime_error);

  auto blocking = rt.spawn_blocking([] { return std::string("from the pool"); });
  EXPECT_EQ(blocking.get(), "from the pool");
}

// A process allowed fewer processors than the machine has (taskset, a container's cpuset) gets a
// worker per processor it may use, not one per processor of the machine.
TEST(Runtime, DefaultWorkersFollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // this thread; the workers inherit it
  const std::size_t pinned = Runtime().worker_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(Runtime().worker_count(), static_cast<std::size_t>(CPU_COUNT(&all)));
}

// Jobs that wait for each other only finish if the pool starts a thread for each of them.
TEST(Runtime, BlockingPoolGrowsAndStaysOffWorkers) {
  Runtime rt({.worker_threads = 1});
  constexpr int n = 8;
  std::latch all_running(n);
  std::vector<Task<std::pair<std::thread::id, bool>>> jobs;
  for (int i = 0; i < n; ++i) {
    jobs.push_back(rt.spawn_blocking([&] {
      all_running.arrive_and_wait();
      return std::pair(std::this_thread::get_id(), detail::on_runtime_worker());
    }));
  }
  std::set<std::thread::id> threads;
  for (auto& j : jobs) {
    auto [id, on_worker] = j.get();
    threads.insert(id);
    EXPECT_FALSE(on_worker);
  }
  EXPECT_EQ(threads.size(), std::size_t(n));
}

awaitable<std::vector<std::string>> try_blocking_waits(Runtime& rt, Receiver<int>& rx) {
  std::vector<std::string> refused;
  try {
    rt.block_on([]() -> awaitable<void> { co_return; }());
  } catch (const std::logic_error&) {
    refused.push_back("block_on");
  }
  try {
    (void)rx.recv_blocking();
  } catch (const std::logic_error&) {
    refused.push_back("recv_blocking");
  }
  co_return refused;
}

TEST(Runtime, BlockingWaitsAreRefusedOnWorkers) {
  Runtime rt({.worker_threads = 1});
  auto [tx, rx] = make_unbounded_channel<int>();
  EXPECT_EQ(rt.block_on(try_blocking_waits(rt, rx)),
            (std::vector<std::string>{"block_on", "recv_blocking"}));
}

awaitable<void> hold_sender_and_wait(Receiver<int> never, UnboundedSender<int> held) {
  held.send(1);
  (void)co_await never.recv();
}

// Stopping destroys unfinished tasks: their handles report it and what they held is released.
TEST(Runtime, StopAbortsUnfinishedTasks) {
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [held_tx, held_rx] = make_unbounded_channel<int>();
  Runtime rt({.worker_threads = 2});
  auto task = rt.spawn(hold_sender_and_wait(std::move(rx), std::move(held_tx)));
  EXPECT_EQ(*held_rx.recv_blocking(), 1);  // the task is running and parked
  rt.stop();
  EXPECT_THROW(task.get(), TaskAborted);
  EXPECT_EQ(held_rx.recv_blocking().status(), RecvStatus::Closed);
  EXPECT_THROW(rt.spawn([]() -> awaitable<void> { co_return; }()), TaskAborted);
}

// ---- ConnectionThreads ----

// Each place goes to the loop with the fewest holds; a loop runs its tasks on one thread of its
// own, and the destructor ends the tasks still waiting there.
TEST(ConnectionThreads, LeastLoadedLoopsRunOnThreadsOfTheirOwn) {
  auto waiting_task_ended = std::make_shared<std::atomic<bool>>(false);
  {
    ConnectionThreads threads(3, "test-conn");
    ASSERT_EQ(threads.size(), 3u);
    std::vector<ConnectionThreads::Place> places;
    for (int i = 0; i < 3; ++i) places.push_back(threads.least_loaded());
    std::set<asio::io_context*> distinct;
    for (auto& p : places) distinct.insert(&p.context);
    EXPECT_EQ(distinct.size(), 3u);

    asio::io_context* freed = &places[1].context;
    places[1].hold.reset();
    auto again = threads.least_loaded();
    EXPECT_EQ(&again.context, freed);
    EXPECT_NE(&threads.least_loaded().context, freed);  // the hold of a dropped place is gone at once

    auto thread_of = [](asio::io_context& ctx) {
      std::promise<std::thread::id> id;
      auto got = id.get_future();
      asio::post(ctx, [&id] { id.set_value(std::this_thread::get_id()); });
      return got.get();
    };
    const auto first = thread_of(places[0].context);
    EXPECT_EQ(thread_of(places[0].context), first);
    EXPECT_NE(thread_of(places[2].context), first);
    EXPECT_NE(first, std::this_thread::get_id());

    struct Flag {
      std::shared_ptr<std::atomic<bool>> ended;
      ~Flag() { *ended = true; }
    };
    auto flag = std::make_shared<Flag>();
    flag->ended = waiting_task_ended;
    asio::co_spawn(
        places[0].context,
        [flag = std::move(flag)]() -> awaitable<void> {
          asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
          co_await forever.async_wait(asio::use_awaitable);
        },
        asio::detached);
  }
  EXPECT_TRUE(*waiting_task_ended);
}

}  // namespace
