/*
 * Tests what broadcast receivers get: only values sent after they subscribed, a count of those
 * they missed when they fell behind, and the end of the stream once the sender is gone.
 * `log_broadcast` turns a receiver's whole stream into strings, so one comparison covers values,
 * lag reports and their order.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// ---- Broadcast ----

TEST(Broadcast, SendingWithoutSubscribersFailsAndDrops) {
  BroadcastSender<int> tx(4);
  auto lost = tx.send(1);
  EXPECT_EQ(lost.status(), SendStatus::NoReceivers);
  EXPECT_EQ(lost.unsent(), 1);
  auto rx = tx.subscribe();
  auto sent = tx.send(2);
  EXPECT_TRUE(sent);
  EXPECT_EQ(sent.receivers(), 1u);
  EXPECT_EQ(*rx.try_recv(), 2);  // not 1
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
}

awaitable<std::vector<std::string>> log_broadcast(BroadcastReceiver<int> rx) {
  std::vector<std::string> seen;
  for (;;) {
    auto r = co_await rx.recv();
    switch (r.status()) {
      case RecvStatus::Value: seen.push_back(std::to_string(*r)); break;
      case RecvStatus::Lagged: seen.push_back("lagged " + std::to_string(r.lagged())); break;
      // Closed ends the log; without it the task would never finish and `get` would hang.
      default: co_return seen;
    }
  }
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItLost) {
  Runtime rt({.worker_threads = 2});
  std::optional<BroadcastSender<int>> tx(std::in_place, 4);
  auto polled = tx->subscribe();
  auto awaited = tx->subscribe();
  // Ten values go through room for four, so 0 to 5 are lost and 6 to 9 kept. Each receiver learns
  // of the 6 lost values first, then reads the rest.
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
  // Room for 1000 with only 200 sent, so no receiver can lag, however slowly it runs.
  std::optional<BroadcastSender<int>> tx(std::in_place, 1000);
  std::vector<Task<std::vector<std::string>>> tasks;
  // Subscribes here on the test thread, not inside the task, so all receivers exist before the
  // first send. With the blocking one below that makes the 4 expected by the sender.
  for (int i = 0; i < 3; ++i) tasks.push_back(rt.spawn(log_broadcast(tx->subscribe())));
  std::vector<int> blocking_seen;
  std::jthread blocking([&blocking_seen, rx = tx->subscribe()]() mutable {
    while (auto r = rx.recv_blocking()) blocking_seen.push_back(*r);
  });
  std::jthread sender([&tx] {
    for (int i = 0; i < 200; ++i) EXPECT_EQ(tx->send(i).receivers(), 4u);
    // Closes the stream, which lets the three tasks and the blocking loop end.
    tx.reset();
  });
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(std::to_string(i));
  for (auto& t : tasks) EXPECT_EQ(t.get(), expected);
  // The vector belongs to the other thread until this join.
  blocking.join();
  EXPECT_EQ(blocking_seen.size(), 200u);
}

// Borrows the receiver, so that the test can go on using it after the task has ended.
awaitable<RecvStatus> broadcast_status(BroadcastReceiver<int>& rx, std::stop_token stop) {
  co_return (co_await rx.recv(stop)).status();
}

TEST(Broadcast, CancelledReceive) {
  Runtime rt({.worker_threads = 1});
  BroadcastSender<int> tx(8);
  auto rx = tx.subscribe();
  std::stop_source stop;
  auto task = rt.spawn(broadcast_status(rx, stop.get_token()));
  // May come before or during the receive; as nothing was sent, both must give Cancelled.
  stop.request_stop();
  EXPECT_EQ(task.get(), RecvStatus::Cancelled);
  // A cancelled receive leaves the subscription intact, so a later value still arrives.
  tx.send(3);
  EXPECT_EQ(*rx.try_recv(), 3);
}

}  // namespace
