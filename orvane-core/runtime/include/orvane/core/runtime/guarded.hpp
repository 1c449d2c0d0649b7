#pragma once
// A value behind a reader-writer lock whose poisoned state is observable.
//
// A writer whose scope unwinds with an exception may have left the value half-changed, so the
// lock marks itself poisoned. Later `read()` and `write()` still take the lock but report the
// poisoning: the caller decides whether to fail (`value()` throws `PoisonError`) or to look at
// the data anyway (`into_inner()`), and `clear_poison()` declares the value sound again.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace orvane::core {

class PoisonError : public std::runtime_error {
 public:
  PoisonError() : std::runtime_error("lock poisoned: a writer failed while holding it") {}
};

/// A lock guard together with the lock's poisoned state when it was taken.
template <class Guard>
class [[nodiscard]] LockResult {
 public:
  LockResult(Guard g, bool poisoned) : guard_(std::move(g)), poisoned_(poisoned) {}

  bool poisoned() const noexcept { return poisoned_; }
  explicit operator bool() const noexcept { return !poisoned_; }

  /// The guard; `PoisonError` when the lock is poisoned.
  Guard& value() & {
    if (poisoned_) throw PoisonError();
    return guard_;
  }
  Guard&& value() && { return std::move(value()); }
  /// The guard whether or not the lock is poisoned.
  Guard into_inner() && { return std::move(guard_); }

  auto& operator*() { return *value(); }
  auto* operator->() { return &*value(); }

 private:
  Guard guard_;
  bool poisoned_;
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class ReadGuard {
   public:
    const T& operator*() const noexcept { return owner_->value_; }
    const T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit ReadGuard(const Guarded& g) : owner_(&g), lock_(g.m_) {}
    const Guarded* owner_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_(o.exceptions_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      // More exceptions in flight than when the guard was made: this scope is unwinding.
      if (owner_ && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true, std::memory_order_release);
    }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit WriteGuard(Guarded& g)
        : owner_(&g), lock_(g.m_), exceptions_(std::uncaught_exceptions()) {}
    WriteGuard(Guarded& g, std::unique_lock<std::shared_mutex> held)
        : owner_(&g), lock_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_;
  };

  LockResult<ReadGuard> read() const {
    ReadGuard g(*this);
    return {std::move(g), is_poisoned()};
  }

  LockResult<WriteGuard> write() {
    WriteGuard g(*this);
    return {std::move(g), is_poisoned()};
  }

  /// One attempt without waiting: nothing when another thread holds the lock.
  std::optional<LockResult<WriteGuard>> try_write() {
    std::unique_lock<std::shared_mutex> held(m_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return LockResult<WriteGuard>(WriteGuard(*this, std::move(held)), is_poisoned());
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() noexcept { poisoned_.store(false, std::memory_order_release); }

 private:
  mutable std::shared_mutex m_;
  mutable std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace orvane::core
