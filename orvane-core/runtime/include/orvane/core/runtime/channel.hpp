#pragma once
// Multi-producer, single-consumer channel, bounded or unbounded.
//
// `make_channel<T>(capacity)` gives a `Sender<T>` whose `send` waits while the queue is full;
// `make_unbounded_channel<T>()` gives an `UnboundedSender<T>` whose `send` never waits;
// `make_drop_oldest_channel<T>(capacity)` gives a `DropOldestSender<T>` whose `send` never waits
// either: when the queue is full its oldest value makes room (for producers that must not stall
// behind a slow consumer, where the newest values matter most). Senders
// are copied freely; the receiver is one object. Once every sender is gone the receiver gets the
// items still queued, then `Closed`. Once the receiver is gone or has called `close()`, sends fail
// with `Closed` and hand their value back.
//
// Every wait comes in two forms: an awaitable for tasks (`recv`, `send`), which also takes a
// `std::stop_token` that ends the wait with `Cancelled`, and a blocking form for threads that are
// not runtime workers (`recv_blocking`, `send_blocking`).

#include "orvane/core/runtime/asio.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/runtime/detail/park.hpp"

namespace orvane::core {

enum class RecvStatus {
  Value,      // a value was received
  Closed,     // no value will ever come
  Empty,      // try_recv: nothing queued right now
  Lagged,     // broadcast: values were lost, see `lagged()`
  Cancelled,  // the wait's stop token was triggered
};

/// The outcome of a receive: a value or the reason there is none.
template <class T>
class RecvResult {
 public:
  static RecvResult value_of(T v) { return RecvResult(RecvStatus::Value, std::move(v), 0); }
  static RecvResult status_of(RecvStatus s, std::uint64_t lagged = 0) {
    return RecvResult(s, std::nullopt, lagged);
  }

  RecvStatus status() const noexcept { return status_; }
  bool has_value() const noexcept { return status_ == RecvStatus::Value; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  /// The value; std::logic_error when there is none.
  T& value() & {
    if (!value_) throw std::logic_error("receive result holds no value");
    return *value_;
  }
  T&& value() && { return std::move(value()); }
  /// With `Lagged`: how many values this receiver missed.
  std::uint64_t lagged() const noexcept { return lagged_; }

 private:
  RecvResult(RecvStatus s, std::optional<T> v, std::uint64_t lagged)
      : status_(s), value_(std::move(v)), lagged_(lagged) {}
  RecvStatus status_;
  std::optional<T> value_;
  std::uint64_t lagged_;
};

enum class SendStatus {
  Sent,         // accepted (by the queue, or by every broadcast receiver)
  Full,         // try_send on a full bounded channel
  Closed,       // the receiving side is gone or closed
  NoReceivers,  // broadcast with nobody subscribed
  Cancelled,    // the wait's stop token was triggered
};

/// The outcome of a send. A value that was not sent is handed back.
template <class T>
class SendResult {
 public:
  static SendResult sent(std::size_t receivers = 1) {
    return SendResult(SendStatus::Sent, std::nullopt, receivers);
  }
  static SendResult failed(SendStatus s, T v) { return SendResult(s, std::move(v), 0); }

  SendStatus status() const noexcept { return status_; }
  bool ok() const noexcept { return status_ == SendStatus::Sent; }
  explicit operator bool() const noexcept { return ok(); }
  /// Broadcast: how many receivers the value was queued for.
  std::size_t receivers() const noexcept { return receivers_; }
  /// The value that was not sent.
  std::optional<T>& unsent() noexcept { return unsent_; }

 private:
  SendResult(SendStatus s, std::optional<T> v, std::size_t receivers)
      : status_(s), unsent_(std::move(v)), receivers_(receivers) {}
  SendStatus status_;
  std::optional<T> unsent_;
  std::size_t receivers_;
};

namespace detail {

template <class T>
struct ChannelState {
  struct RecvWaiter : WaitNode {
    Parker* parker = nullptr;
    std::optional<T> value;
    RecvStatus status = RecvStatus::Empty;  // set when the waiter is unlinked
  };
  struct SendWaiter : WaitNode {
    Parker* parker = nullptr;
    std::optional<T>* value = nullptr;  // moved out when accepted
    SendStatus status = SendStatus::Full;
  };

  explicit ChannelState(std::size_t cap, bool drop_oldest_when_full = false)
      : capacity(cap), drop_oldest(drop_oldest_when_full) {}

  std::mutex m;
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  const bool drop_oldest;      // a full queue loses its oldest value instead of refusing
  std::uint64_t dropped = 0;
  std::size_t senders = 0;
  bool closed = false;  // the receiver closed or dropped the channel
  WaitList receivers;   // RecvWaiter
  WaitList blocked;     // SendWaiter, bounded channels only

  bool has_room() const { return capacity == 0 || queue.size() < capacity; }

  // Takes the next value or tells that none will come; nullopt when the receiver must wait.
  std::optional<RecvResult<T>> take_locked() {
    if (!queue.empty()) {
      T v = std::move(queue.front());
      queue.pop_front();
      admit_blocked_locked();
      return RecvResult<T>::value_of(std::move(v));
    }
    if (senders == 0 || closed) return RecvResult<T>::status_of(RecvStatus::Closed);
    return std::nullopt;
  }

  // A slot freed up: the longest-waiting blocked sender's value goes into the queue.
  void admit_blocked_locked() {
    while (has_room() && !blocked.empty()) {
      auto& w = static_cast<SendWaiter&>(*blocked.pop_front());
      queue.push_back(std::move(**w.value));
      w.value->reset();
      w.status = SendStatus::Sent;
      w.parker->unpark();
    }
  }

  // Sends without waiting: hand to a waiting receiver, queue, or report Full/Closed.
  SendStatus offer_locked(std::optional<T>& v) {
    if (closed) return SendStatus::Closed;
    if (!receivers.empty()) {
      auto& w = static_cast<RecvWaiter&>(*receivers.pop_front());
      w.value = std::move(*v);
      v.reset();
      w.status = RecvStatus::Value;
      w.parker->unpark();
      return SendStatus::Sent;
    }
    if (!has_room()) {
      if (!drop_oldest) return SendStatus::Full;
      queue.pop_front();
      ++dropped;
    }
    queue.push_back(std::move(*v));
    v.reset();
    return SendStatus::Sent;
  }

  // The send of the senders that never wait.
  SendResult<T> send_now(T v) {
    std::optional<T> value(std::move(v));
    std::lock_guard lock(m);
    SendStatus st = offer_locked(value);
    if (st == SendStatus::Sent) return SendResult<T>::sent();
    return SendResult<T>::failed(st, std::move(*value));
  }

  bool is_closed() {
    std::lock_guard lock(m);
    return closed;
  }

  void wake_receivers_closed_locked() {
    while (!receivers.empty()) {
      auto& w = static_cast<RecvWaiter&>(*receivers.pop_front());
      w.status = RecvStatus::Closed;
      w.parker->unpark();
    }
  }

  void wake_senders_closed_locked() {
    while (!blocked.empty()) {
      auto& w = static_cast<SendWaiter&>(*blocked.pop_front());
      w.status = SendStatus::Closed;
      w.parker->unpark();
    }
  }

  void add_sender() {
    std::lock_guard lock(m);
    ++senders;
  }

  void drop_sender() {
    std::lock_guard lock(m);
    if (--senders == 0) wake_receivers_closed_locked();
  }

  void close(bool drop_queue) {
    std::lock_guard lock(m);
    closed = true;
    if (drop_queue) queue.clear();
    wake_senders_closed_locked();
  }

  template <class Waiter>
  void unlink(Waiter& w, WaitList& list) {
    std::lock_guard lock(m);
    list.erase(w);
  }
};

// Shared handle counting itself as a sender.
template <class T>
class SenderHandle {
 public:
  explicit SenderHandle(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { s_->add_sender(); }
  SenderHandle(const SenderHandle& o) : s_(o.s_) {
    if (s_) s_->add_sender();
  }
  SenderHandle(SenderHandle&& o) noexcept = default;
  SenderHandle& operator=(SenderHandle o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderHandle() {
    if (s_) s_->drop_sender();
  }
  ChannelState<T>* get() const { return s_.get(); }
  ChannelState<T>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from channel sender");
    return *s_;
  }
  void reset() {
    if (s_) s_->drop_sender();
    s_.reset();
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

}  // namespace detail

template <class T>
class Receiver;

/// Sending side of a bounded channel.
template <class T>
class Sender {
 public:
  /// Waits for room, then queues `v`. Fails with `Closed` (or `Cancelled` when `stop` fires
  /// first), handing `v` back.
  boost::asio::awaitable<SendResult<T>> send(T v, std::stop_token stop = {}) {
    auto& s = *state();
    std::optional<T> value(std::move(v));
    {
      std::lock_guard lock(s.m);
      SendStatus st = s.offer_locked(value);
      if (st != SendStatus::Full) co_return result(st, value);
      if (stop.stop_requested()) co_return result(SendStatus::Cancelled, value);
    }
    detail::TaskParker parker;
    using Waiter = typename detail::ChannelState<T>::SendWaiter;
    Waiter w;
    w.parker = &parker;
    w.value = &value;
    struct Unlink {
      detail::ChannelState<T>& state;
      Waiter& waiter;
      ~Unlink() { state.unlink(waiter, state.blocked); }
    } unlink{s, w};
    auto on_stop = [&] {
      std::lock_guard lock(s.m);
      if (!w.linked) return;
      s.blocked.erase(w);
      w.status = SendStatus::Cancelled;
      parker.unpark();
    };
    // In place before the waiter is linked (see `TaskParker::park`); run at once for a stop
    // already requested, it finds the waiter unlinked, and `arm` sees the stop instead.
    std::stop_callback<decltype(on_stop)> stop_cb(stop, on_stop);
    auto arm = [&] {
      std::lock_guard lock(s.m);
      SendStatus st = s.offer_locked(value);
      if (st == SendStatus::Full && stop.stop_requested()) st = SendStatus::Cancelled;
      if (st != SendStatus::Full) {
        w.status = st;
        parker.unpark();
        return;
      }
      s.blocked.push_back(w);
    };
    co_await parker.park(arm);
    co_return result(w.status, value);
  }

  /// Queues `v` if there is room now.
  SendResult<T> try_send(T v) {
    auto& s = *state();
    std::optional<T> value(std::move(v));
    std::lock_guard lock(s.m);
    return result(s.offer_locked(value), value);
  }

  /// `send` for a thread that may block (never a runtime worker).
  SendResult<T> send_blocking(T v) {
    auto& s = *state();
    std::optional<T> value(std::move(v));
    detail::ThreadParker parker;
    typename detail::ChannelState<T>::SendWaiter w;
    w.parker = &parker;
    w.value = &value;
    {
      std::lock_guard lock(s.m);
      SendStatus st = s.offer_locked(value);
      if (st != SendStatus::Full) return result(st, value);
      s.blocked.push_back(w);
    }
    try {
      parker.wait();
    } catch (...) {
      s.unlink(w, s.blocked);
      throw;
    }
    std::lock_guard lock(s.m);
    return result(w.status, value);
  }

  /// True once the receiver is gone or closed.
  bool is_closed() const {
    std::lock_guard lock(state()->m);
    return state()->closed;
  }

 private:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : h_(std::move(s)) {}
  detail::ChannelState<T>* state() const {
    if (!h_.get()) throw std::logic_error("use of a moved-from channel sender");
    return h_.get();
  }
  static SendResult<T> result(SendStatus st, std::optional<T>& value) {
    if (st == SendStatus::Sent) return SendResult<T>::sent();
    return SendResult<T>::failed(st, std::move(*value));
  }
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  detail::SenderHandle<T> h_;
};

/// Sending side of an unbounded channel: `send` never waits.
template <class T>
class UnboundedSender {
 public:
  /// Queues `v`; fails with `Closed` when the receiver is gone or closed, handing `v` back.
  SendResult<T> send(T v) const { return h_.state().send_now(std::move(v)); }

  bool is_closed() const { return h_.state().is_closed(); }

 private:
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> s) : h_(std::move(s)) {}
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> make_unbounded_channel();
  detail::SenderHandle<T> h_;
};

/// Sending side of a drop-oldest channel: `send` never waits.
template <class T>
class DropOldestSender {
 public:
  /// Queues `v`, dropping the oldest queued value when the queue is full; fails with `Closed`
  /// when the receiver is gone or closed, handing `v` back.
  SendResult<T> send(T v) const { return h_.state().send_now(std::move(v)); }

  /// How many queued values were dropped to make room, over the channel's life.
  std::uint64_t dropped() const {
    auto& s = h_.state();
    std::lock_guard lock(s.m);
    return s.dropped;
  }

  bool is_closed() const { return h_.state().is_closed(); }

 private:
  explicit DropOldestSender(std::shared_ptr<detail::ChannelState<T>> s) : h_(std::move(s)) {}
  template <class U>
  friend std::pair<DropOldestSender<U>, Receiver<U>> make_drop_oldest_channel(std::size_t capacity);
  detail::SenderHandle<T> h_;
};

/// Receiving side of a channel. One task or thread receives at a time.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  /// The next value, `Closed` after the last one, or `Cancelled` when `stop` fires first.
  boost::asio::awaitable<RecvResult<T>> recv(std::stop_token stop = {}) {
    auto& s = *state();
    {
      std::lock_guard lock(s.m);
      if (auto r = s.take_locked()) co_return std::move(*r);
      if (stop.stop_requested()) co_return RecvResult<T>::status_of(RecvStatus::Cancelled);
    }
    detail::TaskParker parker;
    using Waiter = typename detail::ChannelState<T>::RecvWaiter;
    Waiter w;
    w.parker = &parker;
    struct Unlink {
      detail::ChannelState<T>& state;
      Waiter& waiter;
      ~Unlink() { state.unlink(waiter, state.receivers); }
    } unlink{s, w};
    std::optional<RecvResult<T>> early;
    auto on_stop = [&] {
      std::lock_guard lock(s.m);
      if (!w.linked) return;
      s.receivers.erase(w);
      w.status = RecvStatus::Cancelled;
      parker.unpark();
    };
    // In place before the waiter is linked, as in `Sender::send`.
    std::stop_callback<decltype(on_stop)> stop_cb(stop, on_stop);
    auto arm = [&] {
      std::lock_guard lock(s.m);
      if (!(early = s.take_locked()) && stop.stop_requested())
        early = RecvResult<T>::status_of(RecvStatus::Cancelled);
      if (early) {
        parker.unpark();
        return;
      }
      s.receivers.push_back(w);
    };
    co_await parker.park(arm);
    if (early) co_return std::move(*early);
    co_return finish(w);
  }

  /// The next value if one is queued: otherwise `Empty`, or `Closed` when none will come.
  RecvResult<T> try_recv() {
    auto& s = *state();
    std::lock_guard lock(s.m);
    if (auto r = s.take_locked()) return std::move(*r);
    return RecvResult<T>::status_of(RecvStatus::Empty);
  }

  /// `recv` for a thread that may block (never a runtime worker).
  RecvResult<T> recv_blocking() {
    auto& s = *state();
    detail::ThreadParker parker;
    typename detail::ChannelState<T>::RecvWaiter w;
    w.parker = &parker;
    {
      std::lock_guard lock(s.m);
      if (auto r = s.take_locked()) return std::move(*r);
      s.receivers.push_back(w);
    }
    try {
      parker.wait();
    } catch (...) {
      s.unlink(w, s.receivers);
      throw;
    }
    std::lock_guard lock(s.m);
    return finish(w);
  }

  /// Stops further sends; the values already queued can still be received.
  void close() { state()->close(false); }

 private:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> make_unbounded_channel();
  template <class U>
  friend std::pair<DropOldestSender<U>, Receiver<U>> make_drop_oldest_channel(std::size_t capacity);

  detail::ChannelState<T>* state() const {
    if (!s_) throw std::logic_error("use of a moved-from channel receiver");
    return s_.get();
  }
  static RecvResult<T> finish(typename detail::ChannelState<T>::RecvWaiter& w) {
    if (w.status == RecvStatus::Value) return RecvResult<T>::value_of(std::move(*w.value));
    return RecvResult<T>::status_of(w.status);
  }
  void release() {
    if (s_) s_->close(true);
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

/// A bounded channel holding at most `capacity` (> 0) queued values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("channel capacity must be positive");
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> make_unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>(0);
  return {UnboundedSender<T>(s), Receiver<T>(s)};
}

/// A channel holding at most `capacity` (> 0) queued values, dropping the oldest to make room.
template <class T>
std::pair<DropOldestSender<T>, Receiver<T>> make_drop_oldest_channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("channel capacity must be positive");
  auto s = std::make_shared<detail::ChannelState<T>>(capacity, true);
  return {DropOldestSender<T>(s), Receiver<T>(s)};
}

}  // namespace orvane::core
