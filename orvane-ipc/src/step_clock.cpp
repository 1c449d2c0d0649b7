#include <utility>

#include "step_clock.hpp"

#include <pthread.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include "orvane/core/base/thread_name.hpp"

namespace orvane::ipc::detail {

namespace {

using Clock = std::chrono::steady_clock;
using StatePtr = std::shared_ptr<StepClock::State>;

class StepWatch {
 public:
  static StepWatch& get() {
    // Never destroyed: a clock may be stopped while the process exits.
    static StepWatch* const watch = new StepWatch;
    return *watch;
  }

  void arm(const StatePtr& st, StepClock::Duration limit) {
    const auto due = Clock::now() + limit;
    const std::lock_guard lock(mutex_);
    if (st->armed) armed_.erase({st->due, st->key});
    st->armed = true;
    st->fired = false;
    st->due = due;
    st->key = ++next_key_;
    armed_.emplace(std::pair{due, st->key}, st);
    busy_ = true;
    if (latest_ < due) latest_ = due;
    if (!running_) {
      try {
        start();
      } catch (...) {
        armed_.erase({st->due, st->key});
        st->armed = false;
        throw;
      }
    } else if (due < wake_at_) {
      wake_at_ = due;
      wake_.notify_one();
    }
  }

  bool disarm(StepClock::State& st) {
    const std::lock_guard lock(mutex_);
    if (st.armed) {
      armed_.erase({st.due, st.key});  // none when it ran out and its shutdown is on the way
      st.armed = false;
    }
    return st.fired;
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

  // The child has no watcher thread, and the steps of the parent's other threads never end there.
  void after_fork() {
    new (&wake_) std::condition_variable;
    armed_.clear();
    running_ = false;
    busy_ = false;
    wake_at_ = Clock::time_point::max();
    mutex_.unlock();
  }

  // On the stream's executor, unless the step was stopped or followed by another meanwhile.
  void expire(const StatePtr& st, std::uint64_t key) {
    const std::lock_guard lock(mutex_);
    if (!st->armed || st->key != key) return;
    st->armed = false;
    st->fired = true;
    if (st->stream->native_handle() == st->fd) ::shutdown(st->fd, SHUT_RDWR);
  }

  void run() {
    // Not named after the thread that started it, whose name it would otherwise inherit.
    core::name_this_thread("orvane-steps");
    std::vector<std::pair<StatePtr, std::uint64_t>> due;
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = Clock::now();
      while (!armed_.empty() && armed_.begin()->first.first <= now) {
        due.emplace_back(std::move(armed_.begin()->second), armed_.begin()->first.second);
        armed_.erase(armed_.begin());
      }
      if (!due.empty()) {
        lock.unlock();
        for (auto& [st, key] : due) {
          auto ex = st->executor;
          boost::asio::post(ex, [this, st = std::move(st), key = key] { expire(st, key); });
        }
        due.clear();
        lock.lock();
        continue;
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
      if (wake_at_ == Clock::time_point::max()) {
        // Idle: the thread ends rather than outlive the calls that needed it (a host may unload
        // the library that holds its code); the next step that waits starts another.
        running_ = false;
        return;
      }
      wake_.wait_until(lock, wake_at_);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, StatePtr> armed_;
  std::uint64_t next_key_ = 0;
  Clock::time_point wake_at_ = Clock::time_point::max();
  Clock::time_point latest_{};
  bool running_ = false;
  bool busy_ = false;
  bool fork_handlers_ = false;
};

}  // namespace

StepClock::StepClock(core::TransportStream& stream)
    : st_(std::make_shared<State>(State{&stream, stream.native_handle(), stream.get_executor()})) {}

void StepClock::arm(Duration limit) {
  used_ = true;
  StepWatch::get().arm(st_, limit);
}

bool StepClock::disarm() { return StepWatch::get().disarm(*st_); }

}  // namespace orvane::ipc::detail
