// The editor canvas in headless frames, read from the shape journal: colours by state and
// dependency kind, zoom limits and sizes, selection by click, pan and node drags, new nodes.

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/parked/editor/canvas.hpp"

namespace orvane::ui::editor {
namespace {

using desktop::Vec2;
using nlohmann::json;

constexpr Vec2 kCorner{8, 8};  // the central panel's padding

// Every node here has type "step", and `p` is the centre of its box, not a corner: node a at (100,
// 100) is painted from (48, 78) to (168, 138) further down.
GraphNode at(const std::string& id, Position p, NodeState s = {}) {
  GraphNode n(id, "step");
  n.position = p;
  n.state = std::move(s);
  return n;
}

// Input queued on `frames` has an effect once a frame runs, so a test pushes or clicks first, then
// calls run() or idle(), and then reads `canvas` or shapes().
struct Harness {
  desktop::HeadlessFrames frames;
  GraphCanvas canvas;
  explicit Harness(Graph g) : canvas(std::move(g)) {}
  void run(int n = 1) {
    for (int i = 0; i < n; ++i) frames.run(body());
  }
  // Runs as many frames as the queued input needs, whereas run() gives an exact number; the drag
  // test depends on that difference.
  void idle() { frames.run_until_idle(body()); }
  // The returned function captures `this`, so it must not outlive the harness or be kept across a
  // move of it.
  std::function<void(desktop::Ui&)> body() {
    return [this](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { canvas.show(ui); }); };
  }
  // Shapes come back in paint order, which the tests rely on to pair boxes with labels. The zoom
  // test takes front() after many frames and expects the newest box, so the journal has to hold
  // the latest frame alone.
  std::vector<json> shapes(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : frames.journal().entries()) {
      json j = json::parse(e);
      if (j["kind"] == kind) out.push_back(j);
    }
    return out;
  }
  // Uses the canvas's current zoom and pan, so call it again after the view has moved. The
  // rectangle is the painted canvas area, 1384 wide and 884 high. The id must exist, because the
  // lookup is dereferenced unchecked.
  Vec2 screen(const std::string& id) const {
    auto p = canvas.graph.get_node(id)->position;
    return canvas.to_screen(p, {kCorner, {1392, 892}});
  }
};

json rgb(int r, int g, int b) { return json::array({r, g, b, 255}); }

TEST(EditorCanvas, ColoursFollowStateSelectionAndDependencyKind) {
  EXPECT_EQ(node_fill(NodeState::Kind::Pending, false), desktop::Color32::rgb(77, 77, 77));
  EXPECT_EQ(node_fill(NodeState::Kind::Pending, true), desktop::Color32::rgb(102, 102, 102));
  EXPECT_EQ(node_fill(NodeState::Kind::Running, false), desktop::Color32::rgb(0, 77, 153));
  EXPECT_EQ(node_fill(NodeState::Kind::Running, true), desktop::Color32::rgb(0, 102, 204));

  // The four nodes cover four states and the four edges cover four dependency kinds; edge 1 names
  // no kind and so shows the default one.
  Graph g("g", "G");
  g.add_node(at("a", {100, 100}, NodeState::completed()));
  g.add_node(at("b", {400, 100}, NodeState::running(5)));
  g.add_node(at("c", {100, 400}, NodeState::paused()));
  g.add_node(at("d", {400, 400}, NodeState::failed("x")));
  g.add_edge(GraphEdge("1", "a", "b"));
  g.add_edge(GraphEdge("2", "a", "c", {DependencyType::Kind::Second, {}}));
  g.add_edge(GraphEdge("3", "b", "d", {DependencyType::Kind::Third, {}}));
  g.add_edge(GraphEdge("4", "c", "d", DependencyType::conditional("when")));
  Harness h(std::move(g));
  // Only d is selected, so its outline must differ from a's: white and 3 wide against green and 1
  // wide.
  h.canvas.selected_nodes.insert("d");
  h.run();

  std::vector<json> edge_colours;
  // Grid lines are segments too; the width of 2 at this zoom picks out the edges and their end
  // marks.
  for (const json& s : h.shapes("segment"))
    if (s["width"] == 2.0) edge_colours.push_back(s["stroke"]);
  // A line and two end-mark strokes per edge, in edge order.
  const std::vector<json> expected = {rgb(200, 200, 200), rgb(200, 200, 200), rgb(200, 200, 200), rgb(0, 0, 255),
                                      rgb(0, 0, 255),     rgb(0, 0, 255),     rgb(128, 128, 128), rgb(128, 128, 128),
                                      rgb(128, 128, 128), rgb(255, 165, 0),   rgb(255, 165, 0),   rgb(255, 165, 0)};
  EXPECT_EQ(edge_colours, expected);

  std::map<std::string, std::pair<json, json>> by_label;  // label -> (fill, outline)
  std::vector<json> rects = h.shapes("rect"), texts = h.shapes("text");
  // Each node paints a fill and then an outline, so four nodes give eight rectangles and four
  // labels.
  ASSERT_EQ(rects.size(), 8u);
  ASSERT_EQ(texts.size(), 4u);
  // Label i belongs to rectangles 2i and 2i + 1, as all three are painted node by node. Looking
  // them up by label keeps the checks below free of the order in which the node map is walked.
  for (std::size_t i = 0; i < 4; ++i) by_label[texts[i]["text"]] = {rects[2 * i], rects[2 * i + 1]};
  EXPECT_EQ(by_label["✅ a"].first["fill"], rgb(0, 153, 0));
  EXPECT_EQ(by_label["🔵 b"].first["fill"], rgb(0, 77, 153));
  EXPECT_EQ(by_label["⏸️ c"].first["fill"], rgb(153, 153, 0));
  EXPECT_EQ(by_label["❌ d"].first["fill"], rgb(204, 0, 0));
  EXPECT_EQ(by_label["✅ a"].second["stroke"], rgb(0, 255, 0));
  EXPECT_EQ(by_label["✅ a"].second["width"], 1.0);
  EXPECT_EQ(by_label["❌ d"].second["stroke"], rgb(255, 255, 255));
  EXPECT_EQ(by_label["❌ d"].second["width"], 3.0);
  // Centre (100, 100) plus the corner (8, 8) is (108, 108); half of a 120 by 60 box on either side
  // gives 48 to 168 across and 78 to 138 down.
  EXPECT_EQ(by_label["✅ a"].first["rect"], json::array({48.0, 78.0, 168.0, 138.0}));
  EXPECT_EQ(by_label["✅ a"].first["rounding"], 5.0);
}

TEST(EditorCanvas, EdgesWithoutNodesDrawOnlyTheGrid) {
  Graph g("g", "G");
  // Pushed straight into the list, because add_edge() would refuse an edge whose nodes do not
  // exist.
  g.edges.push_back(GraphEdge("1", "a", "b"));
  Harness h(std::move(g));
  h.run();
  for (const auto& e : h.frames.journal().entries()) {
    json j = json::parse(e);
    EXPECT_EQ(j["kind"], "segment");
    EXPECT_EQ(j["stroke"], rgb(40, 40, 40));
  }
  // Lines at every graph multiple of 50 inside the canvas, the first on its left edge.
  EXPECT_EQ(h.shapes("segment").front()["points"], json::parse("[[8.0,8.0],[8.0,892.0]]"));
  // The area is 1384 by 884, so steps of 50 fit 27 times across and 17 times down; with the line
  // at offset 0 that makes 28 vertical and 18 horizontal lines.
  EXPECT_EQ(h.shapes("segment").size(), 28u + 18u);
}

TEST(EditorCanvas, ZoomStaysWithinLimitsAndScalesBoxesAndLabels) {
  Graph g("g", "G");
  g.add_node(at("a", {0, 0}));
  Harness h(std::move(g));
  struct Case {
    float notches;
    float zoom;
  };
  for (const Case c : {Case{100, 5.0f}, Case{-100, 0.1f}}) {
    // The pointer has to be over the canvas for the wheel to reach it.
    h.frames.move_to({700, 450});
    h.frames.scroll(c.notches);
    h.idle();
    // Scrolling on long after the limit is reached shows that zoom stays at 5 or 0.1 and does not
    // creep past it.
    for (int i = 0; i < 20; ++i) {
      h.frames.scroll(c.notches);
      h.idle();
    }
    EXPECT_FLOAT_EQ(h.canvas.zoom, c.zoom);
  }
  // Set directly, so the sizes below are exact: the 120 by 60 box doubles to 240 by 120, and the
  // label is 24 high.
  h.canvas.zoom = 2;
  h.run();
  const json box = h.shapes("rect").front()["rect"];
  EXPECT_FLOAT_EQ(box[2].get<float>() - box[0].get<float>(), 240);
  EXPECT_FLOAT_EQ(box[3].get<float>() - box[1].get<float>(), 120);
  EXPECT_EQ(h.shapes("text").front()["size"], 24.0);
}

TEST(EditorCanvas, ClicksToggleEveryNodeUnderThePointer) {
  Graph g("g", "G");
  g.add_node(at("a", {200, 200}));
  g.add_node(at("b", {230, 210}));  // overlaps a
  g.add_node(at("c", {600, 200}));
  Harness h(std::move(g));
  h.run();
  // At zoom 1, a covers x 140 to 260 and y 170 to 230, and b covers x 170 to 290 and y 180 to 240.
  // Graph point (220, 200) is inside both, so one click selects both.
  h.frames.click(h.screen("a") + Vec2{20, 0});
  h.idle();
  EXPECT_EQ(h.canvas.selected_nodes, (std::unordered_set<std::string>{"a", "b"}));
  // A click that hits no node leaves the selection as it was; clear_selection() is what empties
  // it.
  h.frames.click({900, 700});  // empty canvas
  h.idle();
  EXPECT_EQ(h.canvas.selected_nodes.size(), 2u);
  h.frames.click(h.screen("c"));
  h.idle();
  // Graph point (150, 200) is inside a but left of b's edge at 170, so this click takes a out of
  // the selection and leaves b and c.
  h.frames.click(h.screen("a") - Vec2{50, 0});  // a alone
  h.idle();
  EXPECT_EQ(h.canvas.selected_nodes, (std::unordered_set<std::string>{"b", "c"}));
  h.canvas.clear_selection();
  EXPECT_TRUE(h.canvas.selected_nodes.empty());
}

TEST(EditorCanvas, DragsPanTheViewOrMoveOneNode) {
  Graph g("g", "G");
  g.add_node(at("a", {200, 200}));
  g.add_node(at("b", {600, 200}));
  Harness h(std::move(g));
  h.run();
  // The drag starts where there is no node, so it moves the view by its whole length, (100, 50),
  // and leaves the graph positions alone.
  h.frames.drag({900, 700}, {1000, 750});
  h.idle();
  EXPECT_EQ(h.canvas.pan_offset, (Vec2{100, 50}));
  EXPECT_EQ(h.canvas.graph.get_node("a")->position, (Position{200, 200}));
  EXPECT_FALSE(h.canvas.dragging_node);

  // One movement per frame: the frame in which the drag starts pans the view as well, after
  // that only the node moves.
  const Vec2 pan = h.canvas.pan_offset;
  // Taken after the pan, so it includes the new offset: 200 + 100 + 8 = 308 across and 200 + 50 +
  // 8 = 258 down.
  const Vec2 from = h.screen("a");
  h.frames.push(desktop::InputEvent::move(from));
  h.frames.push(desktop::InputEvent::button(0, true));
  h.idle();
  for (int i = 1; i <= 4; ++i) {
    h.frames.push(desktop::InputEvent::move(from + Vec2{20.0f * i, 10.0f * i}));
    // One frame for each movement; if they were queued together, the first frame could take in
    // more than one step and the pan checked below would differ.
    h.run();
  }
  EXPECT_EQ(h.canvas.dragging_node, "a");
  h.frames.push(desktop::InputEvent::button(0, false));
  h.idle();
  // Just the first step of (20, 10) reaches the pan, while all four steps, (80, 40) together,
  // reach the node: (200, 200) becomes (280, 240).
  EXPECT_EQ(h.canvas.pan_offset, pan + Vec2(20, 10));
  EXPECT_EQ(h.canvas.graph.get_node("a")->position, (Position{280, 240}));
  EXPECT_EQ(h.canvas.graph.get_node("b")->position, (Position{600, 200}));
  EXPECT_FALSE(h.canvas.dragging_node);
}

// A graph far larger than the canvas: only the nodes and edges in sight are painted.
TEST(EditorCanvas, PaintsOnlyWhatIsInSight) {
  Graph g("g", "G");
  // Lays the nodes out in 400 columns and 250 rows, 200 apart across and 100 apart down, writing
  // to the map directly instead of going through add_node().
  for (int i = 0; i < 100'000; ++i)
    g.nodes.emplace("n" + std::to_string(i), at("n" + std::to_string(i), {static_cast<float>(200 * (i % 400)), static_cast<float>(100 * (i / 400))}));
  // A chain of 1,999 edges through the first five rows; where a row ends, as from n399 to n400,
  // the edge runs back across the whole width.
  for (int i = 0; i + 1 < 2'000; ++i) g.edges.emplace_back("e" + std::to_string(i), "n" + std::to_string(i), "n" + std::to_string(i + 1));
  Harness h(std::move(g));
  h.run();
  const std::size_t boxes = h.shapes("rect").size();
  EXPECT_GT(boxes, 10u);
  // About 63 nodes in sight with two rectangles each make some 126, so 300 leaves room for partly
  // visible rows and columns yet fails at once if hidden nodes are painted.
  EXPECT_LT(boxes, 300u) << "about the canvas's 7 columns by 9 rows of nodes, filled and stroked";
  EXPECT_LT(h.shapes("segment").size(), 400u) << "the grid and the edges in sight";
}

TEST(EditorCanvas, NewNodesAndEndMarks) {
  GraphCanvas c(Graph("g", "G"));
  // A point on the canvas's own corner is graph position (0, 0) while zoom is 1 and the pan is
  // zero.
  c.add_node_at_screen_pos(kCorner, kCorner, "step");
  ASSERT_EQ(c.graph.nodes.size(), 1u);
  const GraphNode& n = c.graph.nodes.begin()->second;
  // The pattern is "node-" and a version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(n.id, std::regex("node-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << n.id;
  EXPECT_EQ(n.name, n.id);
  EXPECT_EQ(n.position, (Position{0, 0}));
  EXPECT_EQ(n.state, NodeState::pending());
  c.zoom = 2;
  c.pan_offset = {10, 20};
  // Corner and pan are taken off first and the rest divided by the zoom: (118 - 8 - 10) / 2 = 50
  // and (228 - 8 - 20) / 2 = 100.
  c.add_node_at_screen_pos({118, 228}, kCorner, "step");
  c.add_node_at_screen_pos({0, 0}, kCorner, "");  // refused, silently
  ASSERT_EQ(c.graph.nodes.size(), 2u);
  bool found = false;
  // Ids are random, so the new node is found by its position.
  for (const auto& [id, node] : c.graph.nodes) found |= node.position == Position{50, 100};
  EXPECT_TRUE(found);

  EXPECT_EQ(format_node_label("⚪", "load"), "⚪ load");
  using A = std::array<Vec2, 3>;
  // The end mark is a bar across the line at its target, reaching 5 times the last argument to
  // either side: 5 at scale 1, 10 at scale 2. With both ends on one point there is no direction,
  // and the three points coincide instead of becoming NaN.
  EXPECT_EQ(editor_arrow_vertices({0, 0}, {10, 0}, 1), (A{Vec2{10, 0}, Vec2{10, -5}, Vec2{10, 5}}));
  EXPECT_EQ(editor_arrow_vertices({0, 0}, {0, 10}, 2), (A{Vec2{0, 10}, Vec2{10, 10}, Vec2{-10, 10}}));
  EXPECT_EQ(editor_arrow_vertices({3, 4}, {3, 4}, 1), (A{Vec2{3, 4}, Vec2{3, 4}, Vec2{3, 4}}));
}

}  // namespace
}  // namespace orvane::ui::editor
