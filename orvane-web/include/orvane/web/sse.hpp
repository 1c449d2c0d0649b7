#pragma once
// Server-sent events with a keep-alive comment on an injectable clock.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "orvane/web/http.hpp"

namespace orvane::web {

/// Waits `d`; false when `stop` ended the wait first.
using Sleeper = std::function<boost::asio::awaitable<bool>(std::chrono::steady_clock::duration, std::stop_token)>;
/// The next event, already framed ("event: x\ndata: y\n\n"); none ends the stream. Must honour
/// the token.
using NextEvent = std::function<boost::asio::awaitable<std::optional<std::string>>(std::stop_token)>;

/// One event in the wire form: the name line, one data line, an empty line.
std::string sse_event(std::string_view name, std::string_view data);

/// A 200 "text/event-stream" answer (no-cache, uncompressed) fed by `next`; after `keepalive`
/// without a write it sends ": keepalive". `sleep` defaults to the steady clock.
Response sse_response(NextEvent next, std::chrono::steady_clock::duration keepalive, Sleeper sleep = {});

}  // namespace orvane::web
