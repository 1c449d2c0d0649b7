/*
 * Converts graph records into their live forms and tells the serializer how to write them. Each
 * Record specialization pairs JSON keys with member pointers, the write_value overloads pass a
 * record to write_record, and to_json starts from the whole topology and so reaches the nested
 * lists. The specializations must stay ahead of the functions that use them, since a template has
 * to be specialized before its first instantiation.
 */
#include "data_service/types.hpp"

#include <chrono>

#include "orvane/core/model/health.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {

using data_service::LiveEdge;
using data_service::LiveMeshPeer;
using data_service::LiveTopology;
using data_service::LiveVeltan;

template <> struct Record<LiveVeltan> {
  static constexpr std::string_view name = "LiveVeltan";
  static constexpr auto fields = std::make_tuple(
      field("id", &LiveVeltan::id), field("name", &LiveVeltan::name), field("veltan_type", &LiveVeltan::veltan_type),
      field("health", &LiveVeltan::health), field("capabilities", &LiveVeltan::capabilities),
      field("endpoint", &LiveVeltan::endpoint));
};
template <> struct Record<LiveEdge> {
  static constexpr std::string_view name = "LiveEdge";
  static constexpr auto fields =
      std::make_tuple(field("from", &LiveEdge::from), field("to", &LiveEdge::to), field("edge_type", &LiveEdge::edge_type),
                      field("capability", &LiveEdge::capability), field("weight", &LiveEdge::weight));
};
template <> struct Record<LiveMeshPeer> {
  static constexpr std::string_view name = "LiveMeshPeer";
  static constexpr auto fields = std::make_tuple(
      field("gate_id", &LiveMeshPeer::gate_id), field("status", &LiveMeshPeer::status),
      field("transport", &LiveMeshPeer::transport), field("latency_ms", &LiveMeshPeer::latency_ms),
      field("capabilities", &LiveMeshPeer::capabilities));
};
// The keys are what readers of the JSON see, so renaming a member here is harmless but changing a
// string is not.
template <> struct Record<LiveTopology> {
  static constexpr std::string_view name = "LiveTopology";
  static constexpr auto fields = std::make_tuple(
      field("source", &LiveTopology::source), field("veltan_count", &LiveTopology::veltan_count),
      field("edge_count", &LiveTopology::edge_count), field("mesh_peer_count", &LiveTopology::mesh_peer_count),
      field("veltans", &LiveTopology::veltans), field("edges", &LiveTopology::edges),
      field("mesh_peers", &LiveTopology::mesh_peers), field("timestamp", &LiveTopology::timestamp));
};

}  // namespace orvane::core::serial

namespace orvane::data_service {

LiveVeltan to_live(const core::VeltanInfo& info) {
  return LiveVeltan{info.id.as_string(),
                    info.name,
                    info.veltan_type,
                    std::string(core::to_string(info.health)),
                    info.capabilities,
                    info.endpoint};
}

// A weight set on the edge wins, even when it is 0. Otherwise a mean latency is divided by 100, so
// 250 ms gives 2.5; with neither, the weight stays empty.
LiveEdge to_live(const core::TopologyEdge& edge) {
  LiveEdge out{edge.from.as_string(), edge.to.as_string(), edge.edge_type, edge.capability, edge.weight};
  if (!out.weight && edge.metrics && edge.metrics->avg_latency_ms) out.weight = *edge.metrics->avg_latency_ms / 100.0;
  return out;
}

// These overloads live in the namespace of the records, where argument-dependent lookup finds them
// from the serializer's templates.
void write_value(core::serial::Sink& s, const LiveVeltan& v) { core::serial::write_record(s, v); }
void write_value(core::serial::Sink& s, const LiveEdge& v) { core::serial::write_record(s, v); }
void write_value(core::serial::Sink& s, const LiveMeshPeer& v) { core::serial::write_record(s, v); }
void write_value(core::serial::Sink& s, const LiveTopology& v) { core::serial::write_record(s, v); }

std::string to_json(const LiveTopology& topology) { return core::serial::write_json(topology); }

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge number when cast to the unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace orvane::data_service
