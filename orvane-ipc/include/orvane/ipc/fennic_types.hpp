#pragma once
// The records of the fennic binary-RPC service `OrvaneRpc`: its seven operations, their request
// and response cases and the records they carry. Fields are in declaration (= wire) order; the
// wire form is in fennic_codec.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::ipc::fennic {

using TextMap = std::map<std::string, std::string>;

struct HealthStatus {
  std::string status;
  std::string version;
  std::uint64_t uptime_seconds = 0;
  std::vector<std::string> capabilities;
  TextMap details;
  friend bool operator==(const HealthStatus&, const HealthStatus&) = default;
};

struct VersionInfo {
  std::string version;
  std::string fennic_version;
  std::string jsonrpc_version;
  std::optional<std::string> build;
  std::vector<std::string> capabilities;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

struct ProtocolInfo {
  std::string name;
  std::string endpoint;
  bool available = false;
  std::uint8_t priority = 0;
  TextMap options;
  friend bool operator==(const ProtocolInfo&, const ProtocolInfo&) = default;
};

struct VeltanMetrics {
  std::optional<float> cpu_percent;
  std::optional<float> memory_mb;
  bool gpu_available = false;
  std::uint64_t requests_total = 0;
  std::optional<float> latency_ms;
  std::optional<std::uint64_t> active_connections;
  std::uint64_t uptime_seconds = 0;
  TextMap custom;
  friend bool operator==(const VeltanMetrics&, const VeltanMetrics&) = default;
};

struct VeltanEndpoint {
  std::string id;
  std::optional<std::string> fennic_endpoint;
  std::string jsonrpc_endpoint;
  std::vector<std::string> capabilities;
  std::string health;
  std::string version;
  TextMap metadata;
  friend bool operator==(const VeltanEndpoint&, const VeltanEndpoint&) = default;
};

struct RenderRequest {
  std::vector<std::uint8_t> topology;
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  TextMap settings;
  std::optional<TextMap> metadata;
  friend bool operator==(const RenderRequest&, const RenderRequest&) = default;
};

struct RenderError {
  std::string kind;
  std::string message;
  /// "{kind}: {message}"
  std::string display() const { return kind + ": " + message; }
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

struct RenderResponse {
  bool success = false;
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<RenderError> error;
  std::uint64_t render_time_ms = 0;
  friend bool operator==(const RenderResponse&, const RenderResponse&) = default;
};

// ---- requests: one case per operation, in the service's order ----

namespace request {
struct CapabilitiesList {
  friend bool operator==(const CapabilitiesList&, const CapabilitiesList&) = default;
};
struct DiscoveryFindCapability {
  std::string capability;
  friend bool operator==(const DiscoveryFindCapability&, const DiscoveryFindCapability&) = default;
};
struct HealthCheck {
  friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
};
struct VersionGet {
  friend bool operator==(const VersionGet&, const VersionGet&) = default;
};
struct ProtocolsList {
  friend bool operator==(const ProtocolsList&, const ProtocolsList&) = default;
};
struct UiRenderGraph {
  RenderRequest request;
  friend bool operator==(const UiRenderGraph&, const UiRenderGraph&) = default;
};
struct MetricsGet {
  friend bool operator==(const MetricsGet&, const MetricsGet&) = default;
};
}  // namespace request

/// The variant index is the case index on the wire.
using OrvaneRpcRequest =
    std::variant<request::CapabilitiesList, request::DiscoveryFindCapability, request::HealthCheck,
                 request::VersionGet, request::ProtocolsList, request::UiRenderGraph, request::MetricsGet>;

/// The answer of each operation, in the same order (the variant index is the case index).
using OrvaneRpcResponse =
    std::variant<std::vector<std::string>, std::vector<VeltanEndpoint>, HealthStatus, VersionInfo,
                 std::vector<ProtocolInfo>, RenderResponse, VeltanMetrics>;

inline constexpr std::size_t operation_count = 7;

/// "OrvaneRpc.capabilities_list", ... for the case index; empty beyond the last.
std::string_view request_name(std::size_t case_index);

}  // namespace orvane::ipc::fennic
