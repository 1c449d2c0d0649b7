#include "step_clock.hpp"

#include <pthread.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace orvane::ipc::detail {

using Clock = std::chrono::steady_clock;

class StepWatch {
 public:
  static StepWatch& get() {
    // Never destroyed: a clock may be stopped while the process exits.
    static StepWatch* const watch = new StepWatch;
    return *watch;
  }

  void arm(StepClock& c, StepClock::Duration limit) {
    const auto due = Clock::now() + limit;
    const std::lock_guard lock(mutex_);
    if (c.armed_) armed_.erase({c.due_, c.key_});
    c.armed_ = true;
    c.fired_ = false;
    c.due_ = due;
    c.key_ = ++next_key_;
    armed_.emplace(std::pair{due, c.key_}, &c);
    busy_ = true;
    if (latest_ < due) latest_ = due;
    if (!running_) {
      try {
        start();
      } catch (...) {
        armed_.erase({c.due_, c.key_});
        c.armed_ = false;
        throw;
      }
    } else if (due < wake_at_) {
      wake_at_ = due;
      wake_.notify_one();
    }
  }

  bool disarm(StepClock& c) {
    const std::lock_guard lock(mutex_);
    if (c.armed_) {
      armed_.erase({c.due_, c.key_});
      c.armed_ = false;
    }
    return c.fired_;
  }

 private:
  StepWatch() = default;

  // Under the lock.
  void start() {
    if (!fork_handlers_) {
      ::pthread_atfork([] { get().mutex_.lock(); }, [] { get().mutex_.unlock(); }, [] { get().after_fork(); });
      fork_handlers_ = true;
    }
    wake_at_ = armed_.begin()->first.first;
    std::thread([this] { run(); }).detach();
    running_ = true;
  }

  // The child has no watcher thread and no pending steps of the parent's threads.
  void after_fork() {
    new (&wake_) std::condition_variable;
    armed_.clear();
    running_ = false;
    busy_ = false;
    wake_at_ = Clock::time_point::max();
    mutex_.unlock();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = Clock::now();
      while (!armed_.empty() && armed_.begin()->first.first <= now) {
        StepClock* c = armed_.begin()->second;
        armed_.erase(armed_.begin());
        c->armed_ = false;
        c->fired_ = true;
        ::shutdown(c->fd_, SHUT_RDWR);
      }
      if (!armed_.empty()) {
        wake_at_ = armed_.begin()->first.first;
      } else if (busy_ && now < latest_) {
        // Steps came and went since the last wake-up: keep a wake-up ahead, so that the next
        // ones, ending later, need no notification.
        wake_at_ = latest_;
      } else {
        wake_at_ = Clock::time_point::max();
      }
      busy_ = false;
      if (wake_at_ == Clock::time_point::max())
        wake_.wait(lock);
      else
        wake_.wait_until(lock, wake_at_);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, StepClock*> armed_;
  std::uint64_t next_key_ = 0;
  Clock::time_point wake_at_ = Clock::time_point::max();
  Clock::time_point latest_{};
  bool running_ = false;
  bool busy_ = false;
  bool fork_handlers_ = false;
};

void StepClock::arm(Duration limit) {
  used_ = true;
  StepWatch::get().arm(*this, limit);
}

bool StepClock::disarm() { return StepWatch::get().disarm(*this); }

}  // namespace orvane::ipc::detail
