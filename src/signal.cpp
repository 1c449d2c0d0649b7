/*
 * Waits on the caller's executor for SIGINT or SIGTERM and logs which one came, unless the stop
 * token ends the wait.
 */
#include "signal.hpp"

#include <csignal>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/shutdown.hpp"

namespace orvane::signal {

boost::asio::awaitable<void> shutdown_signal(std::stop_token stop) {
  std::optional<core::ShutdownSignal> watcher;
  try {
    watcher.emplace(co_await boost::asio::this_coro::executor);
  } catch (const boost::system::system_error& e) {
    throw AppError(std::error_code(e.code().value(), std::system_category()));
  }
  co_await watcher->wait(stop);
  // Tested before signal_number(), since a stopped wait may have no signal to name. If both
  // happened, stop wins and nothing is logged.
  if (stop.stop_requested()) co_return;
  if (watcher->signal_number() == SIGTERM) core::log::info("orvane::signal", "SIGTERM received, shutting down");
  else core::log::info("orvane::signal", "SIGINT received, shutting down");
}

}  // namespace orvane::signal
