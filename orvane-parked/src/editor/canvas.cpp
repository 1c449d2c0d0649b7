/*
 * Paints a node graph and lets the mouse edit it, one show call per frame. That call first applies
 * panning and zooming, then draws the grid, the edges and the nodes in that order, so that nodes
 * cover the lines, and handles selection and node dragging while it walks the nodes. Pan, zoom,
 * the selection and the dragged node's id live in the canvas between frames. to_screen maps graph
 * positions to the screen, and add_node_at_screen_pos applies the inverse to place a new node.
 */
#include "orvane/parked/editor/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "orvane/core/model/instance_id.hpp"

namespace orvane::ui::editor {

using desktop::Color32;
using desktop::Rect;
using desktop::Vec2;

namespace {
constexpr Color32 kGridColor{40, 40, 40, 255};
constexpr Color32 kWhite{255, 255, 255, 255};
}  // namespace

const char* state_icon(NodeState::Kind k) {
  switch (k) {
    case NodeState::Kind::Pending: return "⚪";
    case NodeState::Kind::Running: return "🔵";
    case NodeState::Kind::Completed: return "✅";
    case NodeState::Kind::Failed: return "❌";
    case NodeState::Kind::Paused: return "⏸️";
  }
  // Reached only by a value outside the listed kinds, which gets no icon.
  return "";
}

Color32 state_color(NodeState::Kind k) {
  switch (k) {
    case NodeState::Kind::Pending: return Color32::rgb(128, 128, 128);
    case NodeState::Kind::Running: return Color32::rgb(0, 128, 255);
    case NodeState::Kind::Completed: return Color32::rgb(0, 255, 0);
    case NodeState::Kind::Failed: return Color32::rgb(255, 0, 0);
    case NodeState::Kind::Paused: return Color32::rgb(255, 255, 0);
  }
  return {};
}

Color32 dependency_color(DependencyType::Kind k) {
  switch (k) {
    case DependencyType::Kind::First: return Color32::rgb(200, 200, 200);
    case DependencyType::Kind::Second: return Color32::rgb(0, 0, 255);
    case DependencyType::Kind::Third: return Color32::rgb(128, 128, 128);
    case DependencyType::Kind::Conditional: return Color32::rgb(255, 165, 0);
  }
  return {};
}

// Darkens the state colour channel by channel, less so when selected. An unselected running node
// turns (0, 128, 255) into (0, 77, 153), as 128 * 0.6 = 76.8 rounds up.
Color32 node_fill(NodeState::Kind k, bool selected) {
  const float f = selected ? 0.8f : 0.6f;
  auto ch = [f](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(c) * f), 0L, 255L));
  };
  const Color32 c = state_color(k);
  return Color32::rgb(ch(c.r), ch(c.g), ch(c.b));
}

std::string format_node_label(std::string_view icon, std::string_view name) {
  std::string out(icon);
  out += ' ';
  out += name;
  return out;
}

std::array<Vec2, 3> editor_arrow_vertices(Vec2 from, Vec2 to, float zoom) {
  const Vec2 d = to - from;
  const float len = d.length();
  // Ends that coincide have no direction; returning early avoids dividing by a length of zero.
  if (len < std::numeric_limits<float>::epsilon()) return {to, to, to};
  const float s = zoom * 10 * 0.5f;
  const Vec2 n{-d.y / len, d.x / len};
  return {to, to - n * s, to + n * s};
}

// Scales first, then shifts by the canvas corner and the pan. With x 100, zoom 2, corner 10 and
// pan 5 the result is 215.
Vec2 GraphCanvas::to_screen(Position p, const Rect& r) const {
  return {std::fma(p.x, zoom, r.min.x) + pan_offset.x, std::fma(p.y, zoom, r.min.y) + pan_offset.y};
}

desktop::Response GraphCanvas::show(desktop::Ui& ui) {
  const desktop::Response resp = ui.allocate("graph_editor_canvas", ui.available_rect().size());
  const Rect r = resp.rect;
  desktop::Painter p = ui.painter(r);

  // While dragging_node is set, the drag moves that node instead of the view.
  if (resp.dragged && !dragging_node) pan_offset += resp.drag_delta;
  const float dy = ui.input().scroll.y;
  // Scrolling multiplies the zoom, so a scroll of 100 gives a factor of 1.1 at any zoom level,
  // before the limits apply.
  if (resp.hovered && dy != 0) zoom = std::min(kMaxZoom, std::max(kMinZoom, std::fma(dy, 0.001f, 1.0f) * zoom));

  // Grid lines at every graph multiple of the spacing; those left of or above the canvas are
  // clipped away.
  const float spacing = zoom * kGridSpacing;
  // fmod brings the origin down to the first line's offset. An origin of 130 with spacing 50 and
  // end 200 starts at 30 and draws ceil(170 / 50) = 4 lines: 30, 80, 130 and 180.
  auto grid = [&](float origin, float end, auto&& line) {
    const float first = std::fmod(origin, spacing);
    const float count = std::max(0.0f, std::ceil((end - first) / spacing));
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) line(first + static_cast<float>(i) * spacing);
  };
  grid(r.min.x + pan_offset.x, r.max.x, [&](float x) { p.line_segment({x, r.min.y}, {x, r.max.y}, 1, kGridColor); });
  grid(r.min.y + pan_offset.y, r.max.y, [&](float y) { p.line_segment({r.min.x, y}, {r.max.x, y}, 1, kGridColor); });

  if (!graph.edges.empty() && !graph.nodes.empty()) {
    for (const GraphEdge& e : graph.edges) {
      const GraphNode* from = graph.get_node(e.from);
      const GraphNode* to = graph.get_node(e.to);
      // An edge may name a node that is not in the graph; it is left out of the picture.
      if (!from || !to) continue;
      const Vec2 f = to_screen(from->position, r), t = to_screen(to->position, r);
      // An edge whose bounds (its arrow head included) miss the canvas paints nothing there.
      const float reach = 20 * zoom;
      if (std::max(f.x, t.x) + reach < r.min.x || std::min(f.x, t.x) - reach > r.max.x ||
          std::max(f.y, t.y) + reach < r.min.y || std::min(f.y, t.y) - reach > r.max.y)
        continue;
      const Color32 c = dependency_color(e.dependency_type.kind);
      const float w = 2 * zoom;
      p.line_segment(f, t, w, c);
      const auto mark = editor_arrow_vertices(f, t, zoom);
      p.line_segment(mark[0], mark[1], w, c);
      p.line_segment(mark[0], mark[2], w, c);
    }
  }

  const Vec2 pointer = resp.hovered && resp.hover_pos ? *resp.hover_pos : Vec2{0, 0};
  const Vec2 half{kNodeWidth * zoom / 2, kNodeHeight * zoom / 2};
  // Only the nodes whose box meets the canvas are painted (and can be under the pointer); the
  // node being dragged moves wherever it is. Each is painted where it stood at the frame's start.
  for (auto& [id, n] : graph.nodes) {
    const Vec2 c = to_screen(n.position, r);
    const Rect box{c - half, c + half};
    if (box.intersects(r)) {
      const bool selected = selected_nodes.contains(n.id);
      p.rect_filled(box, kNodeRounding, node_fill(n.state.kind, selected));
      p.rect_stroke(box, kNodeRounding, selected ? 3.0f : 1.0f, selected ? kWhite : state_color(n.state.kind));
      p.text(c, desktop::Anchor::Center, format_node_label(state_icon(n.state.kind), desktop::peer_text(n.name)),
             12 * zoom, kWhite);
      const bool hit = box.contains(pointer);
      // erase returns 0 for a node that was not selected, so a click toggles the selection.
      if (hit && resp.clicked_primary() && !selected_nodes.erase(n.id)) selected_nodes.insert(n.id);
      if (hit && resp.drag_started) dragging_node = n.id;
    }
    if (dragging_node == n.id && resp.dragged) {
      // Screen distance becomes graph distance: 30 on screen at zoom 2 moves the node by 15.
      n.position.x += resp.drag_delta.x / zoom;
      n.position.y += resp.drag_delta.y / zoom;
    }
  }
  if (resp.drag_stopped && !graph.nodes.empty()) dragging_node.reset();
  return resp;
}

void GraphCanvas::add_node_at_screen_pos(Vec2 screen, Vec2 corner, std::string node_type) {
  const std::string id = "node-" + core::random_uuid_v4();
  GraphNode n(id, std::move(node_type));
  // Undoes to_screen: (215 - 10 - 5) / 2 gives 100 again. The zoom must not be zero.
  const Vec2 at = (screen - corner - pan_offset) / zoom;
  n.position = {at.x, at.y};
  try {
    graph.add_node(std::move(n));
  } catch (const desktop::UiError&) {
    // A refused node (an empty type) is dropped without a word, as the canvas promises.
  }
}

}  // namespace orvane::ui::editor
