#pragma once
// The mesh peers as seen from this gate: how each active gate is reached and which services it
// offers, derived from the gate records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvane/mesh/gate_mesh.hpp"

namespace orvane::mesh {

enum class PeerStatus : std::uint8_t { Connected, Relayed, Unreachable, Pending };

/// "connected", "relayed", "unreachable", "pending".
std::string_view to_json_name(PeerStatus s);
/// "Connected", "Relayed", "Unreachable", "Pending".
std::string_view display_name(PeerStatus s);

struct MeshPeer {
  std::string gate_id;
  std::string transport;
  std::vector<std::string> capabilities;
  std::optional<std::uint32_t> latency_ms;
  PeerStatus status = PeerStatus::Pending;
  bool operator==(const MeshPeer&) const = default;
};

/// Hub name shown in the relayed transport label when ORVANE_MESH_HUB_NAME is unset.
inline constexpr std::string_view kDefaultMeshHubName = "nest";

struct Connectivity {
  std::string transport;
  PeerStatus status;
  std::optional<std::uint32_t> latency_ms;
  bool operator==(const Connectivity&) const = default;
};

/// Peers of the Enrolled and MeshLive gates, in node order; reads ORVANE_GATE_ID and
/// ORVANE_MESH_HUB_NAME at every call.
std::vector<MeshPeer> derive_mesh_peers(const std::vector<MeshNode>& nodes);
Connectivity derive_connectivity(const MeshNode& node, std::string_view local_gate_id, std::string_view hub_name);
std::vector<std::string> derive_capabilities(const MeshNode& node);

// Hardening layers of the layered infrastructure.
enum class HardeningStatus : std::uint8_t { Active, Landed, InProgress, Planned };
/// "active", "landed", "in_progress", "planned".
std::string_view to_json_name(HardeningStatus s);

/// One member service of a full composition.
struct SorvenneVeltan {
  std::string name;
  std::string role;
  bool operator==(const SorvenneVeltan&) const = default;
};
/// Member services of a full composition.
constexpr std::size_t sorvenne_veltan_count() { return 13; }

// Record forms. A peer is written with its five members in declaration order, the status by its
// JSON name and an absent latency as null.
void read_value(core::serial::Source& s, PeerStatus& v);
void write_value(core::serial::Sink& s, PeerStatus v);
void read_value(core::serial::Source& s, MeshPeer& v);
void write_value(core::serial::Sink& s, const MeshPeer& v);
void read_value(core::serial::Source& s, HardeningStatus& v);
void write_value(core::serial::Sink& s, HardeningStatus v);
void read_value(core::serial::Source& s, SorvenneVeltan& v);
void write_value(core::serial::Sink& s, const SorvenneVeltan& v);

}  // namespace orvane::mesh
