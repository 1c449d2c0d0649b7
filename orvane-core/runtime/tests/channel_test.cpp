/*
 * Drives both ends of the channels: values go in from threads or the test body and come out
 * through try, blocking or awaited receives. Each result carries a status, and a refused send also
 * carries the value that did not get in, so the assertions check both. Destroying the last sender
 * or the receiver closes a channel, so scopes and moves in these tests decide when a wait ends.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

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

// ---- Channel ----

struct Item {
  int producer;
  int seq;
};

// Owns the receiver in its coroutine frame, so the channel stays open to senders until this loop
// meets a result without a value.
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
    // Declared after the threads, so it is destroyed before their destructors join them. If tx
    // lived on, drain would not see Closed and consumer.get() would hang.
    auto gone = std::move(tx);  // the last sender ends with the threads
  }
  auto got = consumer.get();
  ASSERT_EQ(got.size(), std::size_t(producers * per_producer));
  std::vector<int> next(producers, 0);
  // next[p] is the sequence number due from producer p, so (0,0), (1,0), (0,1) passes while (0,1)
  // ahead of (0,0) fails.
  for (const auto& it : got) EXPECT_EQ(it.seq, next[it.producer]++);
}

TEST(Channel, BoundedTrySendAndReceiverClose) {
  auto [tx, rx] = make_channel<std::string>(2);
  EXPECT_TRUE(tx.try_send("a"));
  EXPECT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  EXPECT_EQ(full.status(), SendStatus::Full);
  EXPECT_EQ(full.unsent(), "c");
  // Taking one value frees one of the two slots, which is why the second attempt at "c" succeeds.
  EXPECT_EQ(*rx.try_recv(), "a");
  EXPECT_TRUE(tx.try_send("c"));

  rx.close();  // queued values stay receivable
  auto refused = tx.try_send("d");
  EXPECT_EQ(refused.status(), SendStatus::Closed);
  EXPECT_EQ(refused.unsent(), "d");
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(*rx.try_recv(), "b");
  EXPECT_EQ(*rx.try_recv(), "c");
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Closed);
  EXPECT_THROW(make_channel<int>(0), std::invalid_argument);
}

// Producers never wait: the oldest value makes room, the count of losses is kept.
TEST(Channel, DropOldestKeepsTheNewestValues) {
  Runtime rt({.worker_threads = 2});
  auto [tx, rx] = make_drop_oldest_channel<Item>(3);
  // Ten sends into three slots push out 0 to 6, seven losses, and leave 7, 8 and 9.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(tx.send(Item{0, i}));
  EXPECT_EQ(tx.dropped(), 7u);
  for (int seq : {7, 8, 9}) EXPECT_EQ(rx.try_recv()->seq, seq);
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);

  // A receiver waiting on the empty queue wakes with the next value.
  auto waiting = rt.spawn([](Receiver<Item>& r) -> awaitable<int> { co_return (co_await r.recv())->seq; }(rx));
  // The queue is empty here, so whether this lands before or after the task parks, nothing is
  // pushed out and the count stays at 7.
  EXPECT_TRUE(tx.send(Item{0, 10}));
  EXPECT_EQ(waiting.get(), 10);
  EXPECT_EQ(tx.dropped(), 7u);

  { auto gone = std::move(rx); }
  auto refused = tx.send(Item{0, 99});
  EXPECT_EQ(refused.status(), SendStatus::Closed);
  EXPECT_EQ(refused.unsent()->seq, 99);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_THROW(make_drop_oldest_channel<int>(0), std::invalid_argument);
}

// A sender blocked on a full channel goes on when a slot frees, and gets its value back when
// the receiver goes away, whichever happens first relative to its call.
TEST(Channel, BlockedSenderWakesOnRoomOrClose) {
  {
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("first"));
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
      returned = r.unsent().value_or("");
    });
    { auto gone = std::move(rx); }
    // The thread writes returned, so it must have ended before the comparison.
    t.join();
    EXPECT_EQ(returned, "second");
  }
}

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
  // The cancelled wait must not swallow this value, so try_recv still finds it in the queue.
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(*rx.try_recv(), 5);

  // A stop request cannot be taken back, so the second receive needs a source of its own.
  std::stop_source second;
  auto again = rt.spawn(recv_status(rx, second.get_token()));
  ASSERT_TRUE(tx.send(6));  // before or after it parks: received either way
  EXPECT_EQ(again.get(), RecvStatus::Value);
}

}  // namespace
