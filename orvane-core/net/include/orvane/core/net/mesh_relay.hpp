#pragma once
// The process-wide slot of the mesh-relay configuration: the gateway through which mesh-relay
// endpoints are reached. Empty until something installs a configuration.

#include <optional>

#include "orvane/core/net/transport_endpoint.hpp"

namespace orvane::core {

struct MeshRelayConfig {
  TransportEndpoint relay;  // the relay gateway
  friend bool operator==(const MeshRelayConfig&, const MeshRelayConfig&) = default;
};

/// A copy of the installed configuration, or none.
std::optional<MeshRelayConfig> mesh_relay_config();
/// Installs `config`, replacing any earlier one; logs INFO with the gateway.
void set_mesh_relay_config(MeshRelayConfig config);
void clear_mesh_relay_config();

}  // namespace orvane::core
