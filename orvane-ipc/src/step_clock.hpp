#pragma once
// The time limit of one waiting step of an exchange: when it runs out, the socket is shut down,
// which ends the step's pending operation, unless the clock was stopped first. One thread of the
// process watches every armed clock. Arming and stopping take a lock and make no system call as
// long as the watcher's next wake-up comes no later than the new limit, which holds for calls
// made one after another with the same limits: a per-call timer would cost a system call to set
// it and another turn of the event loop to cancel it. The owner closes the socket only after
// stopping the clock, so the watcher never touches a descriptor that was closed and reused.

#include <chrono>
#include <cstdint>

namespace orvane::ipc::detail {

class StepClock {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit StepClock(int fd) noexcept : fd_(fd) {}
  ~StepClock() {
    if (used_) disarm();
  }
  StepClock(const StepClock&) = delete;
  StepClock& operator=(const StepClock&) = delete;

  /// Starts the clock for one step.
  void arm(Duration limit);
  /// Stops the clock; true when the time had run out (and the socket was shut down).
  bool disarm();

 private:
  friend class StepWatch;
  int fd_;
  bool used_ = false;    // the owner's own: a clock never armed needs no lock to go
  bool armed_ = false;   // these under the watcher's lock
  bool fired_ = false;
  std::chrono::steady_clock::time_point due_{};
  std::uint64_t key_ = 0;
};

}  // namespace orvane::ipc::detail
