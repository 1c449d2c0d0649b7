/*
 * Tests the graph canvas at two levels: its geometry functions are called directly with numbers,
 * and whole gestures are played through headless frames. Input is queued on the frame driver,
 * frames run until the UI settles, and the tests then read the canvas's public state or the
 * journal of drawn shapes. Steps within a test share one canvas, so each starts from what the one
 * before left. Screen positions are mostly given as offsets from the canvas centre, which is graph
 * point (0, 0) until the view is panned.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/canvas/graph_canvas.hpp"

namespace orvane::ui::canvas {
namespace {

using nlohmann::json;
using desktop::key::A;
using desktop::key::Delete;
using desktop::key::Escape;
using desktop::key::LeftControl;
using desktop::key::LeftShift;

const desktop::ColorPalette kPalette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
// The central panel's padding puts the canvas at (8, 8)-(1392, 892), centre (700, 450).
constexpr Vec2 kCentre{700, 450};

// The id is set after construction so that tests can name nodes and edges by fixed strings.
core::GraphNode node(std::string id, core::NodeType type, float x, float y) {
  core::GraphNode n(type, {x, y});
  n.id = std::move(id);
  return n;
}

// One node of each kind: a (0,0), b (200,0), c (0,200), d (200,200).
GraphCanvas four_nodes() {
  GraphCanvas c("Test");
  c.graph.add_node(node("a", core::NodeType::VeltanStart, 0, 0));
  c.graph.add_node(node("b", core::NodeType::Verification, 200, 0));
  c.graph.add_node(node("c", core::NodeType::WaitFor, 0, 200));
  c.graph.add_node(node("d", core::NodeType::Conditional, 200, 200));
  return c;
}

// A set, so that the order in which nodes were selected does not matter.
std::set<std::string> sel(const GraphCanvas& c) { return {c.selected_nodes.begin(), c.selected_nodes.end()}; }
// Holds only at zoom 1 with no pan and with the canvas filling the screen; at(200, 0) is then
// (900, 450), the centre of b.
Vec2 at(float gx, float gy) { return kCentre + Vec2{gx, gy}; }

// Refers to the canvas without owning it, so the canvas must be declared first and outlive it.
struct Frames {
  explicit Frames(GraphCanvas& c) : canvas(c) {}
  desktop::HeadlessFrames h{{1400, 900}};
  GraphCanvas& canvas;
  std::function<void(desktop::Ui&)> extra;   // drawn after the canvas, e.g. a window above it
  std::function<void(desktop::Ui&)> layout;  // in place of the canvas filling the screen
  void body(desktop::Ui& ui) {
    // A custom layout replaces the whole body: the early return also skips extra.
    if (layout) return layout(ui);
    ui.central_panel([&](desktop::Ui& in) { canvas.render(in, kPalette); });
    if (extra) extra(ui);
  }
  void run() {
    h.run_until_idle([&](desktop::Ui& ui) { body(ui); });
  }
  // The modifier goes down and up in frames of their own, as a hand does.
  void with_key_held(int modifier, const std::function<void()>& push) {
    h.push(desktop::InputEvent::key(modifier, true));
    run();
    push();
    run();
    h.push(desktop::InputEvent::key(modifier, false));
    run();
  }
  // A press at the first point, one frame at each further point, a release at the last.
  void press_drag(std::initializer_list<Vec2> path) {
    // The path needs at least one point, because the first is read unconditionally.
    h.move_to(*path.begin());
    h.push(desktop::InputEvent::button(0, true));
    run();
    for (auto it = path.begin() + 1; it != path.end(); ++it) {
      h.move_to(*it);
      // A single frame for each point, so the canvas sees the intermediate positions and not only
      // the end of the drag.
      h.run([&](desktop::Ui& ui) { body(ui); });
    }
    h.push(desktop::InputEvent::button(0, false));
    run();
  }
  std::vector<json> journal() const {
    std::vector<json> out;
    for (const auto& e : h.journal().entries()) out.push_back(json::parse(e));
    return out;
  }
};

TEST(GraphCanvasMath, ZoomStaysInItsLimits) {
  // At zoom 1, 50 points of scroll change the zoom by 0.05. A scroll of -1000 would take it to
  // zero or below, and is held at 0.25.
  const struct {
    float zoom, scroll, expected;
  } cases[] = {{1.0f, 50.0f, 1.05f}, {1.0f, -50.0f, 0.95f}, {1.0f, 0.0f, 1.0f},  {2.9f, 1e6f, 3.0f},
               {0.3f, -1e6f, 0.25f}, {1.0f, -1000.0f, 0.25f}, {0.25f, -5.0f, 0.25f}, {3.0f, 5.0f, 3.0f}};
  for (const auto& t : cases) EXPECT_FLOAT_EQ(compute_zoom(t.zoom, t.scroll), t.expected) << t.zoom << " " << t.scroll;
  float z = 1.0f;
  for (int i = 0; i < 500; ++i) z = compute_zoom(z, 50.0f);
  // Compared exactly, since clamping lands on the limit itself and repeated steps leave no
  // rounding error there.
  EXPECT_EQ(z, 3.0f);
}

TEST(GraphCanvasMath, PlacingSnapsToTheNearestGridPoint) {
  // The grid step is 50 and halves round away from zero: 74.9 is 1.498 steps and goes to 50, 75 is
  // 1.5 and goes to 100, and -25 is -0.5 and goes to -50. Without snapping the point is kept as it
  // is.
  const struct {
    Vec2 graph_point;
    bool snapping;
    core::Vec2 expected;
  } cases[] = {{{74.9f, -25.0f}, true, {50, -50}}, {{75, 25}, true, {100, 50}}, {{-75, -24.9f}, true, {-100, 0}},
               {{74.9f, -25.0f}, false, {74.9f, -25.0f}}};
  const Rect canvas = Rect::from_min_size({8, 8}, {1384, 884});
  for (const auto& t : cases) {
    GraphCanvas c("g");
    c.snap_to_grid = t.snapping;
    // At zoom 1 without pan, the offset from the centre is the graph point itself.
    c.add_node_at_screen(core::NodeType::WaitFor, canvas.center() + t.graph_point, canvas);
    ASSERT_EQ(c.graph.nodes.size(), 1u);
    EXPECT_NEAR(c.graph.nodes[0].position.x, t.expected.x, 1e-4) << t.graph_point.x << "," << t.graph_point.y;
    EXPECT_NEAR(c.graph.nodes[0].position.y, t.expected.y, 1e-4) << t.graph_point.x << "," << t.graph_point.y;
    EXPECT_EQ(c.graph.nodes[0].node_type, core::NodeType::WaitFor);
  }
  // Placement goes through pan and zoom.
  GraphCanvas c("g");
  c.zoom = 2.0f;
  c.pan_offset = {100, 0};
  // The offset is divided by the zoom and the pan is added before snapping: x is 100 / 2 + 100 =
  // 150, and y is 52 / 2 = 26, which snaps to 50.
  c.add_node_at_screen(core::NodeType::Conditional, canvas.center() + Vec2{100, 52}, canvas);
  EXPECT_EQ(c.graph.nodes[0].position, (core::Vec2{150, 50}));
}

TEST(GraphCanvasMath, ArrowPointsAndGridLines) {
  // The tip sits on the end point; the other corners lie 16 back and 8 to each side, both scaled
  // by the zoom, so at 0.5 they are 8 and 4. An edge of no length has no direction, and its three
  // corners collapse onto the tip.
  EXPECT_EQ(arrow_geometry({0, 0}, {100, 0}, 1.0f), (ArrowHead{{100, 0}, {84, 8}, {84, -8}}));
  EXPECT_EQ(arrow_geometry({0, 0}, {0, 50}, 0.5f), (ArrowHead{{0, 50}, {-4, 42}, {4, 42}}));
  EXPECT_EQ(arrow_geometry({7, 7}, {7, 7}, 2.0f), (ArrowHead{{7, 7}, {7, 7}, {7, 7}}));

  // Lines start at min less the offset, so 10 with an offset of 20 starts at -10, outside the
  // range. They stop before max: 100 is left out for a max of 100 but drawn for 101. Zero or
  // negative spacing would never reach max and gives no lines.
  const struct {
    float min, max, spacing, offset;
    std::vector<float> expected;
  } grids[] = {{0, 100, 50, 0, {0, 50}},         {0, 101, 50, 0, {0, 50, 100}},    {10, 100, 50, 20, {-10, 40, 90}},
               {10, 100, 50, -20, {30, 80}},      {100, 0, 50, 0, {}},              {0, 100, 0, 0, {}},
               {0, 100, -5, 0, {}},               {0, 100, NAN, 0, {}}};
  for (const auto& g : grids) EXPECT_EQ(grid_line_positions(g.min, g.max, g.spacing, g.offset), g.expected) << g.min;
}

TEST(GraphCanvasMath, HitTestAndBandFollowListOrder) {
  const std::vector<core::GraphNode> nodes = {node("first", core::NodeType::WaitFor, 0, 0),
                                              node("second", core::NodeType::WaitFor, 10, 0),
                                              node("far", core::NodeType::WaitFor, 500, 0)};
  // Both boxes cover this point and the earlier node in the list wins. The size is half the box,
  // so at x = 69 the first is missed by 9 while the second, centred on 10, is hit with 1 to spare.
  EXPECT_EQ(hit_test_nodes({5, 0}, nodes, {60, 30}), "first");
  EXPECT_EQ(hit_test_nodes({69, 0}, nodes, {60, 30}), "second");
  EXPECT_EQ(hit_test_nodes({70, 0}, nodes, {60, 30}), std::nullopt);  // strictly inside only
  EXPECT_EQ(hit_test_nodes({0, 30}, nodes, {60, 30}), std::nullopt);
  // Corners in any order; a centre on the border counts.
  EXPECT_EQ(nodes_in_rect({710, 460}, {700, 440}, nodes, {0, 0}, 1.0f, {0, 0}, {1400, 900}),
            (std::vector<std::string>{"first", "second"}));
  // A band of no size still selects a node whose centre is exactly on it.
  EXPECT_EQ(nodes_in_rect({700, 450}, {700, 450}, nodes, {0, 0}, 1.0f, {0, 0}, {1400, 900}),
            (std::vector<std::string>{"first"}));
  // With pan 250 and zoom 2 the centres land at x = 700 + (0 - 250) * 2 = 200, then 220 and 1200,
  // all within the band.
  EXPECT_EQ(nodes_in_rect({0, 0}, {1400, 900}, nodes, {250, 0}, 2.0f, {0, 0}, {1400, 900}),
            (std::vector<std::string>{"first", "second", "far"}));
  EXPECT_TRUE(nodes_in_rect({0, 0}, {10, 10}, nodes, {0, 0}, 1.0f, {0, 0}, {1400, 900}).empty());
}

TEST(GraphCanvas, SceneExportHasEdgesFirstThenNodes) {
  GraphCanvas c("g");
  c.graph.add_node(node("a", core::NodeType::VeltanStart, 0, 0));
  c.graph.add_node(node("b", core::NodeType::Verification, 200, 100));
  c.graph.add_edge(core::GraphEdge("a", "b", core::EdgeType::Flow));
  EXPECT_THROW(c.graph.add_edge(core::GraphEdge("a", "gone", core::EdgeType::Flow)), core::GraphEdgeError);
  // Added straight to the list, because add_edge throws when an end is missing, as the line above
  // shows.
  c.graph.edges.emplace_back("b", "gone", core::EdgeType::Data);          // dangling: not exported
  c.selected_nodes = {"b"};
  c.zoom = 0.5f;
  // The centre of this area is (200, 100), so at zoom 0.5 node b, at graph (200, 100), lands on
  // (300, 150).
  const scene::SceneGraph s = c.to_scene(Rect::from_min_size({0, 0}, {400, 200}));
  const auto* root = s.get("root");
  ASSERT_NE(root, nullptr);
  std::vector<std::string> ids;
  for (const auto& id : root->children) ids.emplace_back(id.str());
  // The order is part of the contract: edges run from centre to centre, so the boxes have to come
  // after them to cover their ends.
  EXPECT_EQ(ids, (std::vector<std::string>{"edge_a_b", "node_a", "node_b"}));
  const auto* line = s.get("edge_a_b")->primitives.at(0).get_if<scene::prim::Line>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->points, (std::vector<scene::Point2D>{{200, 100}, {300, 150}}));
  EXPECT_EQ(line->data_id, "edge:a:b");
  EXPECT_FLOAT_EQ(line->stroke.color.r, 150 / 255.0f);
  EXPECT_EQ(line->stroke.width, 2.0f);
  const auto* box = s.get("node_b")->primitives.at(0).get_if<scene::prim::Rect>();
  ASSERT_NE(box, nullptr);
  // A box is 120 by 60 at zoom 1 and half that here; its corner is (300 - 30, 150 - 15).
  EXPECT_EQ((std::vector<double>{box->x, box->y, box->width, box->height}), (std::vector<double>{270, 135, 60, 30}));
  EXPECT_FLOAT_EQ(box->fill->r, 245 / 255.0f);  // selected
  EXPECT_FLOAT_EQ(box->stroke->color.g, 130 / 255.0f);
  EXPECT_EQ(box->stroke->width, 1.0f);
  EXPECT_EQ(box->corner_radius, 5.0);
  EXPECT_EQ(box->data_id, "b");
  EXPECT_FLOAT_EQ(s.get("node_a")->primitives.at(0).get_if<scene::prim::Rect>()->fill->r, 74 / 255.0f);
}

TEST(GraphCanvas, ClicksSelectAndCtrlToggles) {
  GraphCanvas c = four_nodes();
  Frames f(c);
  f.run();
  // A plain click on a node that is already selected keeps the whole selection. Ctrl toggles one
  // node and changes nothing on empty canvas, where a plain click clears. The last point is 50
  // right and 20 below d's centre, still inside its box.
  const struct {
    Vec2 where;
    bool ctrl;
    std::set<std::string> after;
  } steps[] = {
      {at(0, 0), false, {"a"}},       {at(200, 0), true, {"a", "b"}}, {at(0, 0), false, {"a", "b"}},  // kept
      {at(200, 0), true, {"a"}},      {at(100, 100), true, {"a"}},    {at(100, 100), false, {}},
      {at(250, 220), false, {"d"}},
  };
  for (const auto& s : steps) {
    if (s.ctrl)
      f.with_key_held(LeftControl, [&] { f.h.click(s.where); });
    else {
      f.h.click(s.where);
      f.run();
    }
    EXPECT_EQ(sel(c), s.after) << s.where.x << "," << s.where.y << " ctrl " << s.ctrl;
  }
}

TEST(GraphCanvas, DraggingMovesTheNodeOnTheGrid) {
  GraphCanvas c = four_nodes();
  Frames f(c);
  f.run();
  // Pressed 40 points right of a's centre, released 130 further right and 60 down: a lands on
  // (130, 60) snapped to (150, 50), keeping the grab offset.
  f.h.drag(at(40, 0), at(170, 60), 6);
  f.run();
  EXPECT_EQ(c.graph.nodes[0].position, (core::Vec2{150, 50}));
  EXPECT_TRUE(std::holds_alternative<gesture::Idle>(c.interaction));
  c.snap_to_grid = false;
  // With snapping off, the move of (13, -9) is applied as it is: (150, 50) becomes (163, 41).
  f.h.drag(at(150, 50), at(163, 41), 3);
  f.run();
  EXPECT_EQ(c.graph.nodes[0].position, (core::Vec2{163, 41}));
  // A press near the box's edge that moves off it still drags the box.
  f.h.drag(at(163 + 58, 41), at(163 + 90, 41), 2);
  f.run();
  // The grab point was 58 from the centre, within the half width of 60. That offset is kept, so x
  // is 163 + 90 - 58 = 195.
  EXPECT_EQ(c.graph.nodes[0].position, (core::Vec2{195, 41}));
}

TEST(GraphCanvas, CtrlDragConnectsNodes) {
  // Its own process: the log output is installed once per process, with the first level asked for.
  ORVANE_EXPECT_ISOLATED(({}), [] {
    const std::string log = testing::capture_log([] {
      GraphCanvas c = four_nodes();
      Frames f(c);
      f.run();
      // The edge counts add up over the steps, so a refused or empty step shows as an unchanged
      // number.
      const struct {
        Vec2 from, to;
        std::size_t edges;
      } steps[] = {
          {at(0, 0), at(200, 0), 1},      // a -> b
          {at(0, 0), at(100, 100), 1},    // released over empty canvas: nothing
          {at(200, 200), at(200, 200), 2},  // d -> d, released over the source itself
          {at(0, 0), at(200, 0), 2},      // a -> b again: refused with a warning
          {at(100, 100), at(0, 0), 2},    // started on empty canvas: no connection, a band
      };
      for (const auto& s : steps) {
        // Out and back: the press is a drag even when it ends where it began.
        f.with_key_held(LeftControl, [&] { f.press_drag({s.from, s.from + Vec2{40, 25}, s.to}); });
        EXPECT_EQ(c.graph.edges.size(), s.edges) << s.from.x << "," << s.from.y;
        EXPECT_FALSE(c.connecting_from);
      }
      // Fatal on a mismatch, because the lines below index both edges.
      ASSERT_EQ(c.graph.edges.size(), 2u);
      EXPECT_EQ(c.graph.edges[0].from, "a");
      EXPECT_EQ(c.graph.edges[0].to, "b");
      EXPECT_EQ(c.graph.edges[0].edge_type, core::EdgeType::Flow);
      EXPECT_EQ(c.graph.edges[1].from, "d");
      EXPECT_EQ(c.graph.edges[1].to, "d");
    }, "warn");
    EXPECT_NE(log.find("Failed to create edge: Edge from 'a' to 'b' already exists"), std::string::npos) << log;
    EXPECT_NE(log.find("orvane_ui::graph_canvas::interaction"), std::string::npos) << log;
  });
}

TEST(GraphCanvas, ConnectionPreviewFollowsThePointer) {
  GraphCanvas c = four_nodes();
  Frames f(c);
  f.run();
  f.h.push(desktop::InputEvent::key(LeftControl, true));
  f.h.move_to(at(0, 0));
  f.h.push(desktop::InputEvent::button(0, true));
  f.h.move_to(at(50, 80));
  f.h.move_to(at(60, 90));
  f.run();
  ASSERT_TRUE(c.connecting_from);
  EXPECT_EQ(c.connecting_from->first, "a");
  EXPECT_EQ(c.connecting_from->second, at(60, 90));
  const auto j = f.journal();
  // No node here has an error, so there are no error dots and the first circle is the end of the
  // preview line.
  const auto dot = std::find_if(j.begin(), j.end(), [](const json& e) { return e["kind"] == "circle"; });
  ASSERT_NE(dot, j.end());
  // The pointer's offset (60, 90) added to the centre (700, 450).
  EXPECT_EQ((*dot)["center"], json::array({760, 540}));
  EXPECT_EQ((*dot)["fill"], json::array({kPalette.accent.r, kPalette.accent.g, kPalette.accent.b, 255}));
  // Escape drops the connection; the release then adds nothing.
  f.h.press_key(Escape);
  f.run();
  EXPECT_FALSE(c.connecting_from);
  f.h.move_to(at(200, 0));
  f.h.push(desktop::InputEvent::button(0, false));
  f.h.push(desktop::InputEvent::key(LeftControl, false));
  f.run();
  // The release was over b, where a live connection would have made an edge.
  EXPECT_TRUE(c.graph.edges.empty());
}

TEST(GraphCanvas, RubberBandSelectsWhatItCovers) {
  GraphCanvas c = four_nodes();
  Frames f(c);
  f.run();
  // Half-way through the band holds a and c; the band is drawn while it lasts.
  f.h.move_to(at(-100, -100));
  f.h.push(desktop::InputEvent::button(0, true));
  f.h.move_to(at(-50, 50));
  f.h.move_to(at(50, 250));
  f.run();
  // The band spans x from -100 to 50 and y from -100 to 250, which takes in a and c; b and d lie
  // at x = 200.
  EXPECT_EQ(sel(c), (std::set<std::string>{"a", "c"}));
  const auto j = f.journal();
  // The band is picked out by its translucent fill, alpha 30, where the node boxes are opaque.
  const auto band = std::find_if(j.begin(), j.end(), [](const json& e) { return e.contains("rounding") && e.contains("fill") && e["fill"][3] == 30; });
  ASSERT_NE(band, j.end());
  EXPECT_EQ((*band)["rect"], json::array({600, 350, 750, 700}));
  f.h.push(desktop::InputEvent::button(0, false));
  f.run();
  EXPECT_TRUE(std::holds_alternative<gesture::Idle>(c.interaction));
  // Without Ctrl a new band replaces the selection; Ctrl held once the band runs adds to it
  // (a Ctrl-drag from empty canvas starts nothing).
  f.h.drag(at(150, -50), at(250, 50), 3);
  f.run();
  EXPECT_EQ(sel(c), (std::set<std::string>{"b"}));
  f.with_key_held(LeftControl, [&] { f.h.drag(at(150, 150), at(250, 250), 3); });
  EXPECT_EQ(sel(c), (std::set<std::string>{"b"}));
  // With Ctrl held during a band, what it covers is added and stays when it shrinks again.
  f.h.move_to(at(-100, -100));
  f.h.push(desktop::InputEvent::button(0, true));
  f.h.move_to(at(50, 50));
  f.run();
  EXPECT_EQ(sel(c), (std::set<std::string>{"a"}));
  f.h.push(desktop::InputEvent::key(LeftControl, true));
  // Widened to x = 250, the band now covers b as well as a.
  f.h.move_to(at(250, 50));
  f.run();
  f.h.move_to(at(50, 50));
  f.run();
  EXPECT_EQ(sel(c), (std::set<std::string>{"a", "b"}));
  f.h.push(desktop::InputEvent::button(0, false));
  f.run();
  f.h.push(desktop::InputEvent::key(LeftControl, false));
  f.run();
  // On an empty graph the band selects nothing.
  GraphCanvas empty("e");
  Frames g(empty);
  g.h.drag(at(-100, -100), at(100, 100), 3);
  g.run();
  EXPECT_TRUE(empty.selected_nodes.empty());
}

TEST(GraphCanvas, ShiftDragPans) {
  GraphCanvas c = four_nodes();
  Frames f(c);
  f.run();
  f.with_key_held(LeftShift, [&] { f.h.drag(at(100, 100), at(160, 70), 3); });
  // The content follows the pointer, so the pan moves against it: a drag of (60, -30) gives (-60,
  // 30).
  EXPECT_EQ(c.pan_offset, (Vec2{-60, 30}));
  c.zoom = 2.0f;
  f.with_key_held(LeftShift, [&] { f.h.drag(at(100, 100), at(140, 100), 2); });
  // The drag is divided by the zoom: 40 points at zoom 2 take 20 more from x.
  EXPECT_EQ(c.pan_offset, (Vec2{-80, 30}));
}

TEST(GraphCanvas, KeysActOnlyOverOrFocusedOnTheCanvas) {
  GraphCanvas c = four_nodes();
  c.graph.add_edge(core::GraphEdge("a", "b", core::EdgeType::Flow));
  c.graph.add_edge(core::GraphEdge("c", "d", core::EdgeType::Flow));
  // The canvas fills x < 1100 (centre (550, 450)); a panel with a text field sits to its right.
  static char text[64] = "";
  Frames f(c);
  f.layout = [&](desktop::Ui& ui) {
    ui.side_panel("fields", desktop::Side::Right, 300, [&](desktop::Ui&) { ImGui::InputText("##t", text, sizeof text); });
    ui.central_panel([&](desktop::Ui& in) { c.render(in, kPalette); });
  };
  f.run();
  // With the canvas centre at (550, 450), the first point is on empty canvas, the second in the
  // text field, and the third on the side panel below the field.
  const Vec2 over{300, 300}, field{1150, 18}, beside{1200, 600};
  // Keys reach the canvas when the pointer is over it or it has the focus, but not while the text
  // field is typing, even with the pointer back over the canvas. The press at (350, 700) misses
  // the boxes, so it focuses the canvas and also clears the selection. Deleting a and c then
  // leaves two nodes.
  const struct {
    const char* step;
    std::function<void()> act;
    std::size_t nodes, selected;
  } steps[] = {
      {"Ctrl+A over the canvas", [&] { f.h.move_to(over); f.with_key_held(LeftControl, [&] { f.h.press_key(A); }); }, 4, 4},
      {"Delete after a press on the other panel", [&] { f.h.click(beside); f.h.press_key(Delete); }, 4, 4},
      {"Delete while the text field types", [&] { f.h.click(field); f.h.move_to(over); f.h.press_key(Delete); }, 4, 4},
      {"Ctrl+A while the text field types", [&] { f.h.click(beside); f.h.click(field); f.h.move_to(over);
                                                   f.with_key_held(LeftControl, [&] { f.h.press_key(A); }); }, 4, 4},
      {"a press on the canvas focuses it", [&] { f.h.click({350, 700}); }, 4, 0},
      {"Delete focused, pointer away", [&] { c.selected_nodes = {"a", "c"}; f.h.move_to(beside); f.h.press_key(Delete); }, 2, 0},
      {"Escape over the canvas", [&] { c.selected_nodes = {"b"}; f.h.move_to(over); f.h.press_key(Escape); }, 2, 0},
      {"Delete with nothing selected", [&] { f.h.press_key(Delete); }, 2, 0},
  };
  for (const auto& s : steps) {
    s.act();
    f.run();
    EXPECT_EQ(c.graph.nodes.size(), s.nodes) << s.step;
    EXPECT_EQ(c.selected_nodes.size(), s.selected) << s.step;
  }
  EXPECT_TRUE(c.graph.edges.empty());  // a and c went with both edges
}

TEST(GraphCanvas, WheelZoomsOnlyOverTheCanvas) {
  GraphCanvas c = four_nodes();
  Frames f(c);
  f.run();
  f.h.move_to(at(10, 10));
  f.h.scroll(1);
  f.run();
  // One wheel step gives what compute_zoom gives for 50 points.
  EXPECT_FLOAT_EQ(c.zoom, 1.05f);
  for (int i = 0; i < 60; ++i) f.h.scroll(-1);
  f.run();
  EXPECT_EQ(c.zoom, 0.25f);
  // A window above the canvas takes the wheel.
  f.extra = [](desktop::Ui& ui) { ui.floating_window("Other", {100, 100}, {300, 300}, [](desktop::Ui&) {}); };
  // ImGui finds the hovered window from the windows of the previous frame, so this one must be
  // drawn before the pointer moves onto it.
  f.run();
  f.h.move_to({200, 200});
  // Scrolls up, because the zoom is already at its minimum and a scroll down would change nothing
  // even if it reached the canvas.
  f.h.scroll(3);
  f.run();
  EXPECT_EQ(c.zoom, 0.25f);
}

TEST(GraphCanvas, PaintsBoxesLabelsAndErrorsByZoom) {
  GraphCanvas c = four_nodes();
  // The four nodes get a state each: a plain, b selected, c hovered and d failed, so one frame
  // shows the four fills.
  c.graph.nodes[3].has_error = true;
  c.graph.add_edge(core::GraphEdge("a", "b", core::EdgeType::Flow));
  c.graph.edges.emplace_back("a", "c", core::EdgeType::Data);
  c.selected_nodes = {"b"};
  Frames f(c);
  f.h.move_to(at(0, 200));  // hovers c
  f.run();
  auto fills = [&] {
    std::vector<json> rects, texts, dots, tris;
    for (const auto& e : f.journal()) {
      // Node boxes are told from other rectangles by their corner radius of 5, which stays the
      // same at both zooms tested.
      if (e["kind"] == "rect" && e.contains("fill") && e["rounding"] == 5) rects.push_back(e);
      if (e["kind"] == "text") texts.push_back(e);
      if (e["kind"] == "circle") dots.push_back(e);
      if (e["kind"] == "polygon") tris.push_back(e);
    }
    return std::vector{rects, texts, dots, tris};
  };
  auto all = fills();
  ASSERT_EQ(all[0].size(), 4u);
  EXPECT_EQ(all[0][0]["rect"], json::array({640, 420, 760, 480}));
  EXPECT_EQ(all[0][0]["fill"], json::array({74, 144, 226, 255}));
  EXPECT_EQ(all[0][1]["fill"], json::array({245, 166, 35, 255}));  // selected
  EXPECT_EQ(all[0][2]["fill"], json::array({100, 150, 255, 255}));  // hovered
  EXPECT_EQ(all[0][3]["fill"], json::array({208, 2, 27, 255}));  // failed
  // Each node draws an icon and then its label, so the even entries are icons and entry 7 is d's
  // label.
  ASSERT_EQ(all[1].size(), 8u);
  EXPECT_EQ(all[1][0]["text"], "🚀");
  EXPECT_FLOAT_EQ(all[1][0]["size"].get<float>(), 16.8f);
  EXPECT_EQ(all[1][0]["pos"], json::array({700, 435}));
  EXPECT_EQ(all[1][1]["text"], "Start Veltan");
  EXPECT_FLOAT_EQ(all[1][1]["size"].get<float>(), 11.2f);
  EXPECT_EQ(all[1][7]["text"], "Conditional");
  ASSERT_EQ(all[2].size(), 1u);  // the error dot of d
  // The dot sits 5 points in from the top right corner of d's box: the centre is (900, 650) and
  // the corner (960, 620).
  EXPECT_EQ(all[2][0]["center"], json::array({955, 625}));
  EXPECT_EQ(all[2][0]["fill"], json::array({255, 0, 0, 255}));
  ASSERT_EQ(all[3].size(), 2u);
  EXPECT_EQ(all[3][0]["fill"], json::array({kPalette.accent.r, kPalette.accent.g, kPalette.accent.b, 255}));
  EXPECT_EQ(all[3][1]["fill"], json::array({150, 150, 150, 255}));
  // The tip is b's centre, and the other corners are the 16 back and 8 aside that arrow_geometry
  // gives at zoom 1.
  EXPECT_EQ(all[3][0]["points"], json::array({json::array({900, 450}), json::array({884, 458}), json::array({884, 442})}));

  // At half size the boxes shrink to 60 by 30, and icons, labels and error dots are left out.
  c.zoom = 0.5f;
  f.run();
  all = fills();
  EXPECT_EQ(all[0][0]["rect"], json::array({670, 435, 730, 465}));
  EXPECT_TRUE(all[1].empty());
  EXPECT_TRUE(all[2].empty());
}

}  // namespace
}  // namespace orvane::ui::canvas
