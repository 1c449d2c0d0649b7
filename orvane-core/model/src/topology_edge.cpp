/*
 * Reads and writes the edges of a topology through two separate field tables. Reading fills a
 * TopologyEdgeWire first, because only there can a missing edge type be told from a given one, and
 * then moves its members into the TopologyEdge. Writing goes straight from the TopologyEdge and
 * leaves out optional members that are empty.
 */
#include "orvane/core/model/topology_edge.hpp"

#include "orvane/core/serial/record.hpp"

namespace orvane::core {

namespace {
// The edge as read (only read, never written): a missing `edge_type` takes the default, while a
// given one must be a string, null included.
struct TopologyEdgeWire {
  VeltanId from;
  VeltanId to;
  // Optional so that read_value can see that the field was missing and fill in the default.
  std::optional<std::string> edge_type;
  std::optional<std::string> label;
  std::optional<std::string> capability;
  std::optional<double> weight;
  std::optional<ConnectionMetrics> metrics;
};

// Reads a plain string instead of an optional one, which is what keeps null from being taken as
// absent.
void read_edge_type(serial::Source& s, std::optional<std::string>& v) { v = s.string("a string"); }
}  // namespace

}  // namespace orvane::core

namespace orvane::core::serial {

template <> struct Record<TopologyEdgeWire> {
  // The name of the public type, not of the wire struct, so both tables go by the same name.
  static constexpr std::string_view name = "TopologyEdge";
  static constexpr auto fields = std::make_tuple(
      field("from", &TopologyEdgeWire::from), field("to", &TopologyEdgeWire::to),
      field("edge_type", &TopologyEdgeWire::edge_type, kDefault).with_alias("type").with_codec(&read_edge_type, nullptr),
      field("label", &TopologyEdgeWire::label),  // positionally required, null standing for absent
      field("capability", &TopologyEdgeWire::capability, kDefault),
      field("weight", &TopologyEdgeWire::weight, kDefault), field("metrics", &TopologyEdgeWire::metrics, kDefault));
};

template <> struct Record<TopologyEdge> {
  static constexpr std::string_view name = "TopologyEdge";
  // Has no alias: an edge read with "type" is written back with "edge_type".
  static constexpr auto fields = std::make_tuple(
      field("from", &TopologyEdge::from), field("to", &TopologyEdge::to), field("edge_type", &TopologyEdge::edge_type),
      field("label", &TopologyEdge::label, kSkipNone), field("capability", &TopologyEdge::capability, kSkipNone),
      field("weight", &TopologyEdge::weight, kSkipNone), field("metrics", &TopologyEdge::metrics, kSkipNone));
};

}  // namespace orvane::core::serial

namespace orvane::core {

std::string default_edge_type() { return "connection"; }

void read_value(serial::Source& s, TopologyEdge& v) {
  TopologyEdgeWire wire;
  serial::read_record(s, wire);
  v.from = std::move(wire.from);
  v.to = std::move(wire.to);
  // Only a missing field gets "connection"; a given empty string is kept as it is.
  v.edge_type = wire.edge_type ? std::move(*wire.edge_type) : default_edge_type();
  v.label = std::move(wire.label);
  v.capability = std::move(wire.capability);
  v.weight = wire.weight;
  v.metrics = wire.metrics;
}

void write_value(serial::Sink& s, const TopologyEdge& v) { serial::write_record(s, v); }

}  // namespace orvane::core
