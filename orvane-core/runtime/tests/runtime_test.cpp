#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvane/core/runtime/channel.hpp"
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

}  // namespace
