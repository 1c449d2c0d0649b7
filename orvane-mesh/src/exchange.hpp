#pragma once
// One request over a new local-socket connection, the reply read until the peer ends the stream,
// all of it under one time limit and the reply under a size cap.

#include <utility>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/transport_endpoint.hpp"

namespace orvane::mesh::detail {

struct ExchangeOptions {
  bool shutdown_write = false;  // mark the end of the request by closing the writing direction
  std::chrono::milliseconds limit{10000};
  std::size_t max_reply = 8u * 1024 * 1024;
  /// Connect failures as the transport error's own text ("connection failed: ...") rather than
  /// the I/O error it converts into.
  bool transport_text = false;
};

/// The reply bytes; none when the time limit passed first. I/O failures (connect, write,
/// shutdown, read, a reply over the cap) throw core::TransportIoError carrying the error's text.
boost::asio::awaitable<std::optional<std::string>> exchange(core::TransportEndpoint endpoint, std::string request,
                                                            ExchangeOptions options);

}  // namespace orvane::mesh::detail
