#pragma once
// The live topology: the shared graph joined with this machine's mesh peers, built on demand.

#include <filesystem>
#include <vector>

#include "data_service/types.hpp"
#include "orvane/mesh/mesh_peers.hpp"

namespace orvane::core {
class GraphEngine;
}

namespace orvane::data_service::mesh {

/// The peers of the mesh manifest (read afresh), in node order; none without a manifest.
std::vector<::orvane::mesh::MeshPeer> mesh_peers();

/// `graph` null (or empty) gives empty veltan and edge lists. `source` is "nerith_api" only with
/// a provider and at least one veltan.
LiveTopology live_topology(bool has_provider, const core::GraphEngine* graph);

/// The discovery/relay service's socket: QUENMAR_RUNTIME_DIR/tallowick.sock, else
/// XDG_RUNTIME_DIR/quenmar/tallowick.sock when it exists, else /run/membrane/tallowick.sock.
std::filesystem::path resolve_tallowick_sock();

}  // namespace orvane::data_service::mesh
