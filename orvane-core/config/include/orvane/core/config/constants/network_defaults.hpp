#pragma once
// The process's network defaults: ports, two hosts, the GPU compute endpoint and two directories
// where other services' sockets may lie. Resolved once per process (compiled defaults, then the
// environment, then the capability registry file) by `resolved_network_defaults`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::core {
struct CapabilityRegistry;
}

namespace orvane::core::constants {

struct NetworkDefaults {
  std::uint16_t web_port = 3000;
  std::uint16_t headless_port = 8080;
  std::uint16_t websocket_port = 8765;
  std::uint16_t sandbox_security_port = 9000;
  std::uint16_t sandbox_discovery_port = 8080;
  std::uint16_t display_backend_port = 9001;
  std::uint16_t tcp_fallback_port = 9900;
  std::vector<std::uint16_t> discovery_ports{8080, 8081, 3000, 9000, 9900};
  std::string loopback_host = "127.0.0.1";
  std::string bind_host = "0.0.0.0";
  std::string gpu_compute_endpoint = "fennic://localhost:9001";
  std::string legacy_tmp_prefix = "/tmp";
  std::string alternative_run_dir = "/var/run/Kelvaro";

  // A default-constructed record holds the compiled defaults.

  /// This record with the environment overrides applied (unparsable values are ignored).
  NetworkDefaults apply_env() const;
  /// The compiled defaults with the environment applied.
  static NetworkDefaults from_env();
  /// This record with the registry's overrides applied: a `fallbacks` port by the field's name
  /// wins over a `capability_ports` entry; a registry port list replaces the list, even empty.
  NetworkDefaults apply_registry(const CapabilityRegistry& registry) const;
  static NetworkDefaults from_capability_registry(const CapabilityRegistry& registry);
  /// Defaults, environment, then the default registry file (any failure: an empty registry).
  static NetworkDefaults resolve();

  friend bool operator==(const NetworkDefaults&, const NetworkDefaults&) = default;
};

/// The process-wide record, resolved at the first call and never again.
const NetworkDefaults& resolved_network_defaults();

/// The variable as a port (optional "+", digits, 0..65535), else none.
std::optional<std::uint16_t> env_port(const char* name);

/// The first set of ORVANE_GPU_COMPUTE_ENDPOINT, GPU_RENDERING_ENDPOINT,
/// COMPUTE_PROVIDER_ENDPOINT, GPU_COMPUTE_ENDPOINT (an empty value counts as set).
std::optional<std::string> env_gpu_compute_endpoint();

/// Comma-separated ports, each piece trimmed; pieces that are no port are dropped.
std::vector<std::uint16_t> parse_port_list(std::string_view text);

}  // namespace orvane::core::constants
