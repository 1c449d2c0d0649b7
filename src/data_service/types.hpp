#pragma once
// The records of the data service: the change notice, the owned copy of the graph, and the live
// topology view (graph joined with the mesh peers) with its compact JSON writer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::data_service {

/// A change notice; it carries no data, receivers read what they need afresh.
enum class DataUpdate : std::uint8_t { TopologyRefreshed };

/// Every node's service record and every edge of the graph, copied.
struct DataSnapshot {
  std::vector<core::VeltanInfo> veltans;
  std::vector<core::TopologyEdge> edges;
  std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
};

struct LiveVeltan {
  std::string id;
  std::string name;
  std::string veltan_type;
  std::string health;  // "Healthy", "Warning", "Critical", "Unknown"
  std::vector<std::string> capabilities;
  std::string endpoint;
};

struct LiveEdge {
  std::string from;
  std::string to;
  std::string edge_type;
  std::optional<std::string> capability;
  /// The edge's weight, else its mean latency in units of 100 ms.
  std::optional<double> weight;
};

struct LiveMeshPeer {
  std::string gate_id;
  std::string status;  // "Connected", "Relayed", "Unreachable", "Pending"
  std::string transport;
  std::optional<std::uint32_t> latency_ms;
  std::vector<std::string> capabilities;
};

struct LiveTopology {
  std::string source;  // "nerith_api" or "static_fallback"
  std::uint64_t veltan_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t mesh_peer_count = 0;
  std::vector<LiveVeltan> veltans;
  std::vector<LiveEdge> edges;
  std::vector<LiveMeshPeer> mesh_peers;
  std::uint64_t timestamp = 0;
};

LiveVeltan to_live(const core::VeltanInfo& info);
LiveEdge to_live(const core::TopologyEdge& edge);

// Every member always written, in declaration order; absent optionals as null.
void write_value(core::serial::Sink& s, const LiveVeltan& v);
void write_value(core::serial::Sink& s, const LiveEdge& v);
void write_value(core::serial::Sink& s, const LiveMeshPeer& v);
void write_value(core::serial::Sink& s, const LiveTopology& v);

/// The event stream's form: compact, one line.
std::string to_json(const LiveTopology& topology);

/// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

}  // namespace orvane::data_service
