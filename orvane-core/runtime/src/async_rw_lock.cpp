/*
 * Hands a reader-writer lock to tasks and threads in the order they queued. A request tries to
 * take the lock at once; failing that, it queues a waiter with a parker and sleeps. The releasing
 * side updates the counts on the waiter's behalf under `m_` before waking it, so a woken waiter
 * already holds the lock.
 */
#include "orvane/core/runtime/async_rw_lock.hpp"

#include <stdexcept>

namespace orvane::core::detail {

bool RwLockCore::acquire_now_locked(bool exclusive) {
  // Nobody overtakes a queued waiter.
  if (writer_ || !queue_.empty()) return false;
  if (exclusive) {
    if (readers_ != 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

// Grants from the front until a waiter does not fit. With the lock free and reader, reader,
// writer, reader queued, the first two get in and the writer ends the loop.
void RwLockCore::grant_locked() noexcept {
  while (!queue_.empty() && !writer_) {
    auto& w = static_cast<Waiter&>(*queue_.front());
    if (w.exclusive) {
      if (readers_ != 0) return;
      writer_ = true;
    } else {
      ++readers_;
    }
    queue_.erase(w);
    w.granted = true;
    w.parker->unpark();
  }
}

// A waiter that will not take what it waited for: leave the queue, or give back a grant that
// its task never picked up.
void RwLockCore::abandon(Waiter& w, bool taken) noexcept {
  std::lock_guard lock(m_);
  if (w.linked) {
    queue_.erase(w);
    // A writer that leaves may have been all that held back the readers behind it.
    grant_locked();
  } else if (w.granted && !taken) {
    if (w.exclusive) writer_ = false; else --readers_;
    grant_locked();
  }
}

bool RwLockCore::try_lock_shared() {
  std::lock_guard lock(m_);
  return acquire_now_locked(false);
}

bool RwLockCore::try_lock() {
  std::lock_guard lock(m_);
  return acquire_now_locked(true);
}

void RwLockCore::unlock_shared() noexcept {
  std::lock_guard lock(m_);
  if (--readers_ == 0) grant_locked();
}

void RwLockCore::unlock() noexcept {
  std::lock_guard lock(m_);
  writer_ = false;
  grant_locked();
}

boost::asio::awaitable<void> RwLockCore::acquire(bool exclusive) {
  {
    std::lock_guard lock(m_);
    if (acquire_now_locked(exclusive)) co_return;
  }
  TaskParker parker;
  Waiter w;
  w.parker = &parker;
  w.exclusive = exclusive;
  bool taken = false;
  struct Abandon {
    RwLockCore& core;
    Waiter& w;
    bool& taken;
    ~Abandon() { core.abandon(w, taken); }
  } abandon{*this, w, taken};
  // Tries again under the lock: a release between the first attempt and parking would have found
  // no waiter to wake.
  auto arm = [&] {
    std::lock_guard lock(m_);
    if (acquire_now_locked(exclusive)) {
      w.granted = true;
      parker.unpark();
      return;
    }
    queue_.push_back(w);
  };
  co_await parker.park(arm);
  // A frame destroyed before this point still has `taken` false, so `abandon` gives the grant
  // back.
  taken = true;
}

void RwLockCore::acquire_blocking(bool exclusive) {
  ThreadParker parker;
  Waiter w;
  w.parker = &parker;
  w.exclusive = exclusive;
  {
    std::lock_guard lock(m_);
    if (acquire_now_locked(exclusive)) return;
    if (on_runtime_worker()) throw std::logic_error("blocking wait on a runtime worker thread");
    queue_.push_back(w);
  }
  parker.wait();
}

}  // namespace orvane::core::detail
