#pragma once
// The process's async runtime: one io_context run by N worker threads, plus a separate pool of
// threads for blocking work.
//
// The interface thread reaches async code only through `block_on` and the blocking forms of the
// primitives, and those refuse to run on a worker thread.
//
// `stop()` (also run by the destructor) stops the io_context and joins the workers, then shuts the
// io_context down: unfinished tasks are destroyed (their `Task` handles report `TaskAborted`), so
// the channel ends and locks they held are released. Then it drops blocking jobs that have not
// started and joins the blocking threads once their running jobs return. I/O objects made on the
// runtime's executor should be gone by then; nothing may be spawned afterwards.

#include "orvane/core/runtime/asio.hpp"
#include "orvane/core/base/thread_name.hpp"

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "orvane/core/runtime/detail/park.hpp"

namespace orvane::core {

/// The task ended without a result: its runtime stopped first.
class TaskAborted : public std::runtime_error {
 public:
  TaskAborted() : std::runtime_error("task aborted: its runtime stopped before it finished") {}
};

namespace detail {

template <class T>
struct TaskState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Waiter : WaitNode {
    Parker* parker = nullptr;
  };

  std::mutex m;
  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
  WaitList waiters;

  void complete(std::optional<Stored> v, std::exception_ptr e) {
    std::lock_guard lock(m);
    if (done) return;
    done = true;
    value = std::move(v);
    error = std::move(e);
    while (!waiters.empty()) static_cast<Waiter&>(*waiters.pop_front()).parker->unpark();
  }

  T take_locked() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

  void unlink(Waiter& w) {
    std::lock_guard lock(m);
    waiters.erase(w);
  }
};

// Completes the task with TaskAborted if the work is destroyed before it reports.
template <class T>
struct TaskCompleter {
  std::shared_ptr<TaskState<T>> state;
  explicit TaskCompleter(std::shared_ptr<TaskState<T>> s) : state(std::move(s)) {}
  TaskCompleter(TaskCompleter&& o) noexcept = default;
  ~TaskCompleter() {
    if (state) state->complete(std::nullopt, std::make_exception_ptr(TaskAborted()));
  }
  template <class F>
  void run(F& f) {
    auto s = std::move(state);
    try {
      if constexpr (std::is_void_v<T>) {
        f();
        s->complete(std::monostate{}, nullptr);
      } else {
        s->complete(f(), nullptr);
      }
    } catch (...) {
      s->complete(std::nullopt, std::current_exception());
    }
  }
};

class BlockingPool;

}  // namespace detail

/// Handle to spawned work. Dropping it detaches the work; the result is then discarded.
template <class T>
class Task {
 public:
  /// Waits (as a task) for the result; rethrows what the work threw.
  boost::asio::awaitable<T> join() {
    auto& s = *s_;
    {
      std::lock_guard lock(s.m);
      if (s.done) co_return s.take_locked();
    }
    detail::TaskParker parker;
    using Waiter = typename detail::TaskState<T>::Waiter;
    Waiter w;
    w.parker = &parker;
    struct Unlink {
      detail::TaskState<T>& state;
      Waiter& waiter;
      ~Unlink() { state.unlink(waiter); }
    } unlink{s, w};
    auto arm = [&] {
      std::lock_guard lock(s.m);
      if (s.done) parker.unpark(); else s.waiters.push_back(w);
    };
    co_await parker.park(arm);
    std::lock_guard lock(s.m);
    co_return s.take_locked();
  }

  /// Waits (as a thread, never a runtime worker) for the result; rethrows what the work threw.
  T get() {
    auto& s = *s_;
    detail::ThreadParker parker;
    typename detail::TaskState<T>::Waiter w;
    w.parker = &parker;
    {
      std::lock_guard lock(s.m);
      if (s.done) return s.take_locked();
      if (detail::on_runtime_worker())
        throw std::logic_error("blocking wait on a runtime worker thread");
      s.waiters.push_back(w);
    }
    parker.wait();
    std::lock_guard lock(s.m);
    return s.take_locked();
  }

  bool done() const {
    std::lock_guard lock(s_->m);
    return s_->done;
  }

 private:
  friend class Runtime;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::TaskState<T>> s_;
};

struct RuntimeOptions {
  /// Worker threads running the io_context; 0 means one per processor the process may run on.
  std::size_t worker_threads = 0;
  /// Upper bound of the blocking pool, which starts threads as jobs arrive.
  std::size_t max_blocking_threads = 64;
  /// Thread name of the workers; blocking threads add "-b" (the name cut to fit).
  ThreadName thread_name = "orvane-worker";
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() noexcept { return *ctx_; }
  boost::asio::any_io_executor executor() noexcept { return ctx_->get_executor(); }

  /// Starts a task on the workers.
  template <class T>
  Task<T> spawn(boost::asio::awaitable<T> work) {
    auto state = std::make_shared<detail::TaskState<T>>();
    std::shared_lock lock(stop_m_);
    if (stopped_) throw TaskAborted();
    boost::asio::co_spawn(*ctx_, run_task<T>(detail::TaskCompleter<T>(state), std::move(work)),
                          boost::asio::detached);
    return Task<T>(std::move(state));
  }

  /// Runs `f()` on the blocking pool.
  template <class F>
  auto spawn_blocking(F f) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<R>>();
    post_blocking([done = detail::TaskCompleter<R>(state), f = std::move(f)]() mutable {
      done.run(f);
    });
    return Task<R>(std::move(state));
  }

  /// Runs `work` on the runtime and blocks the calling thread until it ends; refuses to run on
  /// a worker thread (std::logic_error).
  template <class T>
  T block_on(boost::asio::awaitable<T> work) {
    if (detail::on_runtime_worker())
      throw std::logic_error("block_on called on a runtime worker thread");
    return spawn(std::move(work)).get();
  }

  /// Stops and joins everything; idempotent.
  void stop();

  std::size_t worker_count() const noexcept { return workers_.size(); }

 private:
  // A frame destroyed before the work ends reports TaskAborted through `done`.
  template <class T>
  static boost::asio::awaitable<void> run_task(detail::TaskCompleter<T> done,
                                               boost::asio::awaitable<T> work) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        done.state->complete(std::monostate{}, nullptr);
      } else {
        done.state->complete(co_await std::move(work), nullptr);
      }
    } catch (...) {
      done.state->complete(std::nullopt, std::current_exception());
    }
    done.state.reset();
  }

  void post_blocking(detail::UniqueTask job);

  std::unique_ptr<boost::asio::io_context> ctx_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::unique_ptr<detail::BlockingPool> blocking_;
  std::shared_mutex stop_m_;
  bool stopped_ = false;
};

}  // namespace orvane::core
