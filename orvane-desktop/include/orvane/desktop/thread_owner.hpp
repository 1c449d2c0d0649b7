#pragma once
// State that only the window thread may touch carries one of these: the first check claims the
// calling thread, and a later check from any other thread is refused, so a call from a server or
// task thread shows as an error at once rather than as a data race.

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::desktop {

class ThreadOwner {
 public:
  /// Throws std::logic_error naming `what` when called off the owning thread.
  void check(std::string_view what) const {
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id owner{};
    if (owner_.compare_exchange_strong(owner, me, std::memory_order_relaxed) || owner == me) return;
    throw std::logic_error(std::string(what) + " called off the window thread");
  }
  /// Makes the calling thread the owner; the old one is refused from then on. Only once the old
  /// owner is done with the state and that is ordered before this call (it was joined).
  void hand_over() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace orvane::desktop
