#pragma once
// The console interrupt as a future: what the serving modes wait on to shut down gracefully.

#include "orvane/core/runtime/asio.hpp"

#include <boost/asio/awaitable.hpp>

namespace orvane::signal {

/// Completes once SIGINT or SIGTERM has arrived, logging "SIGINT received, shutting down". Each
/// call watches on its own; one signal completes every watcher. Throws AppError (Io) when the
/// signals cannot be watched, rather than completing as though one had come.
boost::asio::awaitable<void> shutdown_signal();

}  // namespace orvane::signal
