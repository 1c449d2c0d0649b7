/*
 * Pairs a value with a lock core, so that the value is reached through a guard. The read and write
 * calls first acquire the core in shared or exclusive mode and then build a guard, whose
 * destructor gives back the same mode. Guards keep a plain pointer to the lock, so the lock must
 * outlive them and stay at its address.
 */
#pragma once
// Asynchronous reader-writer lock: tasks wait for shared or exclusive access without blocking
// their worker thread. Waiters are served in arrival order, so a waiting writer holds back later
// readers and cannot be starved. Guards release on destruction.

#include "orvane/core/runtime/asio.hpp"

#include <cstddef>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/runtime/detail/park.hpp"

namespace orvane::core {

namespace detail {

class RwLockCore {
 public:
  RwLockCore() = default;
  RwLockCore(const RwLockCore&) = delete;
  RwLockCore& operator=(const RwLockCore&) = delete;

  // The four waiting forms differ in how they wait and in the flag they pass: false asks for
  // shared access, true for exclusive.
  boost::asio::awaitable<void> lock_shared() { return acquire(false); }
  boost::asio::awaitable<void> lock() { return acquire(true); }
  void lock_shared_blocking() { acquire_blocking(false); }
  void lock_blocking() { acquire_blocking(true); }
  bool try_lock_shared();
  bool try_lock();
  void unlock_shared() noexcept;
  void unlock() noexcept;

 private:
  struct Waiter : WaitNode {
    Parker* parker = nullptr;
    bool exclusive = false;
    bool granted = false;
  };
  boost::asio::awaitable<void> acquire(bool exclusive);
  void acquire_blocking(bool exclusive);
  bool acquire_now_locked(bool exclusive);
  void grant_locked() noexcept;
  void abandon(Waiter& w, bool taken) noexcept;

  std::mutex m_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  WaitList queue_;
};

}  // namespace detail

template <class T>
class AsyncRwLock {
 public:
  // With no arguments the value is value-initialized, so an AsyncRwLock<int> starts at 0.
  template <class... Args>
  explicit AsyncRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
   public:
    // Emptying the source leaves one guard responsible for the release; the moved-from guard must
    // not be dereferenced.
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->core_.unlock_shared();
    }
    const T& operator*() const noexcept { return lock_->value_; }
    const T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    // Takes over a shared lock that is already held. Building a guard without one would release a
    // lock nobody took.
    explicit ReadGuard(AsyncRwLock* l) noexcept : lock_(l) {}
    AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->core_.unlock();
    }
    // A const guard still gives a mutable reference: constness of the guard does not extend to the
    // value.
    T& operator*() const noexcept { return lock_->value_; }
    T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* l) noexcept : lock_(l) {}
    AsyncRwLock* lock_;
  };

  boost::asio::awaitable<ReadGuard> read() {
    // The guard is built after the wait completes, so a wait that throws releases nothing.
    co_await core_.lock_shared();
    co_return ReadGuard(this);
  }
  boost::asio::awaitable<WriteGuard> write() {
    co_await core_.lock();
    co_return WriteGuard(this);
  }

  /// Blocking forms for threads that are not runtime workers.
  ReadGuard read_blocking() {
    core_.lock_shared_blocking();
    return ReadGuard(this);
  }
  WriteGuard write_blocking() {
    core_.lock_blocking();
    return WriteGuard(this);
  }

  std::optional<ReadGuard> try_read() {
    if (!core_.try_lock_shared()) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    if (!core_.try_lock()) return std::nullopt;
    return WriteGuard(this);
  }

 private:
  detail::RwLockCore core_;
  T value_;
};

}  // namespace orvane::core
