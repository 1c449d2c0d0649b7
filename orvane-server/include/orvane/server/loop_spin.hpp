#pragma once
// Keeps a connection loop polling for a moment after it served a request instead of sleeping in
// the kernel: a peer waiting for each answer sends its next request within tens of microseconds,
// and a loop asleep by then costs a sleep, a wake-up and a context switch on both sides.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace orvane::server {

/// Installed on the loops of one thread each (touched from that thread only): kick() after each
/// answer keeps the loop's reactor polled without blocking until `window` has passed since.
class LoopSpin : public boost::asio::execution_context::service {
 public:
  using key_type = LoopSpin;
  static inline boost::asio::execution_context::id id;
  static constexpr std::chrono::microseconds window{50};

  explicit LoopSpin(boost::asio::execution_context& ctx)
      : service(ctx), ctx_(static_cast<boost::asio::io_context&>(ctx)) {}

  /// The spin of the loop that runs `ex`, if it has one.
  static LoopSpin* of(const boost::asio::any_io_executor& ex) {
    const auto* loop = ex.target<boost::asio::io_context::executor_type>();
    if (!loop || !boost::asio::has_service<LoopSpin>(loop->context())) return nullptr;
    return &boost::asio::use_service<LoopSpin>(loop->context());
  }

  /// Whether the loop is polling now.
  bool spinning() const noexcept { return running_; }

  void kick() {
    until_ = Clock::now() + window;
    if (running_) return;
    running_ = true;
    boost::asio::post(ctx_, [this] { step(); });
  }

 private:
  using Clock = std::chrono::steady_clock;
  void shutdown() override {}
  // A handler in the queue makes the loop poll its reactor rather than wait in it.
  void step() {
    if (Clock::now() >= until_) {
      running_ = false;
      return;
    }
    boost::asio::post(ctx_, [this] { step(); });
  }

  boost::asio::io_context& ctx_;
  Clock::time_point until_{};
  bool running_ = false;
};

}  // namespace orvane::server
