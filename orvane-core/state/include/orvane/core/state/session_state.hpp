#pragma once
// The saved form of one interface session: the services and edges shown, their layout and
// positions, the view, the open panels, accessibility settings and free metadata. A plain value;
// JSON and RON forms share the field table (19 fields, every one always written).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/model/instance_id.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::core {

struct TrustSummary {
  std::uint64_t total_veltans = 0;
  std::unordered_map<std::uint8_t, std::uint64_t> trust_distribution;
  std::unordered_set<std::string> unique_families;
  float average_trust = 0.0f;
  bool operator==(const TrustSummary&) const = default;
};

struct AccessibilitySettings {
  std::string color_scheme = "standard";
  float font_size = 1.0f;
  bool audio_enabled = false;
  float audio_volume = 0.7f;
  bool operator==(const AccessibilitySettings&) const = default;
};

namespace session {
/// Whole seconds since the Unix epoch; 0 (with a WARN line) when the clock is before the epoch.
std::uint64_t current_timestamp();
}  // namespace session

struct SessionState {
  std::uint32_t version = 1;
  InstanceId instance_id;
  std::uint64_t timestamp = 0;
  std::optional<std::string> name;
  std::vector<VeltanInfo> nodes;
  std::vector<TopologyEdge> edges;
  LayoutAlgorithm layout = LayoutAlgorithm::ForceDirected;
  std::unordered_map<std::string, std::pair<float, float>> node_positions;
  std::optional<std::pair<std::int32_t, std::int32_t>> window_position;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;
  /// Kept finite by `set_zoom_level`; a non-finite value is written as 1.0 so every file reads back.
  float zoom_level = 1.0f;
  std::pair<float, float> pan_offset{0.0f, 0.0f};
  std::unordered_set<std::string> panels_open;
  AccessibilitySettings accessibility;
  std::optional<std::string> active_scenario;
  bool auto_refresh = true;
  float refresh_interval = 5.0f;
  std::optional<TrustSummary> trust_summary;
  std::unordered_map<std::string, std::string> metadata;

  /// A record as a reader fills it (every field then comes from the input).
  SessionState() = default;
  /// A new record of the instance, `timestamp` = now.
  explicit SessionState(InstanceId id);

  void touch();
  /// Now minus `timestamp`, 0 when `timestamp` is later.
  std::uint64_t age_seconds() const;
  /// Appends the other's services with ids not held here, its edges with (from, to, edge_type)
  /// not held here, takes over all its positions, and touches.
  void merge_graph(const SessionState& other);
  /// Ignores a non-finite value; returns whether it was stored.
  bool set_zoom_level(float zoom);
  /// The session file at `path`: exactly `session::load_session` and `session::save_session`
  /// (throwing `session::SessionError`).
  static SessionState load(const std::filesystem::path& path);
  void save(const std::filesystem::path& path) const;

  bool operator==(const SessionState&) const = default;
};

void read_value(serial::Source& s, TrustSummary& v);
void write_value(serial::Sink& s, const TrustSummary& v);
void read_value(serial::Source& s, AccessibilitySettings& v);
void write_value(serial::Sink& s, const AccessibilitySettings& v);
void read_value(serial::Source& s, SessionState& v);
void write_value(serial::Sink& s, const SessionState& v);

}  // namespace orvane::core
