#pragma once
// The traffic view: every service as a box in a left and a right column, every flow between two
// services as a curved band whose width grows with its volume and whose colour tells volume,
// latency or error rate, with the figures of one selected flow beside it. Figures a flow does not
// know read "no data" and draw thin and grey. Drawing never changes the view: `render` returns
// the user's intents and `apply_intents` carries them out.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::views {

struct TrafficFlow {
  std::string from, to;
  std::optional<std::uint64_t> volume;        // bytes per second
  std::optional<double> requests_per_second;
  std::optional<std::uint64_t> request_count;  // a total, as edges report it: shown when no rate is known
  std::optional<double> latency_ms;
  std::optional<double> error_rate;           // a fraction
  desktop::Color32 color{0, 255, 32, 255};
};

enum class TrafficColorMode : std::uint8_t { Volume, Latency, Errors };

namespace traffic_intent {
struct SetColorMode {
  TrafficColorMode mode;
};
struct SelectFlow {
  std::string from, to;
};
struct ClearSelection {};
struct ToggleMetrics {};
struct ClearFlows {};
}  // namespace traffic_intent
using TrafficIntent = std::variant<traffic_intent::SetColorMode, traffic_intent::SelectFlow, traffic_intent::ClearSelection,
                                   traffic_intent::ToggleMetrics, traffic_intent::ClearFlows>;

struct FlowDetailDisplay {
  std::string from, to, volume_text, requests_text, latency_text, error_rate_text;
};

/// The grey of a flow whose figure for the colour mode is unknown.
inline constexpr desktop::Color32 kNoDataColor{160, 160, 160, 255};

class TrafficView {
 public:
  /// Flows kept (and drawn); past it the oldest go.
  static constexpr std::size_t kMaxFlows = 2'000;

  void add_flow(TrafficFlow f);
  void clear();
  void set_veltans(std::vector<core::VeltanInfo> veltans);
  /// One flow per edge (at most kMaxFlows) with the edge's metrics: requests from its request
  /// count, latency from its mean latency, error rate from errors ÷ requests; no volume.
  void update_from_topology(std::span<const core::TopologyEdge> edges);
  /// The largest known volume, 1 without flows (0 when every known volume is 0).
  std::uint64_t max_volume_impl() const;

  std::vector<TrafficIntent> render(desktop::Ui& ui) const;
  std::vector<TrafficIntent> render_traffic_diagram(desktop::Ui& ui) const;
  std::vector<TrafficIntent> render_metrics_panel(desktop::Ui& ui) const;
  void apply_intents(std::span<const TrafficIntent> intents);

  const std::vector<TrafficFlow>& flows() const { return flows_; }
  const std::optional<std::pair<std::string, std::string>>& selected_flow() const { return selected_flow_; }
  TrafficColorMode color_mode() const { return color_mode_; }
  bool show_metrics() const { return show_metrics_; }
  float min_flow_width = 2.0f, max_flow_width = 40.0f;

 private:
  void recolour();
  std::vector<TrafficFlow> flows_;
  std::optional<std::pair<std::string, std::string>> selected_flow_;
  std::map<std::string, core::VeltanInfo> veltans_;
  bool show_metrics_ = true;
  TrafficColorMode color_mode_ = TrafficColorMode::Volume;
};

namespace traffic {
struct Lane {
  float y, left_x, right_x;
};
std::vector<Lane> veltan_lane_layout(std::size_t n, desktop::Rect r, float margin, float node_width);
/// Minimum width for an unknown volume.
float calculate_flow_width(const std::optional<std::uint64_t>& volume, std::uint64_t max_volume, float min_width,
                           float max_width);
/// The flow's colour in a mode; grey when its figure for that mode is unknown.
desktop::Color32 flow_color(const TrafficFlow& f, TrafficColorMode mode);
FlowDetailDisplay prepare_flow_detail(const TrafficFlow& f);
}  // namespace traffic

}  // namespace orvane::ui::views
