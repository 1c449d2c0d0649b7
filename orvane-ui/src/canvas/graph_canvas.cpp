/*
 * Runs an editable node graph inside one area of the window: it draws the grid, edges and nodes
 * and turns mouse and keyboard input into selection, movement, panning, zooming and new edges.
 * render() drives a frame in a fixed order: grid, zoom, focus and keys, hover test, pointer
 * gestures, then paint(). Node positions are in graph units and pointer positions in screen
 * pixels; to_screen() and to_graph() convert between them using the shared pan offset and zoom. A
 * gesture lives in `interaction` or `connecting_from` from the start of a drag until its release.
 * to_scene() exports the same picture as scene primitives.
 */
#include "orvane/ui/canvas/graph_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/input.hpp"

namespace orvane::ui::canvas {

namespace {
constexpr std::string_view kInteractionTarget = "orvane_ui::graph_canvas::interaction";
constexpr float kMinZoom = 0.25f, kMaxZoom = 3.0f;
// More lines than any screen can show: a tiny spacing set by hand never stalls the frame.
constexpr float kMaxGridLines = 10000.0f;

Vec2 vec(core::Vec2 p) { return {p.x, p.y}; }
}  // namespace

// The order of the tests is the priority: a selected node that is also hovered and has an error
// gets the selected colours. The first colour is the fill, the second the outline.
NodeColors node_colors(bool selected, bool hovered, bool has_error) {
  if (selected) return {{245, 166, 35, 255}, {200, 130, 20, 255}};
  if (hovered) return {{100, 150, 255, 255}, {70, 120, 200, 255}};
  if (has_error) return {{208, 2, 27, 255}, {150, 0, 20, 255}};
  return {{74, 144, 226, 255}, {50, 100, 180, 255}};
}

// Scroll scales the zoom instead of adding to it: from zoom 1, a scroll of 100 gives 1.1 and one
// of -100 gives 0.9. A scroll below -1000 makes the factor negative, and the lower clamp turns
// that into 0.25, so the divisions by zoom elsewhere never meet zero from here.
float compute_zoom(float zoom, float scroll) {
  return std::min(kMaxZoom, std::max(kMinZoom, zoom * std::fma(scroll, 0.001f, 1.0f)));
}

float snap(float v, float grid) { return std::round(v / grid) * grid; }

// `point` and `half` are in graph units, so the zoom plays no part. The comparison is strict, so a
// point exactly on a box edge misses, and where boxes overlap the first node in the list wins.
std::optional<std::string> hit_test_nodes(Vec2 point, std::span<const core::GraphNode> nodes, Vec2 half) {
  for (const auto& n : nodes)
    if (std::abs(n.position.x - point.x) < half.x && std::abs(n.position.y - point.y) < half.y) return n.id;
  return std::nullopt;
}

// The band is in screen pixels, so each node centre is brought to the screen first. With no pan,
// zoom 2 and an 800 by 600 canvas at (10, 10), a node at (100, 0) lands at (610, 310). Only the
// centre counts; a box that merely touches the band is not taken. The corners may come in any
// order.
std::vector<std::string> nodes_in_rect(Vec2 a, Vec2 b, std::span<const core::GraphNode> nodes, Vec2 pan_offset,
                                       float zoom, Vec2 canvas_min, Vec2 canvas_size) {
  const Rect band{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
  std::vector<std::string> ids;
  for (const auto& n : nodes) {
    const Vec2 centre = (vec(n.position) - pan_offset) * zoom + canvas_min + canvas_size * 0.5f;
    if (band.contains(centre)) ids.push_back(n.id);
  }
  return ids;
}

// The head is 16 pixels long and 16 wide at zoom 1. From (0, 0) to (100, 0) the base is at (84, 0)
// and the corners are (84, 8) and (84, -8). Ends that coincide have no direction, so all three
// points collapse onto `to` instead of dividing by zero.
ArrowHead arrow_geometry(Vec2 from, Vec2 to, float zoom) {
  const Vec2 d = to - from;
  const float len = d.length();
  if (len < std::numeric_limits<float>::epsilon()) return {to, to, to};
  const Vec2 u = d / len;
  const float h = 8.0f * zoom;
  const Vec2 base = to - u * (2.0f * h);
  const Vec2 normal{-u.y, u.x};
  return {to, base + normal * h, base - normal * h};
}

void draw_arrow(desktop::Painter& p, Vec2 from, Vec2 to, Color32 color, float zoom) {
  p.line_segment(from, to, 2.0f * zoom, color);
  const ArrowHead head = arrow_geometry(from, to, zoom);
  const Vec2 tri[3] = {head.tip, head.left, head.right};
  p.polygon_filled(tri, color);
}

// For 0 to 100 with spacing 20 and offset 5 the start is -5 and the count is ceil(105 / 20) = 6,
// giving -5, 15, 35, 55, 75 and 95. The first line may lie just outside the area. Zero, negative,
// infinite or NaN spacing gives no lines.
std::vector<float> grid_line_positions(float min, float max, float spacing, float offset) {
  std::vector<float> out;
  if (!(spacing > 0.0f) || !std::isfinite(spacing)) return out;
  const float start = min - offset;
  const float count = std::ceil((max - start) / spacing);
  // Written as a negated comparison so that a NaN count is turned away too, before the cast to an
  // integer.
  if (!(count > 0.0f)) return out;
  const auto n = static_cast<std::size_t>(std::min(count, kMaxGridLines));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(start + static_cast<float>(i) * spacing);
  return out;
}

GraphCanvas::GraphCanvas(std::string graph_name) : graph(std::move(graph_name)) {}

// `c` is the screen centre of the canvas, where the graph point `pan_offset` appears. With pan
// (10, 0), zoom 2 and centre (400, 300), the graph point (60, 20) is drawn at (500, 340), and
// to_graph() takes it back.
Vec2 GraphCanvas::to_screen(core::Vec2 p, Vec2 c) const {
  return {std::fma(p.x - pan_offset.x, zoom, c.x), std::fma(p.y - pan_offset.y, zoom, c.y)};
}

Vec2 GraphCanvas::to_graph(Vec2 s, Vec2 c) const { return (s - c) / zoom + pan_offset; }

// Points into graph.nodes, so the result must not be kept across adding or removing nodes. Null
// when no node has the id.
const core::GraphNode* GraphCanvas::find(std::string_view id) const {
  for (const auto& n : graph.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// The selection holds ids, not nodes, so it has to be emptied once the nodes behind them are gone.
void GraphCanvas::delete_selected() {
  for (const auto& id : selected_nodes) graph.remove_node(id);
  selected_nodes.clear();
}

// Snapping happens in graph units, after the conversion. With no pan, zoom 2 and grid 20, a point
// 70 pixels right of the centre is 35 units, which snaps to 40.
void GraphCanvas::add_node_at_screen(core::NodeType type, Vec2 screen, Rect canvas) {
  Vec2 p = to_graph(screen, canvas.center());
  if (snap_to_grid) p = {snap(p.x, grid_size), snap(p.y, grid_size)};
  graph.add_node(core::GraphNode(type, {p.x, p.y}));
}

// Keys count while the pointer is over the canvas or after a press on it, but not while a text
// field is active; otherwise Delete pressed while editing text would remove nodes.
void GraphCanvas::handle_keys(desktop::Ui& ui, bool hovered) {
  if (!(hovered || focused) || ui.text_field_active()) return;
  const desktop::FrameInput& in = ui.input();
  if (in.key_pressed(desktop::key::Delete) && !selected_nodes.empty()) delete_selected();
  if (in.key_pressed(desktop::key::A) && in.ctrl)
    for (const auto& n : graph.nodes) selected_nodes.insert(n.id);
  if (in.key_pressed(desktop::key::Escape)) {
    selected_nodes.clear();
    connecting_from.reset();
  }
}

// Handles click, drag start, drag and release in that order, so a drag that starts this frame is
// also applied this frame. Relies on hovered_node having been set for this frame.
void GraphCanvas::handle_pointer(desktop::Ui& ui, const desktop::Response& r, Vec2 c) {
  const bool ctrl = ui.input().ctrl, shift = ui.input().shift;

  if (r.clicked_primary()) {
    if (!hovered_node) {
      if (!ctrl) selected_nodes.clear();
    } else if (ctrl) {
      if (!selected_nodes.erase(*hovered_node)) selected_nodes.insert(*hovered_node);
    } else if (!selected_nodes.contains(*hovered_node)) {
      selected_nodes = {*hovered_node};
    }
  }

  if (r.drag_started && r.interact_pos) {
    // The gesture starts where the button went down, not where the pointer is once it has moved
    // past the drag threshold (a fast pointer can be far away by then): the node under the
    // press is taken, the grab offset keeps the box under that point, and a band starts there.
    const Vec2 s = r.press_origin.value_or(*r.interact_pos);
    const std::optional<std::string> under =
        r.press_origin ? hit_test_nodes(to_graph(s, c), graph.nodes, node_size / 2) : hovered_node;
    // Ctrl is tested first: a Ctrl-drag from a node draws a connection, and one from empty canvas
    // starts no gesture. Without Ctrl a node under the press is moved, and Shift matters only on
    // empty canvas.
    if (ctrl) {
      if (under) connecting_from = {{*under, s}};
    } else if (const core::GraphNode* n = under ? find(*under) : nullptr) {
      // The offset is node position minus press point. A node at (100, 100) pressed at (110, 95)
      // stores (-10, 5), so with the pointer at (150, 120) it goes to (140, 125) before snapping.
      interaction = gesture::DraggingNode{n->id, vec(n->position) - to_graph(s, c)};
    } else if (shift) {
      interaction = gesture::Panning{};
    } else {
      interaction = gesture::SelectingRect{s, s};
    }
  }

  if (r.dragged && r.interact_pos) {
    const Vec2 s = *r.interact_pos;
    if (auto* drag = std::get_if<gesture::DraggingNode>(&interaction)) {
      Vec2 q = to_graph(s, c) + drag->grab_offset;
      if (snap_to_grid) q = {snap(q.x, grid_size), snap(q.y, grid_size)};
      // The node is looked up by id in each dragged frame, so one removed in the middle of a drag
      // is simply no longer moved.
      if (core::GraphNode* n = graph.get_node_mut(drag->node_id)) n->position = {q.x, q.y};
    } else if (std::holds_alternative<gesture::Panning>(interaction)) {
      // The movement is in pixels and the pan in graph units: dragging 20 pixels right at zoom 2
      // lowers the pan by 10, which shifts the picture right by exactly 20 pixels.
      pan_offset -= r.drag_delta / zoom;
    } else if (auto* band = std::get_if<gesture::SelectingRect>(&interaction)) {
      band->current = s;
      const Rect area = r.rect;
      auto ids = nodes_in_rect(band->start, band->current, graph.nodes, pan_offset, zoom, area.min, area.size());
      // The selection is rebuilt from the band in each dragged frame, so nodes the band leaves
      // drop out again. Holding Ctrl during the drag keeps what was gathered.
      if (!ctrl) selected_nodes.clear();
      selected_nodes.insert(ids.begin(), ids.end());
    }
    if (connecting_from) connecting_from->second = s;
  }

  if (r.drag_stopped) {
    if (connecting_from && hovered_node) {
      // add_edge() can refuse by throwing; catching it here turns a refused connection into a
      // warning and lets the gesture be cleaned up below.
      try {
        graph.add_edge(core::GraphEdge(connecting_from->first, *hovered_node, core::EdgeType::Flow));
      } catch (const core::GraphEdgeError& e) {
        core::log::warn(kInteractionTarget, "Failed to create edge: {}", e.what());
      }
    }
    connecting_from.reset();
    interaction = gesture::Idle{};
  }
}

void GraphCanvas::render(desktop::Ui& ui, const desktop::ColorPalette& palette) {
  const Rect avail = ui.available_rect();
  const desktop::Response r = ui.allocate("graph_canvas:" + graph.id, avail.size());
  const Rect area = r.rect;
  const Vec2 c = area.center();
  desktop::Painter p = ui.painter(area);

  if (show_grid) {
    // Spacing in pixels; the pan is scaled the same way and reduced to less than one spacing, so
    // the lines start near the area's edge however far the graph has been panned.
    const float spacing = zoom * grid_size;
    const Color32 line = palette.text_dim.with_alpha(20);
    for (float x : grid_line_positions(area.min.x, area.max.x, spacing, std::fmod(zoom * pan_offset.x, spacing)))
      p.line_segment({x, area.min.y}, {x, area.max.y}, 1.0f, line);
    for (float y : grid_line_positions(area.min.y, area.max.y, spacing, std::fmod(zoom * pan_offset.y, spacing)))
      p.line_segment({area.min.x, y}, {area.max.x, y}, 1.0f, line);
  }

  if (r.hovered && ui.input().scroll.y != 0.0f) zoom = compute_zoom(zoom, ui.input().scroll.y);

  // Focus follows presses: one on the canvas takes it, one anywhere else gives it up.
  const ImGuiIO& io = ImGui::GetIO();
  for (int b = 0; b < 3; ++b)
    if (io.MouseClicked[b]) focused = r.hovered;
  // Runs before the hover test, so a node deleted by key this frame cannot be left behind in
  // hovered_node.
  handle_keys(ui, r.hovered);

  hovered_node.reset();
  if (r.hovered && r.hover_pos) {
    // Comes after the zoom change, so the test uses the same scale that paint() will draw with.
    hovered_node = hit_test_nodes(to_graph(*r.hover_pos, c), graph.nodes, node_size / 2);
    if (hovered_node) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }

  handle_pointer(ui, r, c);
  paint(p, area, palette);
}

// Edges are painted first because they run to the node centres; the opaque boxes then cover the
// line ends. An edge whose node cannot be found is skipped.
void GraphCanvas::paint(desktop::Painter& p, Rect area, const desktop::ColorPalette& palette) const {
  const Vec2 c = area.center();
  for (const auto& e : graph.edges) {
    const core::GraphNode *from = find(e.from), *to = find(e.to);
    if (!from || !to) continue;
    const Color32 color = e.edge_type == core::EdgeType::Flow ? palette.accent.with_alpha(255) : Color32{150, 150, 150, 255};
    draw_arrow(p, to_screen(from->position, c), to_screen(to->position, c), color, zoom);
  }

  const float label_size = 14.0f * zoom;
  // Labels need a zoom above about 0.57: at 0.5 the size is 7 and the rest of the loop body is
  // skipped, leaving only the coloured box.
  const bool labels = label_size > 8.0f;
  for (const auto& n : graph.nodes) {
    const Rect box = Rect::from_center_size(to_screen(n.position, c), node_size * zoom);
    const NodeColors colors = node_colors(selected_nodes.contains(n.id), hovered_node == n.id, n.has_error);
    p.rect_filled(box, 5.0f, colors.fill);
    p.rect_stroke(box, 5.0f, 2.0f * zoom, colors.outline);
    if (!labels) continue;
    const core::NodeTypeInfo& info = core::node_type_info(n.node_type);
    const Vec2 centre = box.center();
    p.text({centre.x, box.min.y + 15.0f * zoom}, desktop::Anchor::Center, info.icon, label_size * 1.2f, palette.text);
    p.text({centre.x, box.max.y - 10.0f * zoom}, desktop::Anchor::Center, info.label, label_size * 0.8f, palette.text);
    if (n.has_error) p.circle_filled({box.max.x - 5.0f, box.min.y + 5.0f}, 3.0f * zoom, {255, 0, 0, 255});
  }

  if (connecting_from)
    if (const core::GraphNode* from = find(connecting_from->first)) {
      p.line_segment(to_screen(from->position, c), connecting_from->second, 2.0f * zoom, palette.accent.with_alpha(150));
      p.circle_filled(connecting_from->second, 4.0f * zoom, palette.accent);
    }

  if (const auto* band = std::get_if<gesture::SelectingRect>(&interaction)) {
    const Rect r{{std::min(band->start.x, band->current.x), std::min(band->start.y, band->current.y)},
                 {std::max(band->start.x, band->current.x), std::max(band->start.y, band->current.y)}};
    p.rect_filled(r, 0.0f, palette.accent.with_alpha(30));
    p.rect_stroke(r, 0.0f, 1.0f, palette.accent);
  }
}

// Uses the same screen positions and node colours as paint(), for a canvas of the given size, but
// leaves out the grid, labels, arrow heads and running gestures. Edges are added before nodes, as
// in painting. The data ids tie a primitive back to its node id or to its pair of ends.
scene::SceneGraph GraphCanvas::to_scene(Rect canvas) const {
  const Vec2 c = canvas.center();
  scene::SceneGraph out;
  // Alpha is fixed at 1, which loses nothing because node_colors() returns only opaque colours.
  auto color = [](Color32 k) { return scene::Color::rgba(k.r / 255.0f, k.g / 255.0f, k.b / 255.0f, 1.0f); };
  for (const auto& e : graph.edges) {
    const core::GraphNode *from = find(e.from), *to = find(e.to);
    if (!from || !to) continue;
    const Vec2 a = to_screen(from->position, c), b = to_screen(to->position, c);
    scene::prim::Line line;
    line.points = {{a.x, a.y}, {b.x, b.y}};
    line.stroke = scene::StrokeStyle{scene::Color::rgba(150 / 255.0f, 150 / 255.0f, 150 / 255.0f, 1.0f), 2.0f};
    line.data_id = fmt::format("edge:{}:{}", e.from, e.to);
    out.add_to_root(scene::SceneNode(fmt::format("edge_{}_{}", e.from, e.to)).with_primitive(std::move(line)));
  }
  for (const auto& n : graph.nodes) {
    const Rect box = Rect::from_center_size(to_screen(n.position, c), node_size * zoom);
    const NodeColors colors = node_colors(selected_nodes.contains(n.id), hovered_node == n.id, n.has_error);
    scene::prim::Rect rect;
    rect.x = box.min.x;
    rect.y = box.min.y;
    rect.width = node_size.x * zoom;
    rect.height = node_size.y * zoom;
    rect.fill = color(colors.fill);
    rect.stroke = scene::StrokeStyle{color(colors.outline), 2.0f * zoom};
    rect.corner_radius = 5.0;
    rect.data_id = n.id;
    out.add_to_root(scene::SceneNode(fmt::format("node_{}", n.id)).with_primitive(std::move(rect)));
  }
  return out;
}

}  // namespace orvane::ui::canvas
