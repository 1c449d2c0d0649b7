/*
 * Works out from node data how the local gate would reach the other gates; no network probe is
 * made here. derive_mesh_peers reads the local gate id and the hub name from the environment once,
 * filters the nodes by enrollment, then joins what derive_connectivity and derive_capabilities say
 * about each remaining node. The name functions give the status values their JSON and display
 * spellings.
 */
#include "orvane/mesh/mesh_peers.hpp"

#include <array>

#include "orvane/core/base/env.hpp"

namespace orvane::mesh {

// Pending leaves the switch by break, so the final return also covers a value outside the
// enumeration. The spellings must agree with kPeerStatus, which the reading side uses.
std::string_view to_json_name(PeerStatus s) {
  switch (s) {
    case PeerStatus::Connected: return "connected";
    case PeerStatus::Relayed: return "relayed";
    case PeerStatus::Unreachable: return "unreachable";
    case PeerStatus::Pending: break;
  }
  return "pending";
}

std::string_view display_name(PeerStatus s) {
  switch (s) {
    case PeerStatus::Connected: return "Connected";
    case PeerStatus::Relayed: return "Relayed";
    case PeerStatus::Unreachable: return "Unreachable";
    case PeerStatus::Pending: break;
  }
  return "Pending";
}

std::string_view to_json_name(HardeningStatus s) {
  switch (s) {
    case HardeningStatus::Active: return "active";
    case HardeningStatus::Landed: return "landed";
    case HardeningStatus::InProgress: return "in_progress";
    case HardeningStatus::Planned: break;
  }
  return "planned";
}

// The first matching test wins, so the order is the rule: identity, then enrollment, then zone and
// addresses. The latencies are fixed figures per case, not measurements.
Connectivity derive_connectivity(const MeshNode& node, std::string_view local_gate_id, std::string_view hub_name) {
  using E = GateEnrollment;
  // The empty check keeps an unset gate id from matching a node whose own id is empty.
  if (!local_gate_id.empty() && local_gate_id == node.id) return {"local", PeerStatus::Connected, 0};
  // A MeshLive node passes the filter in derive_mesh_peers but stops here, even if it has a LAN
  // address.
  if (node.enrollment == E::MeshLive || node.enrollment == E::Sovereign || node.enrollment == E::Public)
    return {"pending enrollment", PeerStatus::Pending, std::nullopt};
  if (node.enrollment == E::Offline) return {"offline", PeerStatus::Unreachable, std::nullopt};
  if (node.zone == "mobile") return {"ADB USB", PeerStatus::Connected, 0};
  if (node.lan_ip) return {"LAN direct", PeerStatus::Connected, 1};
  // Past this line wg_ip is set and lan_ip is not, so the zone alone picks the overlay case.
  if (!node.wg_ip) return {"LAN direct (mesh pending)", PeerStatus::Pending, 1};
  if (node.zone == "WAN") return {"WG via " + std::string(hub_name), PeerStatus::Relayed, 32};
  if (node.zone == "VPS") return {"WG overlay", PeerStatus::Connected, 11};
  return {"WG overlay", PeerStatus::Connected, 15};
}

// A role can earn several capabilities, listed in table order after compute.gpu. For example, the
// role "Forgejo CI" gives wg.relay, ci.build and git.serve. Matching is case-sensitive.
std::vector<std::string> derive_capabilities(const MeshNode& node) {
  struct Rule {
    std::array<std::string_view, 3> words;  // role substrings; empty ones unused
    std::string_view zone;                  // exact zone, empty: none
    std::string_view capability;
  };
  static constexpr std::array<Rule, 13> kRules{{
      {{"hub", "relay", "Forgejo"}, "", "wg.relay"},
      {{"Forgejo", "CI", "depot"}, "", "ci.build"},
      {{"Forgejo", "git", ""}, "", "git.serve"},
      {{"proxy", "Divur", "entry"}, "", "http.proxy"},
      {{"Overwatch", "Jorvath", ""}, "", "overwatch"},
      {{"Visualization", "viz", ""}, "", "viz.serve"},
      {{"trust", "anchor", ""}, "", "trust.anchor"},
      {{"Jupyter", "", ""}, "", "jupyter.serve"},
      {{"security", "MIRL", ""}, "", "security.advisory"},
      {{"Windows", "", ""}, "windows", "mesh.windows"},
      {{"cascade", "timer", ""}, "", "cascade.timer"},
      {{"cellular", "", ""}, "mobile", "cellular.relay"},
      {{"Nest", "CAS", "storage"}, "", "mesh.hub"},
  }};
  std::vector<std::string> out;
  if (node.gpu_target) out.emplace_back("compute.gpu");
  for (const auto& r : kRules) {
    bool hit = !r.zone.empty() && node.zone == r.zone;
    // Finding an empty word succeeds at position 0, so without the check a rule padded with empty
    // words would match any role.
    for (auto w : r.words) hit = hit || (!w.empty() && node.role.find(w) != std::string::npos);
    if (hit) out.emplace_back(r.capability);
  }
  return out;
}

std::vector<MeshPeer> derive_mesh_peers(const std::vector<MeshNode>& nodes) {
  const std::string local = core::env::var("ORVANE_GATE_ID").value_or("");
  const std::string hub = core::env::var("ORVANE_MESH_HUB_NAME").value_or(std::string(kDefaultMeshHubName));
  std::vector<MeshPeer> out;
  for (const auto& node : nodes) {
    if (node.enrollment != GateEnrollment::Enrolled && node.enrollment != GateEnrollment::MeshLive) continue;
    auto c = derive_connectivity(node, local, hub);
    out.push_back(MeshPeer{node.id, std::move(c.transport), derive_capabilities(node), c.latency_ms, c.status});
  }
  return out;
}

}  // namespace orvane::mesh
