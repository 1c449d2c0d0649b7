#pragma once
// The console interrupt as a future: what the serving modes wait on to shut down gracefully.

#include "orvane/core/runtime/asio.hpp"

#include <stop_token>

#include <boost/asio/awaitable.hpp>

namespace orvane::signal {

/// Completes once SIGINT or SIGTERM has arrived, logging "SIGINT received, shutting down" (or
/// "SIGTERM …" for that signal). Each
/// call watches on its own; one signal completes every watcher. Throws AppError (Io) when the
/// signals cannot be watched, rather than completing as though one had come. A triggered `stop`
/// ends the wait without the log line.
boost::asio::awaitable<void> shutdown_signal(std::stop_token stop = {});

}  // namespace orvane::signal
