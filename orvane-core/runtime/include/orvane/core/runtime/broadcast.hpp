#pragma once
// Broadcast channel: every receiver sees every value sent after it subscribed.
//
// The channel keeps the last `capacity` values. A receiver that falls further behind loses the
// oldest ones: its next receive reports `Lagged` with the number lost, and the one after that
// continues from the oldest value still kept. Sending while nobody is subscribed fails with
// `NoReceivers` and drops nothing into the channel. Once every sender is gone, receivers get the
// values still kept for them, then `Closed`. Values are copied for each receiver.

#include "orvane/core/runtime/asio.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/detail/park.hpp"

namespace orvane::core {

namespace detail {

template <class T>
struct BroadcastState {
  struct Waiter : WaitNode {
    Parker* parker = nullptr;
    bool cancelled = false;
  };

  explicit BroadcastState(std::size_t cap) : capacity(cap), ring(cap) {}

  std::mutex m;
  const std::size_t capacity;
  std::vector<std::optional<T>> ring;  // value with sequence number s sits at s % capacity
  std::uint64_t tail = 0;              // sequence number of the next value
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;

  std::uint64_t oldest() const { return tail > capacity ? tail - capacity : 0; }

  // The next result for a receiver at `pos`; nullopt when it must wait.
  std::optional<RecvResult<T>> take_locked(std::uint64_t& pos) {
    const std::uint64_t first = oldest();
    if (pos < first) {
      const std::uint64_t lost = first - pos;
      pos = first;
      return RecvResult<T>::status_of(RecvStatus::Lagged, lost);
    }
    if (pos < tail) return RecvResult<T>::value_of(*ring[pos++ % capacity]);
    if (senders == 0) return RecvResult<T>::status_of(RecvStatus::Closed);
    return std::nullopt;
  }

  void wake_all_locked() {
    while (!waiters.empty()) static_cast<Waiter&>(*waiters.pop_front()).parker->unpark();
  }

  void add_sender() {
    std::lock_guard lock(m);
    ++senders;
  }
  void drop_sender() {
    std::lock_guard lock(m);
    if (--senders == 0) wake_all_locked();
  }
  std::uint64_t add_receiver() {
    std::lock_guard lock(m);
    ++receivers;
    return tail;
  }
  void drop_receiver() {
    std::lock_guard lock(m);
    // Nobody can see the kept values any more: a new subscriber starts at the tail.
    if (--receivers == 0)
      for (auto& v : ring) v.reset();
  }
  void unlink(Waiter& w) {
    std::lock_guard lock(m);
    waiters.erase(w);
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  /// A channel keeping the last `capacity` (> 0) values, with no receiver yet.
  explicit BroadcastSender(std::size_t capacity)
      : s_(make_state(capacity)) {
    s_->add_sender();
  }
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    if (s_) s_->add_sender();
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() {
    if (s_) s_->drop_sender();
  }

  /// Queues `v` for every current receiver and tells how many there are; with none, fails with
  /// `NoReceivers` and hands `v` back.
  SendResult<T> send(T v) {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (s.receivers == 0) return SendResult<T>::failed(SendStatus::NoReceivers, std::move(v));
    s.ring[s.tail % s.capacity] = std::move(v);
    ++s.tail;
    s.wake_all_locked();
    return SendResult<T>::sent(s.receivers);
  }

  /// A receiver that sees every value sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }

  std::size_t receiver_count() const {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.receivers;
  }

 private:
  static std::shared_ptr<detail::BroadcastState<T>> make_state(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("broadcast capacity must be positive");
    return std::make_shared<detail::BroadcastState<T>>(capacity);
  }
  detail::BroadcastState<T>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from broadcast sender");
    return *s_;
  }
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

/// One subscription. One task or thread receives at a time.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), pos_(o.pos_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      pos_ = o.pos_;
    }
    return *this;
  }
  ~BroadcastReceiver() { release(); }

  /// The next value, `Lagged` after losing values, `Closed` once every sender is gone and
  /// nothing is left, or `Cancelled` when `stop` fires first.
  boost::asio::awaitable<RecvResult<T>> recv(std::stop_token stop = {}) {
    auto& s = state();
    {
      std::lock_guard lock(s.m);
      if (auto r = s.take_locked(pos_)) co_return std::move(*r);
      if (stop.stop_requested()) co_return RecvResult<T>::status_of(RecvStatus::Cancelled);
    }
    detail::TaskParker parker;
    using Waiter = typename detail::BroadcastState<T>::Waiter;
    Waiter w;
    w.parker = &parker;
    struct Unlink {
      detail::BroadcastState<T>& state;
      Waiter& waiter;
      ~Unlink() { state.unlink(waiter); }
    } unlink{s, w};
    auto on_stop = [&] {
      std::lock_guard lock(s.m);
      if (!w.linked) return;
      s.waiters.erase(w);
      w.cancelled = true;
      parker.unpark();
    };
    // In place before the waiter is first linked, as for the channel's waits.
    std::stop_callback<decltype(on_stop)> stop_cb(stop, on_stop);
    for (;;) {
      std::optional<RecvResult<T>> ready;
      auto arm = [&] {
        std::lock_guard lock(s.m);
        if (!(ready = s.take_locked(pos_)) && stop.stop_requested()) w.cancelled = true;
        if (ready || w.cancelled) {
          parker.unpark();
          return;
        }
        s.waiters.push_back(w);
      };
      co_await parker.park(arm);
      if (ready) co_return std::move(*ready);
      std::lock_guard lock(s.m);
      if (w.cancelled) co_return RecvResult<T>::status_of(RecvStatus::Cancelled);
      if (auto r = s.take_locked(pos_)) co_return std::move(*r);
    }
  }

  /// The next value if one is there: otherwise `Empty`, or `Lagged` / `Closed` as for `recv`.
  RecvResult<T> try_recv() {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (auto r = s.take_locked(pos_)) return std::move(*r);
    return RecvResult<T>::status_of(RecvStatus::Empty);
  }

  /// `recv` for a thread that may block (never a runtime worker).
  RecvResult<T> recv_blocking() {
    auto& s = state();
    detail::ThreadParker parker;
    typename detail::BroadcastState<T>::Waiter w;
    w.parker = &parker;
    for (;;) {
      {
        std::lock_guard lock(s.m);
        if (auto r = s.take_locked(pos_)) return std::move(*r);
        s.waiters.push_back(w);
      }
      try {
        parker.wait();
      } catch (...) {
        s.unlink(w);
        throw;
      }
    }
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s)
      : s_(std::move(s)), pos_(s_->add_receiver()) {}

  detail::BroadcastState<T>& state() const {
    if (!s_) throw std::logic_error("use of a moved-from broadcast receiver");
    return *s_;
  }
  void release() {
    if (s_) s_->drop_receiver();
    s_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t pos_ = 0;  // sequence number of the next value to receive; guarded by s_->m
};

}  // namespace orvane::core
