/*
 * Builds the live view from two sources, the graph's records converted by to_live and the peers
 * derived from the mesh manifest, and separately works out a socket path from the environment. The
 * graph comes in as a plain pointer and no lock is taken here, so the caller must keep it
 * unchanged during the call.
 */
#include "data_service/mesh.hpp"

#include "orvane/core/base/env.hpp"
#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/mesh/gate_mesh.hpp"

namespace orvane::data_service::mesh {

std::vector<::orvane::mesh::MeshPeer> mesh_peers() {
  const auto topology = ::orvane::mesh::ManifestMeshTopology::discover();
  return ::orvane::mesh::derive_mesh_peers(topology.nodes());
}

LiveTopology live_topology(bool has_provider, const core::GraphEngine* graph) {
  LiveTopology view;
  // Without nodes the edges are skipped too.
  if (graph && !graph->nodes().empty()) {
    view.veltans.reserve(graph->nodes().size());
    for (const auto& node : graph->nodes()) view.veltans.push_back(to_live(node.info));
    view.edges.reserve(graph->edges().size());
    for (const auto& edge : graph->edges()) view.edges.push_back(to_live(edge));
  }
  for (auto& peer : mesh_peers()) {
    view.mesh_peers.push_back(LiveMeshPeer{std::move(peer.gate_id),
                                           std::string(::orvane::mesh::display_name(peer.status)),
                                           std::move(peer.transport), peer.latency_ms, std::move(peer.capabilities)});
  }
  view.timestamp = unix_seconds_now();
  view.veltan_count = view.veltans.size();
  view.edge_count = view.edges.size();
  view.mesh_peer_count = view.mesh_peers.size();
  // A provider with an empty graph still reports "static_fallback", and so does a filled graph
  // without a provider.
  view.source = has_provider && !view.veltans.empty() ? "nerith_api" : "static_fallback";
  return view;
}

// The first variable is taken without looking at the disk; the second path must exist, and an
// error while checking counts as absent.
std::filesystem::path resolve_tallowick_sock() {
  if (const auto dir = core::env::var("QUENMAR_RUNTIME_DIR")) return std::filesystem::path(*dir) / "tallowick.sock";
  if (const auto xdg = core::env::var("XDG_RUNTIME_DIR")) {
    const auto path = std::filesystem::path(*xdg) / "quenmar" / "tallowick.sock";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  return "/run/membrane/tallowick.sock";
}

}  // namespace orvane::data_service::mesh
