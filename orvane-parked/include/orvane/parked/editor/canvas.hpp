#pragma once
// The graph editor's canvas: the editor's own graph as coloured boxes joined by lines on a dark
// grid, with pan, wheel zoom, click selection, node dragging and adding nodes at a screen point.
// It owns the graph it shows. (Not the main graph canvas over the core visual graph.)

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/desktop/ui.hpp"
#include "orvane/parked/editor/graph.hpp"

namespace orvane::ui::editor {

/// Box size at zoom 1, corner radius (not scaled), grid spacing at zoom 1.
constexpr float kNodeWidth = 120, kNodeHeight = 60, kNodeRounding = 5, kGridSpacing = 50;
constexpr float kMinZoom = 0.1f, kMaxZoom = 5.0f;

const char* state_icon(NodeState::Kind k);
desktop::Color32 state_color(NodeState::Kind k);
/// First: a light grey, so that the commonest edges show on the dark grid.
desktop::Color32 dependency_color(DependencyType::Kind k);
/// The box fill: the state colour times 0.8 when selected, 0.6 otherwise, rounded, opaque.
desktop::Color32 node_fill(NodeState::Kind k, bool selected);

/// "{icon} {name}".
std::string format_node_label(std::string_view icon, std::string_view name);
/// The end mark of an edge: `to` and two points across the edge 5 × zoom to either side; all
/// three are `to` for an edge shorter than the float epsilon.
std::array<desktop::Vec2, 3> editor_arrow_vertices(desktop::Vec2 from, desktop::Vec2 to, float zoom);

class GraphCanvas {
 public:
  Graph graph;
  std::unordered_set<std::string> selected_nodes;
  std::optional<std::string> dragging_node;
  desktop::Vec2 pan_offset;  // screen offset of graph point (0, 0) from the canvas's corner
  float zoom = 1.0f;

  explicit GraphCanvas(Graph g) : graph(std::move(g)) {}

  /// One frame over the whole available area: pan, zoom, grid, edges, nodes, selection, drag.
  desktop::Response show(desktop::Ui& ui);
  void clear_selection() { selected_nodes.clear(); }
  /// A Pending node "node-<uuid>" at the graph point under `screen`; a refused node is dropped.
  void add_node_at_screen_pos(desktop::Vec2 screen, desktop::Vec2 corner, std::string node_type);

  desktop::Vec2 to_screen(Position p, const desktop::Rect& r) const;
};

}  // namespace orvane::ui::editor
