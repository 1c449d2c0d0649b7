/*
 * Exercises the runtime together with the primitives that tasks and threads use to wait for each
 * other: channels, broadcast, two kinds of lock, first_of and shutdown. A typical test spawns a
 * coroutine on a Runtime, acts on the other end from the test thread, then reads the task's
 * result, which also passes on exceptions and aborts. Many tests do not control whether the task
 * parks before or after the event, so their expectations hold for both orders. Locals are declared
 * so that threads and tasks end before the objects they refer to.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/runtime/shutdown.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// Lets the other ready tasks run once.
awaitable<void> yield() {
  // post does not resume the coroutine inline, so the rest of it goes back through the executor's
  // queue.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// ---- Runtime ----

awaitable<int> add_one_after(Task<int> t) { co_return co_await t.join() + 1; }

TEST(Runtime, SpawnJoinAndErrors) {
  Runtime rt({.worker_threads = 2});
  auto t = rt.spawn([]() -> awaitable<int> { co_return 41; }());
  // The task moves into a second coroutine that awaits it with join, so 41 comes back through
  // block_on as 42.
  EXPECT_EQ(rt.block_on(add_one_after(std::move(t))), 42);

  // The unreachable co_return is what makes this lambda a coroutine. Without it the throw would
  // happen at the call, before spawn, and not inside the task.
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
      // Each job keeps its thread here until the eighth arrives, so no thread can serve two jobs
      // and the eight ids must differ.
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

// Runs on a worker and records each call that throws logic_error, so a block_on that wrongly went
// through would show as a missing name.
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
  // tx stays alive and sends nothing, so recv_blocking finds an open, empty channel and would
  // really have to wait.
  auto [tx, rx] = make_unbounded_channel<int>();
  EXPECT_EQ(rt.block_on(try_blocking_waits(rt, rx)),
            (std::vector<std::string>{"block_on", "recv_blocking"}));
}

// Both channel ends are parameters and so live in the coroutine frame. They are released only when
// the frame is destroyed, because the receive below gets neither a value nor a close while the
// test keeps the other sender.
awaitable<void> hold_sender_and_wait(Receiver<int> never, UnboundedSender<int> held) {
  held.send(1);
  (void)co_await never.recv();
}

// Stopping destroys unfinished tasks: their handles report it and what they held is released.
TEST(Runtime, StopAbortsUnfinishedTasks) {
  // The channels come before the runtime, so they are destroyed after it and its tasks.
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [held_tx, held_rx] = make_unbounded_channel<int>();
  Runtime rt({.worker_threads = 2});
  auto task = rt.spawn(hold_sender_and_wait(std::move(rx), std::move(held_tx)));
  EXPECT_EQ(*held_rx.recv_blocking(), 1);  // the task is running and parked
  rt.stop();
  EXPECT_THROW(task.get(), TaskAborted);
  // The only sender was in the aborted task, so Closed here proves that stop() destroyed its
  // frame.
  EXPECT_EQ(held_rx.recv_blocking().status(), RecvStatus::Closed);
  // After stop() the spawn itself throws; no handle is returned to ask later.
  EXPECT_THROW(rt.spawn([]() -> awaitable<void> { co_return; }()), TaskAborted);
}

// ---- Channel ----

struct Item {
  int producer;
  int seq;
};

// Takes the receiver by value, which keeps it alive for the whole task, and returns only once a
// receive brings no value.
awaitable<std::vector<Item>> drain(Receiver<Item> rx) {
  std::vector<Item> got;
  for (;;) {
    auto r = co_await rx.recv();
    if (!r) {
      EXPECT_EQ(r.status(), RecvStatus::Closed);
      co_return got;
    }
    got.push_back(*r);
  }
}

TEST(Channel, ManyProducersKeepOrderAndEndWithClosed) {
  Runtime rt({.worker_threads = 2});
  // Four slots serve 2000 values, so producers can find the queue full and have to wait inside
  // send_blocking.
  auto [tx, rx] = make_channel<Item>(4);
  auto consumer = rt.spawn(drain(std::move(rx)));
  constexpr int producers = 4, per_producer = 500;
  {
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([p, tx = tx] () mutable {
        for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(tx.send_blocking(Item{p, i}));
      });
    }
    // Leaves scope before the jthreads are joined. With a sender still in tx the consumer would
    // wait for more values and get() below would not return.
    auto gone = std::move(tx);  // the last sender ends with the threads
  }
  auto got = consumer.get();
  ASSERT_EQ(got.size(), std::size_t(producers * per_producer));
  std::vector<int> next(producers, 0);
  // Order is checked for each producer alone: next[p] holds the number due from p, and values of
  // different producers may mix freely.
  for (const auto& it : got) EXPECT_EQ(it.seq, next[it.producer]++);
}

TEST(Channel, BoundedTrySendAndReceiverClose) {
  auto [tx, rx] = make_channel<std::string>(2);
  EXPECT_TRUE(tx.try_send("a"));
  EXPECT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  EXPECT_EQ(full.status(), SendStatus::Full);
  EXPECT_EQ(full.unsent(), "c");
  // Frees one of the two slots, so "c", refused a moment ago, now fits behind "b".
  EXPECT_EQ(*rx.try_recv(), "a");
  EXPECT_TRUE(tx.try_send("c"));

  rx.close();  // queued values stay receivable
  auto refused = tx.try_send("d");
  EXPECT_EQ(refused.status(), SendStatus::Closed);
  EXPECT_EQ(refused.unsent(), "d");
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(*rx.try_recv(), "b");
  EXPECT_EQ(*rx.try_recv(), "c");
  // The queue is drained and the receiver closed, so the status is Closed where an open channel
  // would say Empty.
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Closed);
  EXPECT_THROW(make_channel<int>(0), std::invalid_argument);
}

// A sender blocked on a full channel goes on when a slot frees, and gets its value back when
// the receiver goes away, whichever happens first relative to its call.
TEST(Channel, BlockedSenderWakesOnRoomOrClose) {
  {
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("first"));
    // The thread is declared after the channel and so joined before either end is destroyed. Its
    // send needs the first receive below to make room.
    std::jthread t([tx = tx]() mutable { EXPECT_TRUE(tx.send_blocking("second")); });
    EXPECT_EQ(*rx.recv_blocking(), "first");
    EXPECT_EQ(*rx.recv_blocking(), "second");
  }
  {
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("first"));
    std::string returned;
    std::jthread t([&returned, tx = tx]() mutable {
      auto r = tx.send_blocking("second");
      EXPECT_EQ(r.status(), SendStatus::Closed);
      // value_or turns a missing value into an empty string, which then fails the comparison with
      // "second".
      returned = r.unsent().value_or("");
    });
    { auto gone = std::move(rx); }
    // returned is written by the thread, so it may be read only after the join.
    t.join();
    EXPECT_EQ(returned, "second");
  }
}

// Borrows the receiver, so the test can go on using it after the receive was cancelled.
awaitable<RecvStatus> recv_status(Receiver<int>& rx, std::stop_token stop) {
  co_return (co_await rx.recv(stop)).status();
}

TEST(Channel, CancelledReceiveLosesNothing) {
  Runtime rt({.worker_threads = 2});
  auto [tx, rx] = make_unbounded_channel<int>();
  std::stop_source stop;
  auto waiting = rt.spawn(recv_status(rx, stop.get_token()));
  stop.request_stop();
  EXPECT_EQ(waiting.get(), RecvStatus::Cancelled);
  // Sent after the cancelled wait has ended: the value must stay queued and not go to the
  // abandoned receive.
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(*rx.try_recv(), 5);

  // The first source stays stopped for good, so reusing its token would cancel this receive too.
  std::stop_source second;
  auto again = rt.spawn(recv_status(rx, second.get_token()));
  ASSERT_TRUE(tx.send(6));  // before or after it parks: received either way
  EXPECT_EQ(again.get(), RecvStatus::Value);
}

// ---- Broadcast ----

TEST(Broadcast, SendingWithoutSubscribersFailsAndDrops) {
  BroadcastSender<int> tx(4);
  auto lost = tx.send(1);
  EXPECT_EQ(lost.status(), SendStatus::NoReceivers);
  EXPECT_EQ(lost.unsent(), 1);
  // A subscription starts with the next send, so the refused 1 is not replayed to it.
  auto rx = tx.subscribe();
  auto sent = tx.send(2);
  EXPECT_TRUE(sent);
  EXPECT_EQ(sent.receivers(), 1u);
  EXPECT_EQ(*rx.try_recv(), 2);  // not 1
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
}

// Lagging is logged as an entry and the loop goes on, since values still follow it. A status other
// than Value or Lagged ends the log.
awaitable<std::vector<std::string>> log_broadcast(BroadcastReceiver<int> rx) {
  std::vector<std::string> seen;
  for (;;) {
    auto r = co_await rx.recv();
    switch (r.status()) {
      case RecvStatus::Value: seen.push_back(std::to_string(*r)); break;
      case RecvStatus::Lagged: seen.push_back("lagged " + std::to_string(r.lagged())); break;
      default: co_return seen;
    }
  }
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItLost) {
  Runtime rt({.worker_threads = 2});
  // Held in an optional so that the test can destroy the only sender partway through.
  std::optional<BroadcastSender<int>> tx(std::in_place, 4);
  auto polled = tx->subscribe();
  auto awaited = tx->subscribe();
  // Ten sends into a buffer of four overwrite 0 to 5, so each receiver has lost six values and
  // still finds 6 to 9. The sends succeed all the same: a slow receiver does not hold up the
  // sender.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tx->send(i).receivers(), 2u);

  EXPECT_EQ(polled.try_recv().lagged(), 6u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(*polled.try_recv(), i);
  EXPECT_EQ(polled.try_recv().status(), RecvStatus::Empty);

  auto task = rt.spawn(log_broadcast(std::move(awaited)));
  tx.reset();  // kept values are still delivered, then Closed
  EXPECT_EQ(task.get(), (std::vector<std::string>{"lagged 6", "6", "7", "8", "9"}));
  EXPECT_EQ(polled.recv_blocking().status(), RecvStatus::Closed);
}

TEST(Broadcast, EveryReceiverSeesEveryValue) {
  Runtime rt({.worker_threads = 3});
  // The capacity is above the 200 values sent, so no receiver can lag however the threads are
  // scheduled.
  std::optional<BroadcastSender<int>> tx(std::in_place, 1000);
  std::vector<Task<std::vector<std::string>>> tasks;
  // subscribe() runs here, on the test thread and before the sender starts, so a task that begins
  // late still gets value 0.
  for (int i = 0; i < 3; ++i) tasks.push_back(rt.spawn(log_broadcast(tx->subscribe())));
  std::vector<int> blocking_seen;
  // The loop stops at the first result without a value. A lag would end it early too, and the size
  // check would catch that.
  std::jthread blocking([&blocking_seen, rx = tx->subscribe()]() mutable {
    while (auto r = rx.recv_blocking()) blocking_seen.push_back(*r);
  });
  std::jthread sender([&tx] {
    // Four receivers are the three tasks and the blocking thread. They stay subscribed until the
    // channel closes, so the count holds for each send.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(tx->send(i).receivers(), 4u);
    // Destroying the sender on this thread is what ends the four receive loops; the test thread
    // leaves tx alone once this thread runs.
    tx.reset();
  });
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(std::to_string(i));
  for (auto& t : tasks) EXPECT_EQ(t.get(), expected);
  blocking.join();
  EXPECT_EQ(blocking_seen.size(), 200u);
}

awaitable<RecvStatus> broadcast_status(BroadcastReceiver<int>& rx, std::stop_token stop) {
  co_return (co_await rx.recv(stop)).status();
}

TEST(Broadcast, CancelledReceive) {
  Runtime rt({.worker_threads = 1});
  BroadcastSender<int> tx(8);
  auto rx = tx.subscribe();
  std::stop_source stop;
  auto task = rt.spawn(broadcast_status(rx, stop.get_token()));
  stop.request_stop();
  EXPECT_EQ(task.get(), RecvStatus::Cancelled);
  // The receiver remains subscribed after its cancelled wait, so it gets this value.
  tx.send(3);
  EXPECT_EQ(*rx.try_recv(), 3);
}

// ---- AsyncRwLock ----

TEST(AsyncRwLock, SharedReadersExclusiveWriter) {
  AsyncRwLock<int> lock(0);
  {
    auto r1 = lock.read_blocking();
    // Two readers hold the lock together, and while they do a writer is turned away.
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
  // The write guard went with its scope, so this read succeeds. One dereference reaches the guard,
  // the other the value.
  EXPECT_EQ(**lock.try_read(), 5);
}

// The guard lives to the end of the coroutine, so the entry is logged while the lock is held.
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
  // The optional lets the guard be dropped at a chosen point before the coroutine ends.
  std::optional<AsyncRwLock<int>::ReadGuard> first(co_await lock.read());
  auto writer = rt.spawn(write_then_log(lock, log));
  // Once the writer is queued, a reader may no longer join the current ones.
  int yields = 0;
  // Each successful probe is a temporary guard released at once, so it does not block the writer.
  // The limit of 1000 makes a lock that keeps admitting readers fail the test and not loop
  // forever.
  for (; yields < 1000 && lock.try_read(); ++yields) co_await yield();
  EXPECT_LT(yields, 1000) << "a queued writer did not hold back new readers";
  auto reader = rt.spawn(read_then_log(lock, log));
  // Gives the late reader turns to run. If the lock let it in now, its entry would come before
  // "first reader done".
  for (int i = 0; i < 10; ++i) co_await yield();
  log.push_back("first reader done");
  // Must come before the joins: the writer needs this guard gone, and waiting for it while holding
  // the guard would never end.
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

// Holds a == b whenever no writer is inside the lock; the hammer tasks rely on that to spot a
// half-done write.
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
      // Suspends with the write lock held and a one ahead of b, which is the state a reader must
      // not get to see.
      co_await yield();
      ++w->b;
    } else {
      auto r = co_await lock.read();
      if (r->a != r->b) ++torn;
      // Keeps the read guard across a suspension, so that writers meet readers that are still
      // inside.
      co_await yield();
    }
  }
  co_return torn;
}

TEST(AsyncRwLock, ConcurrentTasksNeverSeeHalfWrites) {
  Runtime rt({.worker_threads = 4});
  AsyncRwLock<Pair> lock;
  std::vector<Task<long>> tasks;
  // Even i are writers, so there are eight writers and eight readers. With 200 rounds each, both
  // fields must end at 1600, and a lost increment would show as a smaller sum.
  for (int i = 0; i < 16; ++i) tasks.push_back(rt.spawn(hammer(lock, i % 2 == 0, 200)));
  for (auto& t : tasks) EXPECT_EQ(t.get(), 0);
  auto r = lock.read_blocking();
  EXPECT_EQ(r->a, 8 * 200);
  EXPECT_EQ(r->b, 8 * 200);
}

// ---- Guarded ----

TEST(Guarded, WriterUnwindingPoisonsTheLock) {
  Guarded<std::vector<int>> g;
  {
    auto w = g.write();
    ASSERT_FALSE(w.poisoned());
    w->push_back(1);
  }
  try {  // an exception caught inside the writer's scope leaves the lock sound
    auto w = g.write().value();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  } catch (...) {
  }
  EXPECT_FALSE(g.is_poisoned());
  try {  // a reader failing changes nothing either
    auto r = g.read().value();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());

  // The guard is destroyed while the exception unwinds its scope, and that poisons the lock. The
  // push_back is not rolled back, so the data is {1, 2} afterwards.
  EXPECT_THROW(
      {
        auto w = g.write().value();
        w->push_back(2);
        throw std::runtime_error("midway");
      },
      std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());

  {
    // The block releases the read lock before g.write() below, which would otherwise wait for this
    // same thread.
    auto r = g.read();
    EXPECT_TRUE(r.poisoned());
    EXPECT_THROW(r.value(), PoisonError);
    // value() refuses a poisoned lock by throwing, while into_inner() hands out the guard
    // regardless, for a caller that wants the data as it is.
    auto data = std::move(r).into_inner();
    EXPECT_EQ(*data, (std::vector<int>{1, 2}));
  }
  // Taking the lock again does not lift the poisoning; clear_poison() does.
  EXPECT_TRUE(g.write().poisoned());
  g.clear_poison();
  EXPECT_FALSE(g.read().poisoned());
}

// ---- first_of ----

struct FirstOfOutcome {
  // The starting values are ones the test does not expect: 99 is no branch index, and the loser
  // fields must be overwritten by their branches.
  std::size_t index = 99;
  int value = 0;
  RecvStatus loser_recv = RecvStatus::Empty;
  bool loser_slept = true;
};

// Races a receive, a ten-hour sleep and a branch that either returns 7 at once or sleeps as well.
// The branches write into out by reference, and the test reads the losers' fields afterwards, so
// it relies on first_of letting the losers finish before it returns.
awaitable<FirstOfOutcome> race(Receiver<int>& rx, bool quick_branch) {
  FirstOfOutcome out;
  auto r = co_await first_of(
      [&](std::stop_token st) -> awaitable<int> {
        auto got = co_await rx.recv(st);
        out.loser_recv = got.status();
        co_return got ? *got : -1;
      },
      [&](std::stop_token st) -> awaitable<void> {
        out.loser_slept = co_await sleep_for(10h, st);
      },
      [quick_branch](std::stop_token st) -> awaitable<int> {
        if (!quick_branch) co_await sleep_for(10h, st);
        co_return 7;
      });
  out.index = r.index;
  // Only the winner's result is read; branch 1 returns void and has none.
  if (r.index == 0) out.value = r.get<0>();
  if (r.index == 2) out.value = r.get<2>();
  co_return out;
}

TEST(FirstOf, FirstToFinishWinsAndTheOthersStop) {
  Runtime rt({.worker_threads = 2});
  auto [tx, rx] = make_unbounded_channel<int>();

  // Nothing is queued, so only branch 2 can finish by itself. The receive then ends as Cancelled
  // and the sleep returns false.
  auto quick = rt.block_on(race(rx, true));
  EXPECT_EQ(quick.index, 2u);
  EXPECT_EQ(quick.value, 7);
  EXPECT_EQ(quick.loser_recv, RecvStatus::Cancelled);
  EXPECT_FALSE(quick.loser_slept);

  // Queued before the race, so branch 0 wins with 11 and both sleeps are cut short.
  ASSERT_TRUE(tx.send(11));
  auto received = rt.block_on(race(rx, false));
  EXPECT_EQ(received.index, 0u);
  EXPECT_EQ(received.value, 11);
  EXPECT_EQ(received.loser_recv, RecvStatus::Value);
  EXPECT_FALSE(received.loser_slept);

  // A branch that throws also ends the race: its exception leaves first_of, and the sleeping
  // branch is stopped, not waited out for ten hours.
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
  // Stays without an error if the branch was stopped before it began to read.
  boost::system::error_code read_error;
  bool shutdown_seen = false;
};

// The documented way for a branch to stop an I/O object, and an outside token stopping all.
awaitable<StoppedOutcome> read_until_shutdown(ShutdownSignal& shutdown) {
  auto ex = co_await asio::this_coro::executor;
  // peer stays open and silent, so the read on quiet gets neither data nor end of file and can end
  // only through cancel().
  asio::local::stream_protocol::socket quiet(ex), peer(ex);
  asio::local::connect_pair(quiet, peer);
  StoppedOutcome out;
  co_await first_of(
      shutdown.stop_token(),
      [&](std::stop_token st) -> awaitable<void> {
        std::stop_callback cancel(st, [&] { quiet.cancel(); });
        // If the stop came first, the callback already ran in its constructor, when there was no
        // read to cancel. Without this check the read would start with nothing left to end it.
        if (st.stop_requested()) co_return;
        char byte;
        boost::system::error_code ec;
        co_await quiet.async_read_some(asio::buffer(&byte, 1),
                                       asio::redirect_error(asio::use_awaitable, ec));
        out.read_error = ec;
      },
      [&](std::stop_token st) -> awaitable<void> {
        // Here st is stopped only as a result of the shutdown request, so requested() is true
        // whichever of the two ends the wait.
        co_await shutdown.wait(st);
        out.shutdown_seen = shutdown.requested();
      });
  co_return out;
}

TEST(FirstOf, OuterTokenStopsBranchesAndTheirIo) {
  Runtime rt({.worker_threads = 2});
  ShutdownSignal shutdown;
  auto task = rt.spawn(read_until_shutdown(shutdown));
  shutdown.request();
  auto out = task.get();
  EXPECT_TRUE(out.shutdown_seen);
  // Stopped before the read began, or the read was cancelled.
  if (out.read_error) {
    EXPECT_EQ(out.read_error, asio::error::operation_aborted);
  }
}

// ---- Shutdown ----

awaitable<bool> await_shutdown(ShutdownSignal s) {
  // s is a copy, so this wakes only because copies share one shutdown state.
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
  // The second request checks that repeating it does no harm.
  s.request();
  s.request();
  EXPECT_TRUE(task.get());
  // thread_saw is a plain bool written by the waiter, so the join has to come before it is read.
  waiter.join();
  EXPECT_TRUE(thread_saw);
  EXPECT_TRUE(s.stop_token().stop_requested());
}

class ShutdownSignals : public testing::TestWithParam<int> {};

TEST_P(ShutdownSignals, StartGracefulShutdown) {
  // This style starts the test binary afresh for the child process, which matters when the
  // statement creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int sig = GetParam();
  // The child raises the signal, so the test process is not hit. The ShutdownSignal must exist
  // before the raise, or the default action would kill the child. _Exit reports the result as an
  // exit code without running destructors.
  EXPECT_EXIT(
      {
        Runtime rt({.worker_threads = 1});
        ShutdownSignal s(rt.executor());
        std::raise(sig);
        s.wait_blocking();
        std::_Exit(s.requested() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, ShutdownSignals, testing::Values(SIGINT, SIGTERM));

// Writing to a pipe nobody reads kills the process unless SIGPIPE is ignored.
TEST(Shutdown, SigpipeIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // True only if the write came back with EPIPE. With SIGPIPE at its default action write() does
  // not return at all, and exit code 2 marks a pipe that could not be made.
  auto write_to_closed_pipe = [] {
    int fds[2];
    if (pipe(fds) != 0) std::_Exit(2);
    close(fds[0]);
    return write(fds[1], "x", 1) == -1 && errno == EPIPE;
  };
  // The control case: without ignore_sigpipe() the same write kills the child.
  EXPECT_EXIT(std::_Exit(write_to_closed_pipe() ? 0 : 1), testing::KilledBySignal(SIGPIPE), "");
  // The setting changes only in the child, and the second call checks that repeating it is
  // harmless.
  EXPECT_EXIT(
      {
        ignore_sigpipe();
        ignore_sigpipe();
        std::_Exit(write_to_closed_pipe() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
