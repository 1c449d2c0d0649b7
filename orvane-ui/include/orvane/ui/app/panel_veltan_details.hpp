#pragma once
// The side panel of the selected service: name, identity, type, endpoint, trust and family, health,
// capabilities, its data channels as charts and when it was last seen. It only reads the graph;
// its one action is the "✖" button, which clears the selection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/paint/charts.hpp"
#include "orvane/paint/topology.hpp"

namespace orvane::ui::dashboards {
class AdapterRegistry;
}

namespace orvane::ui::app {

struct HealthLook {
  const char* icon;
  const char* text;
  desktop::Color32 color;
};
HealthLook health_look(core::VeltanHealthStatus h);

/// "{n} seconds ago" with now − last_seen, 0 when that is negative.
std::string last_seen_text(std::uint64_t last_seen, std::uint64_t now_unix);

/// The service's data channels from its properties: "data_bindings_json" or "data_channels_json"
/// as JSON text, else "data_bindings" or "data_channels" as a value; none when absent, unreadable
/// or empty.
std::optional<std::vector<types::DataBinding>> data_channels_of(const core::PropertyMap& properties);
/// The charts' health score: the "health" property when it is a number, clamped to 0..255 and
/// truncated; 100 otherwise.
std::uint8_t health_score_of(const core::PropertyMap& properties);

struct VeltanDetailsSummary {
  std::string name, id, veltan_type, endpoint;
  std::vector<std::string> capabilities;
  HealthLook health;
  std::string last_seen;
  core::PropertyMap properties;  // the node's, or {"capabilities": [...]} when it has none
  std::optional<paint::NodeDetail> detail;
  static VeltanDetailsSummary of(const core::VeltanInfo& v, std::uint64_t now_unix);
};

void render_veltan_details_panel(desktop::Ui& ui, std::string_view selected_id, const desktop::ColorPalette& palette,
                                 const paint::SharedGraph& graph, const dashboards::AdapterRegistry& adapters,
                                 paint::Visual2DRenderer& renderer);

}  // namespace orvane::ui::app
