#pragma once
// The accept loop every listener of the server shares: Unix peers of another user are closed at
// once, at most 256 connections are served at a time (at the cap the one idle longest gives way
// where the listener keeps a book of its connections; else the new one is closed), and each
// connection runs as its own task on a strand of the executor, or on one of a set of
// single-threaded loops where the caller gives them.

#include "orvane/core/runtime/asio.hpp"
#include "orvane/core/runtime/connection_threads.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane::core {
class TransportListener;
class TransportStream;
}  // namespace orvane::core

namespace orvane::server {

class ConnectionBook;

/// Connections served at once per listener; more are closed at accept.
inline constexpr std::size_t max_connections_per_listener = 256;

using ConnectionTask = std::function<boost::asio::awaitable<void>(core::TransportStream)>;

/// True when the stream is TCP, or a Unix peer running as this user.
bool peer_is_this_user(core::TransportStream& stream);

enum class OnAcceptError { Retry, End };

/// Connections served on threads of their own loops, least-loaded first.
using core::ConnectionThreads;

/// Accepts until `stop` (then returns). With End an accept failure is rethrown. With `threads`
/// the connections are served there, else on strands of `executor`. With `book` (where the
/// tasks book their connections) the connection idle longest is closed for a new one at the cap.
boost::asio::awaitable<void> accept_connections(core::TransportListener& listener, boost::asio::any_io_executor executor,
                                                std::stop_token stop, std::string_view log_target, ConnectionTask task,
                                                OnAcceptError on_error = OnAcceptError::Retry,
                                                ConnectionThreads* threads = nullptr, ConnectionBook* book = nullptr);

}  // namespace orvane::server
