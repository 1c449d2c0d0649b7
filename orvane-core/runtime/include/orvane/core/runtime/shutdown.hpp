#pragma once
// Graceful shutdown: SIGINT and SIGTERM (or a call to `request()`) set a flag that tasks and
// threads can wait for. Copies share one state.

#include "orvane/core/runtime/asio.hpp"

#include <memory>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane::core {

class ShutdownSignal {
 public:
  /// Triggered only by `request()`.
  ShutdownSignal();
  /// Also triggered by SIGINT and SIGTERM, which are handled on `ex` from now on (the default
  /// disposition returns once the last copy is gone).
  explicit ShutdownSignal(const boost::asio::any_io_executor& ex);

  bool requested() const noexcept;
  /// The signal that started the shutdown (SIGINT or SIGTERM); 0 before, or after `request()`.
  int signal_number() const noexcept;
  /// Starts the shutdown; later calls do nothing.
  void request() noexcept;

  /// Returns once shutdown is requested, or when `stop` is triggered first (as a branch of
  /// `first_of`, for one); `requested()` tells which.
  boost::asio::awaitable<void> wait(std::stop_token stop = {}) const;
  /// Blocks a thread (never a runtime worker) until shutdown is requested.
  void wait_blocking() const;
  /// A token that is triggered with the shutdown, for the waits that take one.
  std::stop_token stop_token() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

/// Ignores SIGPIPE for the whole process, so that writing to a closed socket or pipe fails with
/// EPIPE instead of killing it. Takes effect once; later calls do nothing.
void ignore_sigpipe() noexcept;

}  // namespace orvane::core
