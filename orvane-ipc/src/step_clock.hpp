#pragma once
// The time limit of one waiting step of an exchange: when it runs out, the socket is shut down,
// which ends the step's pending operation, unless the clock was stopped first. One thread of the
// process watches every armed clock, and ends once none is armed or due. Arming and stopping take
// a lock and make no system call as long as the watcher's next wake-up comes no later than the
// new limit, which holds for calls made one after another with the same limits (a timer per call
// costs a system call to set it and another turn of the event loop to cancel it). A clock that
// runs out has the shutdown done on the stream's executor, as any handler of the stream, and only
// while the stream still holds its socket: the watcher never touches a descriptor that was closed
// and perhaps reused.

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "orvane/core/net/transport.hpp"

namespace orvane::ipc::detail {

class StepClock {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit StepClock(core::TransportStream& stream);
  ~StepClock() {
    if (used_) disarm();
  }
  StepClock(const StepClock&) = delete;
  StepClock& operator=(const StepClock&) = delete;

  /// Starts the clock for one step.
  void arm(Duration limit);
  /// Stops the clock; true when the time had run out (and the socket was shut down).
  bool disarm();

  struct State {
    core::TransportStream* stream;
    int fd;
    boost::asio::any_io_executor executor;
    // Under the watcher's lock.
    bool armed = false;
    bool fired = false;
    std::chrono::steady_clock::time_point due{};
    std::uint64_t key = 0;
  };

 private:
  std::shared_ptr<State> st_;
  bool used_ = false;  // the owner's own: a clock never armed needs no lock to go
};

}  // namespace orvane::ipc::detail
