#pragma once
// An edge of the service topology. A plain value: producers fill every field. On input the key
// "type" is a second name of `edge_type`, which defaults to "connection" when neither is given.

#include <optional>
#include <string>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/model/veltan_id.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::core {

/// "connection".
std::string default_edge_type();

struct TopologyEdge {
  VeltanId from;
  VeltanId to;
  std::string edge_type = default_edge_type();
  std::optional<std::string> label;
  /// The capability that the connection serves.
  std::optional<std::string> capability;
  std::optional<double> weight;
  std::optional<ConnectionMetrics> metrics;

  bool operator==(const TopologyEdge&) const = default;
};

void read_value(serial::Source& s, TopologyEdge& v);
void write_value(serial::Sink& s, const TopologyEdge& v);

}  // namespace orvane::core
