#pragma once
// Work that must not hold the frame: a small pool runs it off the interface thread, one task per
// key at a time, and the frame polls for the result. Time-outs are judged on the runner's clock
// when the frame polls, so they can be tested without waiting; `Backoff` paces retries after
// failures on the same kind of clock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace orvane::desktop {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;

/// Waits between retries: none before the first failure, then `first`, doubling after each further
/// failure up to `max`; a success ends the streak. Only the first failure of a streak asks for a
/// warning, so a peer that stays away is reported once.
class Backoff {
 public:
  using Duration = std::chrono::steady_clock::duration;
  explicit Backoff(Duration first = std::chrono::seconds(5), Duration max = std::chrono::seconds(60))
      : first_(first), max_(max) {}

  /// Whether an attempt may start at `now`.
  bool ready(SteadyTime now) const { return !retry_at_ || now >= *retry_at_; }
  /// Records a failure at `now`; true when it starts a streak (the caller warns then, and only then).
  bool failed(SteadyTime now);
  /// Records a success: the next attempt may start at once and the next failure warns again.
  void succeeded() {
    failures_ = 0;
    retry_at_.reset();
  }
  unsigned failures() const { return failures_; }
  std::optional<SteadyTime> retry_at() const { return retry_at_; }

 private:
  Duration first_, max_;
  unsigned failures_ = 0;
  std::optional<SteadyTime> retry_at_;
};

enum class TaskStatus : std::uint8_t { Done, Failed, TimedOut, Cancelled };

template <class T>
struct TaskResult {
  TaskStatus status = TaskStatus::Done;
  std::optional<T> value;  // present exactly when `status` is Done
  std::string error;       // what the work threw, or why it has no result
  bool ok() const { return status == TaskStatus::Done; }
};

/// What running work may ask: how long it has (so that its own calls can stop in time) and
/// whether the runner is shutting down.
class TaskContext {
 public:
  TaskContext(std::chrono::milliseconds timeout, std::shared_ptr<const std::atomic<bool>> stop_flag)
      : timeout_(timeout), stop_(std::move(stop_flag)) {}
  std::chrono::milliseconds timeout() const { return timeout_; }
  bool cancelled() const { return stop_ && stop_->load(); }

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<const std::atomic<bool>> stop_;  // the runner's shutdown flag
};

struct TaskRunnerOptions {
  /// Threads started as work arrives, at most this many.
  std::size_t max_threads = 2;
  /// Keys queued or running at once; `submit` refuses more.
  std::size_t max_tasks = 64;
  /// The clock time-outs are judged on (the steady clock when empty).
  SteadyClock clock;
  /// How long shutdown waits for running work before it leaves it behind.
  std::chrono::milliseconds shutdown_grace{500};
};

class TaskRunner {
 public:
  explicit TaskRunner(TaskRunnerOptions options = {});
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  /// Queues `work(const TaskContext&) -> T` under `key`. Refused (false) while a task of that key is
  /// queued or running (also one past its time-out), when the runner is full, or after shutdown.
  /// The work must own what it uses: past shutdown's grace it may outlive the runner's owner.
  template <class T, class F>
  bool submit(std::string_view key, std::chrono::milliseconds timeout, F work) {
    return submit_erased(key, timeout, &typeid(T),
                         [w = std::move(work)](const TaskContext& ctx) mutable -> std::shared_ptr<void> {
                           return std::make_shared<T>(w(ctx));
                         });
  }

  /// The result of the task under `key` once it is there, else nothing. A task that has not
  /// finished by its time-out gives TimedOut; its late result is discarded. A result is given once.
  template <class T>
  std::optional<TaskResult<T>> poll(std::string_view key) {
    auto r = poll_erased(key, &typeid(T));
    if (!r) return std::nullopt;
    TaskResult<T> out;
    out.status = r->status;
    out.error = std::move(r->error);
    if (r->value) out.value = std::move(*static_cast<T*>(r->value.get()));
    return out;
  }

  /// Whether a task of `key` is queued or running (also one past its time-out).
  bool busy(std::string_view key) const;
  /// Whether a result of `key` waits for its poll.
  bool finished(std::string_view key) const;

  /// Drops queued work (its keys give Cancelled), tells running work through its context, waits up
  /// to the grace for it, then leaves the rest behind. Idempotent; the destructor calls it.
  void shutdown();

  struct State;

 private:
  struct Erased {
    TaskStatus status;
    std::shared_ptr<void> value;
    std::string error;
  };
  using ErasedWork = std::function<std::shared_ptr<void>(const TaskContext&)>;
  bool submit_erased(std::string_view key, std::chrono::milliseconds timeout, const std::type_info* type,
                     ErasedWork work);
  std::optional<Erased> poll_erased(std::string_view key, const std::type_info* type);

  std::shared_ptr<State> s_;
};

}  // namespace orvane::desktop
