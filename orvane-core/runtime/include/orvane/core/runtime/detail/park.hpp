#pragma once
// Parking: how the concurrency primitives suspend a task or a thread until their state changes.
//
// A primitive keeps its waiters in an intrusive list under its own mutex. A waiter is a node on
// the waiting task's frame (or the waiting thread's stack) that points at a `Parker`; whoever
// changes the state unlinks the node, fills in its outcome and calls `unpark()`, all under the
// primitive's mutex. A parked task is resumed by posting it to its own executor, never inline on
// the thread that woke it.
//
// Tasks still parked when their io_context is destroyed are released with it (their frames
// unwind), as Asio does with its own pending operations.

#include "orvane/core/runtime/asio.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

namespace orvane::core::detail {

/// A move-only type-erased `void()` callable.
class UniqueTask {
 public:
  UniqueTask() noexcept = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueTask>>>
  UniqueTask(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  UniqueTask(UniqueTask&&) noexcept = default;
  UniqueTask& operator=(UniqueTask&&) noexcept = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->call(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : f(std::move(f)) {}
    explicit Impl(const F& f) : f(f) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

/// Something waiting for a primitive: a parked task or a blocked thread.
class Parker {
 public:
  virtual void unpark() noexcept = 0;

 protected:
  ~Parker() = default;
};

/// Blocks the calling thread. Refuses to block a runtime worker thread (std::logic_error): a
/// worker that blocks can stall the very task it waits for.
class ThreadParker final : public Parker {
 public:
  void unpark() noexcept override;
  /// Returns once `unpark` has been called since the last `wait`.
  void wait();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
};

/// Suspends the calling coroutine.
class TaskParker final : public Parker {
 public:
  TaskParker();
  ~TaskParker();
  TaskParker(const TaskParker&) = delete;
  TaskParker& operator=(const TaskParker&) = delete;

  void unpark() noexcept override;

  /// Parks the calling task, then calls `arm()`, which registers the waiter with the primitive
  /// (it may call `unpark` at once, from there or from any thread). Returns when unparked.
  /// Once another thread can see the waiter, it may resume the task on another worker and the
  /// frame may be gone: everything the waiter needs (a stop callback too) is in place before,
  /// and `arm` touches nothing on the frame after.
  template <class Arm>
  boost::asio::awaitable<void> park(Arm& arm) {
    return park_impl(&call_arm<Arm>, &arm);
  }

  struct Slot;

 private:
  template <class Arm>
  static void call_arm(void* arm) {
    (*static_cast<Arm*>(arm))();
  }
  boost::asio::awaitable<void> park_impl(void (*arm)(void*), void* ctx);

  std::shared_ptr<Slot> slot_;
};

/// True on the worker threads of a `Runtime`.
bool on_runtime_worker() noexcept;
void set_runtime_worker(bool on) noexcept;

/// Intrusive doubly linked list of waiter nodes; the owner's mutex guards it.
struct WaitNode {
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
};

class WaitList {
 public:
  bool empty() const noexcept { return head_ == nullptr; }
  WaitNode* front() const noexcept { return head_; }

  void push_back(WaitNode& n) noexcept {
    n.prev = tail_;
    n.next = nullptr;
    if (tail_) tail_->next = &n; else head_ = &n;
    tail_ = &n;
    n.linked = true;
  }

  void erase(WaitNode& n) noexcept {
    if (!n.linked) return;
    if (n.prev) n.prev->next = n.next; else head_ = n.next;
    if (n.next) n.next->prev = n.prev; else tail_ = n.prev;
    n.prev = n.next = nullptr;
    n.linked = false;
  }

  WaitNode* pop_front() noexcept {
    WaitNode* n = head_;
    if (n) erase(*n);
    return n;
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

}  // namespace orvane::core::detail
