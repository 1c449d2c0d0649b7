#pragma once
// Choosing how to reach another service from its endpoint text, and reading its health and
// capability answers into the binary-RPC records, so callers see one error type whatever answered.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/ipc/fennic_client.hpp"
#include "orvane/ipc/fennic_types.hpp"

namespace orvane::ipc {
class JsonRpcClientError;
}

namespace orvane::livelink {

enum class ConnectionProtocol : std::uint8_t { Fennic, JsonRpc, Https };

/// By the prefix, case-sensitive: "fennic://", then "unix://" and "ipc://", then "http://" and
/// "https://"; anything else is Https (logged at DEBUG).
ConnectionProtocol detect_protocol(std::string_view endpoint);

/// The URLs to try: an "https://" URL, then its plain "http://" form only when the host is a
/// loopback host (localhost, 127.0.0.0/8, ::1): TLS is never given up over a network.
std::vector<std::string> https_fallback_urls(std::string_view url);

/// Lenient: missing or mistyped members give "unknown", "", 0, no capabilities.
ipc::fennic::HealthStatus parse_health_from_json(const nlohmann::json& result);
/// The strings of the `capabilities` array; Configuration "Response missing 'capabilities' array".
std::vector<std::string> parse_capabilities_from_json(const nlohmann::json& result);
ipc::FennicClientError jsonrpc_to_fennic_error(const ipc::JsonRpcClientError& error);

/// The path after "unix://" or "ipc://"; Configuration "Invalid Unix socket endpoint (expected
/// unix:// or ipc://): {endpoint}" for anything else.
std::filesystem::path parse_unix_socket_path(std::string_view endpoint);

}  // namespace orvane::livelink
