#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stop_token>
#include <vector>

#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/runtime/shutdown.hpp"

// Tasks on several workers park and are woken from other workers at once, over and over: a
// wait that touches its task's frame after another thread can resume that task shows up here,
// most plainly in the sanitizer builds of this file. Every verdict is checked on the test's own
// thread; a lost wake-up hangs the test.

namespace {
namespace wait_stress {  // its helpers' names are common ones; the unity batches keep them apart

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

class WaitStress : public testing::TestWithParam<std::size_t> {
 protected:
  std::size_t workers() const { return GetParam(); }

  Runtime rt{{.worker_threads = GetParam()}};
  // Never triggered, shared by every wait: each registers its callback on the same stop state,
  // so waits contend there while they arm, as a server's tasks on one shutdown token do.
  std::stop_source never;
};

// Replies to each value with the value plus one until its inbound channel closes.
awaitable<int> echo(Receiver<int> in, UnboundedSender<int> out, std::stop_token stop) {
  int replies = 0;
  for (;;) {
    auto r = co_await in.recv(stop);
    if (!r) co_return r.status() == RecvStatus::Closed ? replies : -1;
    out.send(*r + 1);
    ++replies;
  }
}

// Sends 0, 2, 4, ... and counts the replies that are not the value sent plus one.
awaitable<int> ping(UnboundedSender<int> out, Receiver<int> in, int rounds, std::stop_token stop) {
  int wrong = 0;
  for (int i = 0; i < rounds; ++i) {
    out.send(2 * i);
    auto r = co_await in.recv(stop);
    if (!r || *r != 2 * i + 1) ++wrong;
  }
  co_return wrong;
}

// Each receive finds its channel empty and parks; the value comes from another worker.
TEST_P(WaitStress, ReceiversWokenFromOtherWorkers) {
  constexpr int rounds = 4000;
  std::vector<Task<int>> pings, echoes;
  for (std::size_t p = 0; p < workers(); ++p) {
    auto [to_echo, echo_in] = make_unbounded_channel<int>();
    auto [to_ping, ping_in] = make_unbounded_channel<int>();
    echoes.push_back(rt.spawn(echo(std::move(echo_in), std::move(to_ping), never.get_token())));
    pings.push_back(rt.spawn(ping(std::move(to_echo), std::move(ping_in), rounds, never.get_token())));
  }
  for (auto& t : pings) EXPECT_EQ(t.get(), 0);
  for (auto& t : echoes) EXPECT_EQ(t.get(), rounds);
}

struct Item {
  std::size_t producer;
  int seq;
};

awaitable<int> produce(Sender<Item> tx, std::size_t producer, int count, std::stop_token stop) {
  int refused = 0;
  for (int i = 0; i < count; ++i)
    if (!co_await tx.send(Item{producer, i}, stop)) ++refused;
  co_return refused;
}

awaitable<std::vector<Item>> consume(Receiver<Item> rx, std::stop_token stop) {
  std::vector<Item> got;
  while (auto r = co_await rx.recv(stop)) got.push_back(*r);
  co_return got;
}

// A queue of one keeps every sender parked until the receiver, on another worker, takes a value.
TEST_P(WaitStress, SendersWaitForRoomAndKeepTheirOrder) {
  constexpr int per_producer = 3000;
  auto [tx, rx] = make_channel<Item>(1);
  auto consumer = rt.spawn(consume(std::move(rx), never.get_token()));
  std::vector<Task<int>> producers;
  for (std::size_t p = 0; p < workers(); ++p)
    producers.push_back(rt.spawn(produce(tx, p, per_producer, never.get_token())));
  { auto last = std::move(tx); }
  for (auto& t : producers) EXPECT_EQ(t.get(), 0);
  auto got = consumer.get();
  ASSERT_EQ(got.size(), workers() * per_producer);
  std::vector<int> next(workers(), 0);
  for (const auto& it : got) ASSERT_EQ(it.seq, next[it.producer]++);
}

// Requests each stop source it is given, from its own worker, as soon as it gets it.
awaitable<void> cancel_each(Receiver<std::stop_source> sources) {
  while (auto r = co_await sources.recv()) r->request_stop();
}

struct Tally {
  std::vector<int> values;  // received or sent, in order
  int cancelled = 0;
  int other = 0;  // outcomes that are neither a value nor Cancelled
};

// Every send races a stop of its own; a cancelled send keeps its value and tries again.
awaitable<Tally> send_racing_stops(Sender<int> tx, UnboundedSender<std::stop_source> cancel,
                                   int count) {
  Tally t;
  for (int i = 0; i < count;) {
    std::stop_source stop;
    cancel.send(stop);
    auto r = co_await tx.send(i, stop.get_token());
    if (r) {
      t.values.push_back(i++);
    } else if (r.status() == SendStatus::Cancelled && r.unsent() == i) {
      ++t.cancelled;
    } else {
      ++t.other;
      break;
    }
  }
  co_return t;
}

awaitable<Tally> recv_racing_stops(Receiver<int> rx, UnboundedSender<std::stop_source> cancel,
                                   int count) {
  Tally t;
  while (static_cast<int>(t.values.size()) < count) {
    std::stop_source stop;
    cancel.send(stop);
    auto r = co_await rx.recv(stop.get_token());
    if (r) {
      t.values.push_back(*r);
    } else if (r.status() == RecvStatus::Cancelled) {
      ++t.cancelled;
    } else {
      ++t.other;
      break;
    }
  }
  co_return t;
}

std::vector<int> iota(int count) {
  std::vector<int> v(count);
  for (int i = 0; i < count; ++i) v[i] = i;
  return v;
}

// Stops that land before, during and after each wait: a cancelled wait loses nothing and
// takes nothing, and every other wait still completes.
TEST_P(WaitStress, StopsRacingWaitsLoseNothing) {
  constexpr int count = 3000;
  auto [cancel_tx, cancel_rx] = make_unbounded_channel<std::stop_source>();
  auto canceller = rt.spawn(cancel_each(std::move(cancel_rx)));
  std::vector<Task<Tally>> senders, receivers;
  for (std::size_t p = 0; p < workers() / 2; ++p) {
    auto [tx, rx] = make_channel<int>(1);
    senders.push_back(rt.spawn(send_racing_stops(std::move(tx), cancel_tx, count)));
    receivers.push_back(rt.spawn(recv_racing_stops(std::move(rx), cancel_tx, count)));
  }
  { auto last = std::move(cancel_tx); }
  for (auto* tasks : {&senders, &receivers}) {
    for (auto& task : *tasks) {
      auto t = task.get();
      EXPECT_EQ(t.other, 0);
      EXPECT_EQ(t.values, iota(count));
    }
  }
  canceller.get();
}

// Receives `count` values in order, acknowledging each; with `cancel`, every receive also races
// a stop of its own and is retried when cancelled.
awaitable<Tally> follow(BroadcastReceiver<int> rx, UnboundedSender<int> ack, int count,
                        std::optional<UnboundedSender<std::stop_source>> cancel,
                        std::stop_token never) {
  Tally t;
  while (static_cast<int>(t.values.size()) < count) {
    std::stop_source own;
    if (cancel) cancel->send(own);
    // Chosen apart from the co_await: g++ 12 destroys a conditional's temporary there twice.
    std::stop_token stop = cancel ? own.get_token() : never;
    auto r = co_await rx.recv(stop);
    if (r) {
      t.values.push_back(*r);
      ack.send(*r);
    } else if (r.status() == RecvStatus::Cancelled) {
      ++t.cancelled;
    } else {
      ++t.other;
      break;
    }
  }
  // Closed once the sender is gone: nothing more was kept for this receiver.
  if ((co_await rx.recv(never)).status() != RecvStatus::Closed) ++t.other;
  co_return t;
}

// Sends the next value once every receiver has acknowledged the last, so that each receiver
// has caught up and parks before every value.
awaitable<int> lead(BroadcastSender<int> tx, Receiver<int> acks, std::size_t receivers, int count,
                    std::stop_token never) {
  int wrong = 0;
  for (int i = 0; i < count; ++i) {
    if (tx.send(i).receivers() != receivers) ++wrong;
    for (std::size_t k = 0; k < receivers; ++k)
      if (auto r = co_await acks.recv(never); !r || *r != i) ++wrong;
  }
  co_return wrong;
}

TEST_P(WaitStress, BroadcastReceiversWokenFromOtherWorkers) {
  constexpr int count = 2000;
  const std::size_t receivers = workers();
  auto [cancel_tx, cancel_rx] = make_unbounded_channel<std::stop_source>();
  auto canceller = rt.spawn(cancel_each(std::move(cancel_rx)));
  auto [ack_tx, ack_rx] = make_unbounded_channel<int>();
  std::optional<BroadcastSender<int>> tx(std::in_place, 4);
  std::vector<Task<Tally>> followers;
  for (std::size_t k = 0; k < receivers; ++k) {
    std::optional<UnboundedSender<std::stop_source>> cancel;
    if (k % 2 == 1) cancel = cancel_tx;
    followers.push_back(rt.spawn(follow(tx->subscribe(), ack_tx, count, cancel, never.get_token())));
  }
  { auto last = std::move(cancel_tx); }
  auto leader = rt.spawn(lead(std::move(*tx), std::move(ack_rx), receivers, count, never.get_token()));
  tx.reset();
  EXPECT_EQ(leader.get(), 0);
  for (auto& f : followers) {
    auto t = f.get();
    EXPECT_EQ(t.other, 0);
    EXPECT_EQ(t.values, iota(count));
  }
  canceller.get();
}

// Waits for each signal in turn and acknowledges it; counts the waits that ended unrequested.
awaitable<int> await_each(std::vector<ShutdownSignal> signals, UnboundedSender<int> ack,
                          std::stop_token never) {
  int early = 0;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    co_await signals[i].wait(never);
    if (!signals[i].requested()) ++early;
    ack.send(static_cast<int>(i));
  }
  co_return early;
}

// Requests the next signal once every waiter has acknowledged the last, so that the last to
// acknowledge is arming its next wait as the request comes.
awaitable<int> request_each(std::vector<ShutdownSignal> signals, Receiver<int> acks,
                            std::size_t waiters, std::stop_token never) {
  int wrong = 0;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].request();
    for (std::size_t k = 0; k < waiters; ++k)
      if (auto r = co_await acks.recv(never); !r || *r != static_cast<int>(i)) ++wrong;
  }
  co_return wrong;
}

// Short sleeps whose timers race stops of their own: each ends, and is false only when stopped.
awaitable<int> nap_each(UnboundedSender<std::stop_source> cancel, int count) {
  int wrong = 0;
  for (int i = 0; i < count; ++i) {
    std::stop_source stop;
    cancel.send(stop);
    const std::stop_token token = stop.get_token();
    if (!co_await sleep_for(0ms, token) && !stop.stop_requested()) ++wrong;
  }
  co_return wrong;
}

TEST_P(WaitStress, ShutdownAndSleepWakeEveryWaiter) {
  constexpr int count = 2000;
  std::vector<ShutdownSignal> signals(count);
  auto [ack_tx, ack_rx] = make_unbounded_channel<int>();
  auto [cancel_tx, cancel_rx] = make_unbounded_channel<std::stop_source>();
  auto canceller = rt.spawn(cancel_each(std::move(cancel_rx)));
  std::vector<Task<int>> waits;
  for (std::size_t k = 0; k < workers(); ++k) {
    waits.push_back(rt.spawn(await_each(signals, ack_tx, never.get_token())));
    waits.push_back(rt.spawn(nap_each(cancel_tx, count)));
  }
  { auto last = std::move(cancel_tx); }
  auto requests = rt.spawn(request_each(signals, std::move(ack_rx), workers(), never.get_token()));
  EXPECT_EQ(requests.get(), 0);
  for (auto& w : waits) EXPECT_EQ(w.get(), 0);
  canceller.get();
}

INSTANTIATE_TEST_SUITE_P(Workers, WaitStress, testing::Values(2, 4, 8),
                         [](const auto& info) { return std::to_string(info.param) + "_workers"; });

}  // namespace wait_stress
}  // namespace
