#pragma once
// One accepted JSON-RPC connection, from its first byte to its end.

#include "orvane/core/runtime/asio.hpp"

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/net/transport.hpp"
#include "orvane/server/method_gate.hpp"
#include "orvane/server/posture.hpp"

namespace orvane::server {

class RpcHandlers;

class ConnectionBook;

struct ConnectionSettings {
  std::shared_ptr<const MirlHandshakeConfig> handshake;  // present exactly in production
};

/// True when the peeked bytes open a JSON object whose "protocol" member starts in them.
bool is_mirl_json_announcement(std::string_view peeked) noexcept;

/// Serves the connection until it ends; every failure is logged here and ends only this connection.
/// Plain lines are served under the limits of the listener's `book` when one is given.
boost::asio::awaitable<void> serve_connection(core::TransportStream stream, const RpcHandlers& handlers,
                                              CallerContext caller, const ConnectionSettings& settings,
                                              ConnectionBook* book = nullptr);

}  // namespace orvane::server
