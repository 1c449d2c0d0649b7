/*
 * Defines how a SessionState is stored, stamped and merged. The Record specialisations pair file
 * keys with members, and the read_value and write_value overloads hand those tables to the generic
 * record reader and writer; zoom_level alone goes through its own codec. Timestamps come from
 * current_timestamp in whole seconds, used by the constructor, touch and age_seconds. merge_graph
 * adds the nodes and edges of another state in memory and then touches the timestamp.
 */
#include "orvane/core/state/session_state.hpp"

#include <chrono>
#include <cmath>
#include <tuple>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core {

namespace {

// Reading adds no check of its own; the guard against non-finite zoom sits in write_zoom.
void read_zoom(serial::Source& s, float& v) { serial::read_value(s, v); }
// zoom_level can be assigned without going through set_zoom_level, so NaN or infinity is caught
// here and stored as 1.0.
void write_zoom(serial::Sink& s, const float& v) { serial::write_value(s, std::isfinite(v) ? v : 1.0f); }

// Holds views, not copies: a key is valid only while the edge it was built from stays in place.
struct EdgeKey {
  std::string_view from, to, type;
  bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHash {
  // The multipliers make the position of each part count. With a plain XOR, a to b and b to a
  // would collide, and the two ends of a self-loop would cancel to 0. Unsigned overflow simply
  // wraps.
  std::size_t operator()(const EdgeKey& k) const noexcept {
    const std::hash<std::string_view> h;
    return h(k.from) ^ (h(k.to) * 31) ^ (h(k.type) * 1000003);
  }
};

}  // namespace

namespace session {
// The sign is tested before the cast, since a negative count would turn into a huge unsigned
// value. Fractions are cut off, so 1.9 s after the epoch gives 1.
std::uint64_t current_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    log::warn("orvane_core::session::persistence", "System time is before Unix epoch, using 0 as fallback");
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}
}  // namespace session

}  // namespace orvane::core

namespace orvane::core::serial {

template <> struct Record<TrustSummary> {
  static constexpr std::string_view name = "TrustSummary";
  static constexpr auto fields = std::make_tuple(
      field("total_veltans", &TrustSummary::total_veltans),
      field("trust_distribution", &TrustSummary::trust_distribution),
      field("unique_families", &TrustSummary::unique_families),
      field("average_trust", &TrustSummary::average_trust));
};

template <> struct Record<AccessibilitySettings> {
  static constexpr std::string_view name = "AccessibilitySettings";
  static constexpr auto fields = std::make_tuple(
      field("color_scheme", &AccessibilitySettings::color_scheme),
      field("font_size", &AccessibilitySettings::font_size),
      field("audio_enabled", &AccessibilitySettings::audio_enabled),
      field("audio_volume", &AccessibilitySettings::audio_volume));
};

// The strings are the keys used in session files, independent of the member names; changing one
// changes the file format.
template <> struct Record<SessionState> {
  static constexpr std::string_view name = "SessionState";
  static constexpr auto fields = std::make_tuple(
      field("version", &SessionState::version),
      field("instance_id", &SessionState::instance_id),
      field("timestamp", &SessionState::timestamp),
      field("name", &SessionState::name),
      field("nodes", &SessionState::nodes),
      field("edges", &SessionState::edges),
      field("layout", &SessionState::layout),
      field("node_positions", &SessionState::node_positions),
      field("window_position", &SessionState::window_position),
      field("window_size", &SessionState::window_size),
      field("zoom_level", &SessionState::zoom_level).with_codec(&orvane::core::read_zoom, &orvane::core::write_zoom),
      field("pan_offset", &SessionState::pan_offset),
      field("panels_open", &SessionState::panels_open),
      field("accessibility", &SessionState::accessibility),
      field("active_scenario", &SessionState::active_scenario),
      field("auto_refresh", &SessionState::auto_refresh),
      field("refresh_interval", &SessionState::refresh_interval),
      field("trust_summary", &SessionState::trust_summary),
      field("metadata", &SessionState::metadata));
};

}  // namespace orvane::core::serial

namespace orvane::core {

// These overloads must come after the Record specialisations they use, and they live in the
// namespace of the types so that argument-dependent lookup can find them.
void read_value(serial::Source& s, TrustSummary& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const TrustSummary& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, AccessibilitySettings& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const AccessibilitySettings& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, SessionState& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SessionState& v) { serial::write_record(s, v); }

SessionState::SessionState(InstanceId id) : instance_id(id), timestamp(session::current_timestamp()) {}

void SessionState::touch() { timestamp = session::current_timestamp(); }

// A timestamp in the future gives age 0: with timestamp 100 and now 90 the plain subtraction would
// yield 18446744073709551606.
std::uint64_t SessionState::age_seconds() const {
  const std::uint64_t now = session::current_timestamp();
  return now > timestamp ? now - timestamp : 0;
}

// A refused value leaves the old zoom in place. Only finiteness is checked, so zero and negative
// values are accepted.
bool SessionState::set_zoom_level(float zoom) {
  if (!std::isfinite(zoom)) return false;
  zoom_level = zoom;
  return true;
}

// Nodes match by id, and edges by from, to and type, so two edges between the same ends with
// different types are both kept. Our version of a matching node or edge stays, but positions from
// other replace ours. Merging a state with itself adds nothing, because its ids and keys are
// already in the sets.
void SessionState::merge_graph(const SessionState& other) {
  std::unordered_set<std::string_view> ids;
  for (const VeltanInfo& n : nodes) ids.insert(n.id.str());
  std::unordered_set<EdgeKey, EdgeKeyHash> keys;
  for (const TopologyEdge& e : edges) keys.insert({e.from.str(), e.to.str(), e.edge_type});
  // The sets hold views into our own records; appending may move those, so collect first.
  std::vector<const VeltanInfo*> new_nodes;
  for (const VeltanInfo& n : other.nodes) if (!ids.contains(n.id.str())) new_nodes.push_back(&n);
  std::vector<const TopologyEdge*> new_edges;
  for (const TopologyEdge& e : other.edges) {
    if (!keys.contains({e.from.str(), e.to.str(), e.edge_type})) new_edges.push_back(&e);
  }
  // The pointers refer to other, which does not grow here. The views in ids and keys may dangle
  // after the first append, so neither set may be consulted from this point on.
  for (const VeltanInfo* n : new_nodes) nodes.push_back(*n);
  for (const TopologyEdge* e : new_edges) edges.push_back(*e);
  for (const auto& [id, pos] : other.node_positions) node_positions.insert_or_assign(id, pos);
  touch();
  log::info("orvane_core::session", "Merged session: {} nodes, {} edges", nodes.size(), edges.size());
}

}  // namespace orvane::core
