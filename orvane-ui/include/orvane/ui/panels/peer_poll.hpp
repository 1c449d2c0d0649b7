#pragma once
// One peer call kept going from the frame: at most one task under its key, a finished call taken
// once, and failures paced by the backoff (only the first of a streak asks for a warning). When a
// call is due is the caller's: each panel has its own interval.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "orvane/desktop/tasks.hpp"

namespace orvane::ui::panels {

class PeerPoll {
 public:
  explicit PeerPoll(std::string key, desktop::Backoff backoff = desktop::Backoff()) : key_(std::move(key)), backoff_(backoff) {}

  template <class T>
  struct Result {
    std::optional<T> value;  // present on success
    std::string error;       // the call's failure, or the runner's time-out text
    bool timed_out = false;
    bool first_failure = false;  // the failure starts a streak
  };

  /// Queues `work(const TaskContext&) -> T` unless a call is under way or the backoff holds it back.
  template <class T, class Work>
  bool start(desktop::TaskRunner& runner, desktop::SteadyTime now, std::chrono::milliseconds timeout, Work work) {
    if (runner.busy(key_) || !backoff_.ready(now)) return false;
    return runner.submit<T>(key_, timeout, std::move(work));
  }

  /// The finished call, once.
  template <class T>
  std::optional<Result<T>> take(desktop::TaskRunner& runner, desktop::SteadyTime now) {
    auto r = runner.poll<T>(key_);
    if (!r) return std::nullopt;
    Result<T> out;
    if (r->ok()) {
      backoff_.succeeded();
      out.value = std::move(r->value);
    } else {
      out.error = std::move(r->error);
      out.timed_out = r->status == desktop::TaskStatus::TimedOut;
      out.first_failure = backoff_.failed(now);
    }
    return out;
  }

  bool busy(const desktop::TaskRunner& runner) const { return runner.busy(key_); }
  const desktop::Backoff& backoff() const { return backoff_; }

 private:
  std::string key_;
  desktop::Backoff backoff_;
};

}  // namespace orvane::ui::panels
