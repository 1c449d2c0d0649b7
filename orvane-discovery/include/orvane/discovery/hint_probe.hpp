#pragma once
// Whether one named local socket is a usable JSON-RPC data provider.

#include <utility>

#include <string>

#include <boost/asio/awaitable.hpp>

#include "orvane/discovery/known_provider.hpp"

namespace orvane::discovery {

/// Makes a JSON-RPC provider for `socket_path` (10-second bounds) and asks it one `veltan.list`;
/// any answer without a JSON-RPC error hands the provider back. Throws the call's DiscoveryError.
boost::asio::awaitable<KnownVisualizationProvider> try_connect_jsonrpc(std::string socket_path);

}  // namespace orvane::discovery
