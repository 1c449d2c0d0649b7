#pragma once
// The graph builder's canvas over the core node graph: nodes are boxes on a zoomable, pannable
// grid and edges arrows between box centres. The pointer selects, moves, connects and bands
// nodes; Delete, Ctrl+A and Escape act only while the canvas is hovered or focused and no text
// field has the keyboard, so typing elsewhere never deletes nodes. The graph can be exported as
// a scene graph.

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/core/graph/visual_graph.hpp"
#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::ui::canvas {

using desktop::Color32;
using desktop::Rect;
using desktop::Vec2;

/// The pointer gesture in progress, exactly one at a time.
namespace gesture {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct DraggingNode {
  std::string node_id;
  Vec2 grab_offset;  // the node's position minus the pointer's graph position at the start
  bool operator==(const DraggingNode&) const = default;
};
struct SelectingRect {
  Vec2 start, current;  // screen points
  bool operator==(const SelectingRect&) const = default;
};
struct Panning {
  bool operator==(const Panning&) const = default;
};
}  // namespace gesture
using CanvasInteraction = std::variant<gesture::Idle, gesture::DraggingNode, gesture::SelectingRect, gesture::Panning>;

/// Box fill and outline of a node, by its state (selected, then hovered, then failed).
struct NodeColors {
  Color32 fill, outline;
};
NodeColors node_colors(bool selected, bool hovered, bool has_error);

class GraphCanvas {
 public:
  explicit GraphCanvas(std::string graph_name);

  /// One frame of drawing and input over the whole space left in the current layout.
  void render(desktop::Ui& ui, const desktop::ColorPalette& palette);
  void clear_selection() { selected_nodes.clear(); }
  /// Removes every selected node with its edges, then empties the selection.
  void delete_selected();
  /// Adds a node of `type` at a screen point of the canvas rectangle (snapped when snapping is on).
  void add_node_at_screen(core::NodeType type, Vec2 screen, Rect canvas);
  /// The edges as grey lines, then the nodes as boxes, in screen points of `canvas`.
  scene::SceneGraph to_scene(Rect canvas) const;

  Vec2 to_screen(core::Vec2 p, Vec2 centre) const;
  Vec2 to_graph(Vec2 s, Vec2 centre) const;

  core::VisualGraph graph;
  std::unordered_set<std::string> selected_nodes;
  std::optional<std::string> hovered_node;
  std::optional<std::pair<std::string, Vec2>> connecting_from;  // source node and latest pointer
  CanvasInteraction interaction;
  Vec2 node_size{120, 60};  // graph units at zoom 1
  Vec2 pan_offset;          // the graph point at the canvas centre
  float zoom = 1.0f;
  float grid_size = 50.0f;
  bool show_grid = true;
  bool snap_to_grid = true;
  /// Set by a press on the canvas, cleared by a press anywhere else.
  bool focused = false;

 private:
  void handle_keys(desktop::Ui& ui, bool hovered);
  void handle_pointer(desktop::Ui& ui, const desktop::Response& r, Vec2 centre);
  void paint(desktop::Painter& p, Rect canvas, const desktop::ColorPalette& palette) const;
  const core::GraphNode* find(std::string_view id) const;
};

/// min(3, max(0.25, zoom × (1 + 0.001 × scroll))).
float compute_zoom(float zoom, float scroll);
/// The nearest multiple of `grid` (halves away from zero).
float snap(float v, float grid);
/// The first node in list order whose centre lies closer than `half` on both axes.
std::optional<std::string> hit_test_nodes(Vec2 point, std::span<const core::GraphNode> nodes, Vec2 half);
/// The ids, in list order, of the nodes whose screen centre lies in the band between the two
/// screen corners (borders included).
std::vector<std::string> nodes_in_rect(Vec2 a, Vec2 b, std::span<const core::GraphNode> nodes, Vec2 pan_offset,
                                       float zoom, Vec2 canvas_min, Vec2 canvas_size);

struct ArrowHead {
  Vec2 tip, left, right;
  bool operator==(const ArrowHead&) const = default;
};
/// A head 16 × zoom long and wide at `to`; all three points at `to` for a zero-length arrow.
ArrowHead arrow_geometry(Vec2 from, Vec2 to, float zoom);
/// A shaft of width 2 × zoom and a filled head.
void draw_arrow(desktop::Painter& p, Vec2 from, Vec2 to, Color32 color, float zoom);
/// start = min − offset, then every `spacing` while below max; nothing for a spacing that is not
/// positive and finite.
std::vector<float> grid_line_positions(float min, float max, float spacing, float offset);

}  // namespace orvane::ui::canvas
