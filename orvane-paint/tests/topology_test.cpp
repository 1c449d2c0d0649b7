#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/paint/node_painter.hpp"
#include "orvane/paint/topology.hpp"

namespace orvane::paint {
namespace {

using desktop::HeadlessFrames;
using desktop::Rect;
using desktop::Ui;
using nlohmann::json;

core::VeltanInfo service(std::string id, std::vector<std::string> caps = {},
                         core::VeltanHealthStatus h = core::VeltanHealthStatus::Healthy) {
  return core::VeltanInfo(id, "name-" + id, "svc", "unix:///x", std::move(caps), h, 0);
}

struct At {
  core::VeltanInfo info;
  float x, y;
};
SharedGraph graph_of(std::vector<At> nodes) {
  auto g = std::make_shared<core::Guarded<core::GraphEngine>>();
  auto w = g->write();
  for (auto& n : nodes) {
    std::string id(n.info.id.str());
    w->add_node(std::move(n.info));
    w->get_node_mut(id)->position = core::Position{n.x, n.y, std::nullopt};
  }
  return g;
}
// Nodes "n0", "n1", … at the places given.
SharedGraph graph_at(const std::vector<Vec2>& at) {
  std::vector<At> nodes;
  for (std::size_t i = 0; i < at.size(); ++i) nodes.push_back({service("n" + std::to_string(i)), at[i].x, at[i].y});
  return graph_of(std::move(nodes));
}
core::TopologyEdge edge(const char* from, const char* to) {
  core::TopologyEdge e;
  e.from = from;
  e.to = to;
  return e;
}

std::vector<json> kinds(const desktop::Journal& j, std::string_view kind) {
  std::vector<json> out;
  for (const auto& e : j.entries()) {
    json v = json::parse(e);
    if (v["kind"] == kind) out.push_back(v);
  }
  return out;
}

TEST(TopologyViewTest, ViewOperations) {
  struct Case {
    std::vector<Vec2> at;
    float zoom;
  };
  const Case fits[] = {{{{30, 40}}, 4.0f}, {{{0, 0}, {8000, 0}}, 0.1f}, {{{0, 0}, {40, 200}}, 2.0f},
                       {{{0, 0}, {NAN, 50}, {100, 0}}, 4.0f}};
  for (const auto& f : fits) {
    Visual2DRenderer v(graph_at(f.at));
    v.fit_to_view();
    EXPECT_FLOAT_EQ(v.zoom, f.zoom);
    if (f.at.size() == 1) {
      EXPECT_EQ(v.pan, Vec2(-120, -160));
    }
  }
  Visual2DRenderer v(graph_of({{service("a"), 30, -10}}));
  for (auto [in, out] : {std::pair{0.05f, 0.1f}, {25.0f, 10.0f}, {2.0f, 2.0f}, {NAN, 2.0f}, {INFINITY, 2.0f}}) {
    v.set_zoom(in);
    EXPECT_EQ(v.zoom, out);
  }
  v.navigate_to_node("a");
  EXPECT_EQ(v.pan, Vec2(-60, 20));
  v.navigate_to_node("missing");
  EXPECT_EQ(v.pan, Vec2(-60, 20));
  Visual2DRenderer empty(graph_of({}));
  empty.fit_to_view();
  EXPECT_EQ(empty.zoom, 1.0f);
  EXPECT_EQ(empty.stats_lines(), (std::vector<std::string>{"Nodes: 0", "Edges: 0", "Avg Degree: 0.00", "Zoom: 1.00x"}));
  empty.select_node("ghost");
  EXPECT_EQ(empty.stats_lines().back(), "ghost");
}

// Paints the view in the central panel; `area` is its painting area.
struct ViewHarness {
  HeadlessFrames h{{1000, 700}};
  Visual2DRenderer view;
  Rect area;
  explicit ViewHarness(SharedGraph g) : view(std::move(g)) {}
  void frame() {
    h.run([&](Ui& ui) {
      ui.central_panel([&](Ui& ui) {
        area = ui.available_rect();
        view.render(ui);
      });
    });
  }
  void settle() {
    h.run_until_idle([&](Ui& ui) {
      ui.central_panel([&](Ui& ui) {
        area = ui.available_rect();
        view.render(ui);
      });
    });
  }
  Vec2 centre() const { return area.center(); }
  Vec2 screen(float x, float y) const { return view.to_screen({x, y, std::nullopt}, centre()); }
};

// The view painted into a central area that side panels leave narrow, as in the main window.
Rect paint_beside_panel(HeadlessFrames& h, Visual2DRenderer& view, float panel_width) {
  Rect area;
  h.run([&](Ui& ui) {
    ui.side_panel("side", desktop::Side::Left, panel_width, [](Ui&) {}, panel_width, panel_width);
    ui.central_panel([&](Ui& ui) {
      area = ui.available_rect();
      view.render(ui);
    });
  });
  return area;
}

TEST(TopologyViewTest, FitAndResetUseTheAreaTheViewIsPaintedInto) {
  struct Case {
    const char* name;
    std::vector<Vec2> at;
    std::size_t shown;  // how many nodes the fit must show
  };
  std::vector<Vec2> grid;  // 25 columns, 20 rows, 80 apart
  for (int i = 0; i < 500; ++i) grid.push_back({static_cast<float>(i % 25) * 80, static_cast<float>(i / 25) * 80});
  const Case cases[] = {
      {"a grid of 500 in a narrow area", grid, 500},
      {"one far but finite position beside two near ones", {{0, 0}, {120, 60}, {3.4e38f, 0}}, 2},
      {"far positions on both sides of the rest", {{-3.4e38f, -3.4e38f}, {0, 0}, {50, 50}, {80, 0}, {3.4e38f, 3.4e38f}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visual2DRenderer view(graph_at(c.at));
    HeadlessFrames h({1000, 700});
    view.fit_to_view();  // before the first frame: made again for the area that frame gives
    Rect area = paint_beside_panel(h, view, 700);
    ASSERT_LT(area.width(), 400);
    for (bool reset : {false, true}) {
      if (reset) {
        view.reset_view();
        area = paint_beside_panel(h, view, 700);
      }
      std::size_t shown = 0;
      for (const Vec2& p : c.at) {
        const Vec2 s = view.to_screen({p.x, p.y, std::nullopt}, area.center());
        shown += s.x - 20 * view.zoom >= area.min.x && s.x + 20 * view.zoom <= area.max.x &&
                 s.y - 20 * view.zoom >= area.min.y && s.y + 20 * view.zoom <= area.max.y;
      }
      EXPECT_EQ(shown, c.shown) << (reset ? "reset" : "fit");
      if (reset) {
        EXPECT_LE(view.zoom, 1.0f);
      }
    }
  }
  // A reset keeps the plain camera when every node with a place is in view there; a node placed
  // on one axis only is in view nowhere, however far out its one coordinate lies.
  const struct Plain {
    const char* name;
    std::vector<Vec2> at;
    bool plain;
  } plains[] = {
      {"one near node", {{30, 20}}, true},
      {"a node far out on x with no y", {{30, 20}, {5000, NAN}}, true},
      {"a node far out on y with no x", {{30, 20}, {INFINITY, -5000}}, true},
      {"a node far out", {{30, 20}, {-5000, 10}}, false},
      {"a node far out on both axes", {{0, 0}, {1e9f, 1e9f}}, false},
  };
  for (const Plain& c : plains) {
    SCOPED_TRACE(c.name);
    Visual2DRenderer small(graph_at(c.at));
    HeadlessFrames h({1000, 700});
    small.zoom = 2.0f;
    small.pan = {5, 5};
    paint_beside_panel(h, small, 100);
    small.reset_view();
    EXPECT_EQ(small.zoom == 1.0f && small.pan == Vec2(0, 0), c.plain) << small.zoom;
  }
}

// The node a press takes, found through the view's index, is the one the plain walk over the
// node list finds, at every point of a fine grid over the nodes and beyond: the first in list
// order where discs overlap (wherever the index's cells split them), none of the skipped id
// (twice in the list here), none at a place that is not finite, the disc's rim exact, and the
// nodes' new places right after they move.
TEST(TopologyViewTest, HitTestFindsWhatTheListWalkFinds) {
  const float inf = INFINITY, nan = NAN;
  const std::vector<std::pair<std::string, Vec2>> spread = {
      {"late", {230, 10}}, {"a", {0, 0}},   {"b", {10, 0}},     {"dup", {60, 60}}, {"c", {40, 5}},
      {"dup", {75, 70}},   {"d", {230, 12}}, {"x-nan", {nan, 0}}, {"x-inf", {inf, 20}}, {"y-inf", {100, -inf}},
      {"e", {-120, 90}},   {"f", {-100, 90}}, {"g", {150, -60}},  {"h", {151, -41}},
  };
  std::vector<std::pair<std::string, Vec2>> far = spread;
  far.push_back({"far", {3.0e38f, -3.0e38f}});
  std::vector<std::pair<std::string, Vec2>> dense;
  for (int i = 0; i < 400; ++i) dense.push_back({"n" + std::to_string(i), {float(i % 20) * 13, float(i / 20) * 11}});
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, Vec2>> nodes;
    Vec2 from, to;  // the grid of points asked
    float step;
  } cases[] = {
      {"spread", spread, {-170, -110}, {290, 140}, 1.5f},
      {"with a far-off node", far, {-170, -110}, {290, 140}, 2.5f},
      {"dense, overlapping everywhere", dense, {-30, -30}, {280, 240}, 1.75f},
      {"far out, where floats are coarse", {{"p", {1.0e7f, 1.0e7f}}, {"q", {1.0e7f + 24, 1.0e7f}}}, {1.0e7f - 40, 1.0e7f - 30}, {1.0e7f + 64, 1.0e7f + 30}, 1.0f},
  };
  const auto walk = [](const std::vector<std::pair<std::string, Vec2>>& nodes, Vec2 w, std::string_view skip) -> std::string {
    for (const auto& [id, at] : nodes) {
      if (!skip.empty() && id == skip) continue;
      if (std::hypot(at.x - w.x, at.y - w.y) < kNodeRadius) return id;
    }
    return "";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<At> nodes;
    for (const auto& [id, at] : c.nodes) nodes.push_back({service(id), at.x, at.y});
    Visual2DRenderer view(graph_of(std::move(nodes)));
    std::size_t hits = 0;
    for (std::string_view skip : {"", "a", "dup", "n42"})
      for (float y = c.from.y; y <= c.to.y; y += c.step)
        for (float x = c.from.x; x <= c.to.x; x += c.step) {
          const auto got = view.node_at({x, y}, skip);
          const std::string want = walk(c.nodes, {x, y}, skip);
          ASSERT_EQ(got ? std::string(got->str()) : "", want) << x << ", " << y << " skip " << skip;
          hits += !want.empty();
        }
    EXPECT_GT(hits, 0u);
  }
  Visual2DRenderer view(graph_of({{service("a"), 0, 0}, {service("b"), 10, 0}}));
  EXPECT_EQ(view.node_at({5, 0})->str(), "a");
  EXPECT_EQ(view.node_at({5, 0}, "a")->str(), "b");
  EXPECT_EQ(view.node_at({-19.99f, 0})->str(), "a");
  EXPECT_FALSE(view.node_at({-20, 0}));
  EXPECT_FALSE(view.node_at({nan, 0}));
  view.graph()->write()->get_node_mut("a")->position = {500, 500, std::nullopt};
  EXPECT_EQ(view.node_at({5, 0})->str(), "b");
  EXPECT_EQ(view.node_at({505, 500})->str(), "a");
}

// Past the size whose index is made in the frame, the reset waits for the index with the fresh
// camera meanwhile, and then fits as the fit does; a press while the index of the graph as it
// is now is still being made looks at the nodes where they are now.
TEST(TopologyViewTest, ALargeGraphsResetAndHitsWaitForItsIndex) {
  const int n = static_cast<int>(Visual2DRenderer::kIndexInFrame) + 1, side = 500;
  std::vector<At> nodes;
  for (int i = 0; i < n; ++i) nodes.push_back({service("n" + std::to_string(i)), float(i % side * 40), float(i / side * 40)});
  auto g = graph_of(std::move(nodes));
  ViewHarness reset(g), fitted(g);
  reset.view.zoom = 2.0f;
  reset.view.pan = {5, 5};
  reset.view.reset_view();
  EXPECT_EQ(reset.view.zoom, 1.0f);
  EXPECT_EQ(reset.view.pan, Vec2(0, 0));
  fitted.view.fit_to_view();
  for (ViewHarness* t : {&reset, &fitted})
    for (int frames = 0; t->view.zoom == 1.0f && frames < 100000; ++frames) {
      t->frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  EXPECT_LT(reset.view.zoom, 1.0f);
  EXPECT_EQ(reset.view.zoom, fitted.view.zoom);
  EXPECT_EQ(reset.view.pan, fitted.view.pan);

  // Node 7 moves: the index made before knows nothing of it.
  EXPECT_EQ(reset.view.node_at({280, 0})->str(), "n7");
  g->write()->get_node_mut("n7")->position = {-1000, -1000, std::nullopt};
  EXPECT_EQ(reset.view.node_at({-1005, -1000})->str(), "n7");
  EXPECT_FALSE(reset.view.node_at({280, 0}));
}

TEST(TopologyViewTest, ALongNameStaysAShortLabelUnderItsDisc) {
  ViewHarness t(graph_of({{service(std::string(5000, 'x')), 0, 0}}));
  t.frame();
  std::vector<std::string> names;
  for (const json& e : kinds(t.h.journal(), "text"))
    if (e["text"].get<std::string>().rfind("name-", 0) == 0) names.push_back(e["text"]);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "name-" + std::string(27, 'x') + "…");
}

// The name under the disc, and the glyphs on the see-through capability badges as they show
// over the surface.
TEST(TopologyViewTest, NamesAndBadgeGlyphsStayReadableOnALightSurface) {
  for (desktop::Color32 under : {desktop::Color32{25, 25, 30, 255}, desktop::Color32{245, 245, 250, 255}}) {
    Visual2DRenderer view(graph_of({{service("a", {"storage", "ui.render", "auth", "zzz"}), 0, 0}}));
    HeadlessFrames h({600, 400});
    h.run([&](Ui& ui) {
      ui.central_panel([&](Ui& ui) {
        ui.set_surface(under);
        view.render(ui);
      });
    });
    auto blend = [&](const json& fill) {
      const float a = fill[3].get<float>() / 255.0f;
      auto mix = [&](int k, std::uint8_t u) {
        return static_cast<std::uint8_t>(fill[k].get<float>() * a + static_cast<float>(u) * (1 - a) + 0.5f);
      };
      return desktop::Color32::rgb(mix(0, under.r), mix(1, under.g), mix(2, under.b));
    };
    std::size_t glyphs = 0;
    for (const json& e : kinds(h.journal(), "text")) {
      const desktop::Color32 ink{e["color"][0], e["color"][1], e["color"][2], 255};
      if (e["text"] == "name-a") {
        EXPECT_GE(desktop::contrast_ratio(ink, under), desktop::kReadableContrast) << e["color"];
        continue;
      }
      for (const json& c : kinds(h.journal(), "circle"))
        if (c.contains("fill") && c["center"] == e["pos"]) {
          ++glyphs;
          EXPECT_GE(desktop::contrast_ratio(ink, blend(c["fill"])), desktop::kReadableContrast)
              << e["text"] << " " << e["color"] << " on " << c["fill"];
        }
    }
    EXPECT_EQ(glyphs, 4u);
  }
}

TEST(TopologyViewTest, CullsNodesMoreThan100PointsOutside) {
  for (auto [offset, painted] : {std::pair{100.0f, true}, {101.0f, false}}) {
    ViewHarness t(graph_of({{service("a"), 0, 0}}));
    t.frame();
    // Put the world origin `offset` points left of the area.
    t.view.pan = Vec2(t.area.min.x - offset - t.centre().x, 0);
    t.frame();
    bool disc = !kinds(t.h.journal(), "circle").empty();
    EXPECT_EQ(disc, painted) << offset;
  }
}

// Past what its pixels can show, the view paints a graph as its density, whatever its size: at
// most one dot per node-wide cell of the area, plain lines for an even share of the edges, no
// labels; a graph within the budget keeps its discs, labels and arrow heads.
TEST(TopologyViewTest, LargeGraphsArePaintedAsTheirDensity) {
  for (const int side : {10, 300}) {
    std::vector<At> nodes;
    for (int i = 0; i < side * side; ++i) nodes.push_back({service("n" + std::to_string(i)), i % side * 2.0f, i / side * 2.0f});
    auto g = graph_of(std::move(nodes));
    for (int i = 0; i + 1 < side * side; ++i)
      g->write()->add_edge(edge(("n" + std::to_string(i)).c_str(), ("n" + std::to_string(i + 1)).c_str()));
    ViewHarness t(g);
    t.frame();
    t.view.pan = Vec2(-float(side), -float(side));  // the grid's middle at the area's centre
    t.frame();
    const auto rects = kinds(t.h.journal(), "rect").size(), segments = kinds(t.h.journal(), "segment").size();
    const auto texts = kinds(t.h.journal(), "text").size(), arrows = kinds(t.h.journal(), "polygon").size();
    if (side == 10) {
      EXPECT_EQ(kinds(t.h.journal(), "circle").size(), 2u * 100) << "a disc and its outline per node";
      EXPECT_EQ(texts, 100u);
      EXPECT_EQ(arrows, 99u);
      continue;
    }
    const float cell = 2 * kNodeRadius * t.view.zoom;
    const auto cells = static_cast<std::size_t>((t.area.width() / cell + 1) * (t.area.height() / cell + 1));
    EXPECT_GT(rects, 0u);
    EXPECT_LE(rects, cells);
    EXPECT_EQ(texts, 0u);
    EXPECT_EQ(arrows, 0u);
    EXPECT_LE(segments, Visual2DRenderer::kMaxEdgeLines);
    EXPECT_GE(segments, Visual2DRenderer::kMaxEdgeLines / 2);
  }
}

TEST(TopologyViewTest, EdgesArrowsAndOverlay) {
  auto g = graph_of({{service("a"), 0, 0}, {service("b"), 100, 0}});
  g->write()->add_edge(edge("a", "b"));
  g->write()->add_edge(edge("a", "missing"));
  ViewHarness t(g);
  auto engine = std::make_shared<core::Guarded<AnimationEngine>>(Clock::time_point{});
  {
    auto e = engine->write();
    e->set_edge_animation("a", "b", 1.0f);
    e->update(Clock::time_point{} + std::chrono::milliseconds(500));
    e->set_node_pulse("b", 1.0f);
  }
  t.view.set_animation_engine(engine);
  t.view.show_animation = true;
  t.frame();
  auto segs = kinds(t.h.journal(), "segment");
  ASSERT_EQ(segs.size(), 1u);  // the edge to a missing node is skipped
  EXPECT_EQ(segs[0]["width"], 2.0);
  auto tri = kinds(t.h.journal(), "polygon");
  ASSERT_EQ(tri.size(), 1u);
  Vec2 b = t.screen(100, 0);
  EXPECT_NEAR(tri[0]["points"][0][0].get<double>(), b.x - 20, 1e-3);  // the tip touches the rim
  bool particle = false, pulse = false;
  for (const auto& c : kinds(t.h.journal(), "circle")) {
    if (c.contains("fill") && c["fill"] == json::parse("[100,200,255,255]") && c["radius"] == 4.0) particle = true;
    if (c.contains("stroke") && c["radius"] == 25.0 && c["stroke"][3] == 0) pulse = true;  // phase 0: alpha 0
  }
  EXPECT_TRUE(particle);
  EXPECT_TRUE(pulse);
}

// The view keeps where each edge's nodes sit in the node list from frame to frame: every change
// of the graph's structure, or another graph put in its place, must move the edges with it.
TEST(TopologyViewTest, EdgesFollowStructureChanges) {
  auto g = graph_of({{service("a"), 0, 0}, {service("b"), 100, 0}, {service("c"), 0, 100}, {service("d"), 100, 100}});
  g->write()->add_edge(edge("c", "d"));
  g->write()->add_edge(edge("b", "d"));
  ViewHarness t(g);
  // Each drawn segment as its two ends' world points.
  auto segments = [&] {
    t.frame();
    std::vector<std::pair<Vec2, Vec2>> out;
    for (const auto& s : kinds(t.h.journal(), "segment")) {
      auto world = [&](const json& p) { return t.view.to_world({p[0].get<float>(), p[1].get<float>()}, t.centre()); };
      Vec2 a = world(s["points"][0]), b = world(s["points"][1]);
      out.push_back({{std::round(a.x), std::round(a.y)}, {std::round(b.x), std::round(b.y)}});
    }
    return out;
  };
  using Segs = std::vector<std::pair<Vec2, Vec2>>;
  EXPECT_EQ(segments(), (Segs{{{0, 100}, {100, 100}}, {{100, 0}, {100, 100}}}));
  g->write()->get_node_mut("d")->position = {50, 50, std::nullopt};  // a move, no structure change
  EXPECT_EQ(segments(), (Segs{{{0, 100}, {50, 50}}, {{100, 0}, {50, 50}}}));

  struct Step {
    const char* name;
    std::function<void(core::GraphEngine&)> change;
    Segs expected;
  };
  const Step steps[] = {
      {"a node before the ends goes", [](core::GraphEngine& e) { e.remove_node("a"); },
       {{{0, 100}, {50, 50}}, {{100, 0}, {50, 50}}}},
      {"an edge goes", [](core::GraphEngine& e) { e.remove_edge("c", "d"); }, {{{100, 0}, {50, 50}}}},
      {"an edge comes", [](core::GraphEngine& e) { e.add_edge(edge("d", "c")); },
       {{{100, 0}, {50, 50}}, {{50, 50}, {0, 100}}}},
      {"another graph of the same counts takes its place",
       [](core::GraphEngine& e) {
         core::GraphEngine other;
         for (auto [id, x] : {std::pair{"d", 300.0f}, {"c", 200.0f}, {"b", 400.0f}}) {
           other.add_node(service(id));
           other.get_node_mut(id)->position = {x, 0, std::nullopt};
         }
         other.add_edge(edge("c", "b"));
         other.add_edge(edge("d", "b"));
         e = other;
       },
       {{{200, 0}, {400, 0}}, {{300, 0}, {400, 0}}}},
      {"the graph is cleared", [](core::GraphEngine& e) { e.clear(); }, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(*g->write());
    EXPECT_EQ(segments(), s.expected);
  }
}

// The view keeps where each animated edge's ends were found and each node's look from frame to
// frame: particles must follow the ends through changes of the structure and of the animations,
// and a node's disc, name and badges must follow its record.
TEST(TopologyViewTest, ParticlesAndLooksFollowTheirRecords) {
  auto g = graph_of({{service("z"), -100, -100}, {service("a"), 0, 0}, {service("b"), 100, 0}, {service("c"), 100, 100}});
  ViewHarness t(g);
  auto engine = std::make_shared<core::Guarded<AnimationEngine>>(Clock::time_point{});
  int updates = 0;
  const auto animate = [&](const char* from, const char* to) {
    auto e = engine->write();
    e->clear();
    e->set_edge_animation(from, to, 1.0f);
    e->update(Clock::time_point{} + std::chrono::milliseconds(500 * ++updates));
  };
  t.view.set_animation_engine(engine);
  t.view.show_animation = true;
  // The world places of the particles painted.
  const auto particles = [&] {
    t.frame();
    std::vector<Vec2> out;
    for (const auto& c : kinds(t.h.journal(), "circle"))
      if (c.contains("fill") && c["fill"] == json::parse("[100,200,255,255]") && c["radius"] == 4.0)
        out.push_back(t.view.to_world({c["center"][0].get<float>(), c["center"][1].get<float>()}, t.centre()));
    return out;
  };
  const auto all_on = [](const std::vector<Vec2>& at, bool along_x, float line) {
    return !at.empty() && std::all_of(at.begin(), at.end(), [&](Vec2 p) { return std::abs((along_x ? p.y : p.x) - line) < 1e-3f; });
  };
  animate("a", "b");
  EXPECT_TRUE(all_on(particles(), true, 0));
  g->write()->remove_node("z");  // the ends move up the node list
  EXPECT_TRUE(all_on(particles(), true, 0));
  animate("b", "c");  // other ends, the graph as it was
  EXPECT_TRUE(all_on(particles(), false, 100));
  g->write()->remove_node("c");
  EXPECT_TRUE(particles().empty());

  // What is painted of node "a" (at the origin): its disc's fill, its label, its badges' strokes.
  const auto look = [&] {
    t.frame();
    std::string fill, label;
    std::size_t badges = 0;
    const Vec2 at = t.screen(0, 0);
    for (const auto& c : kinds(t.h.journal(), "circle")) {
      const bool here = std::abs(c["center"][0].get<float>() - at.x) < 1e-3f && std::abs(c["center"][1].get<float>() - at.y) < 1e-3f;
      if (here && c.contains("fill") && c["radius"] == kNodeRadius) fill = c["fill"].dump();
      if (!here && c.contains("stroke") && c["width"] == 1.5) ++badges;
    }
    for (const auto& x : kinds(t.h.journal(), "text"))
      if (std::abs(x["pos"][0].get<float>() - at.x) < 1e-3f && std::abs(x["pos"][1].get<float>() - (at.y + kNodeRadius + 10)) < 1e-3f)
        label = x["text"];
    return std::tuple{fill, label, badges};
  };
  EXPECT_EQ(look(), std::tuple(std::string("[40,180,40,255]"), std::string("name-a"), std::size_t{0}));
  {
    auto w = g->write();
    core::Node* a = w->get_node_mut("a");
    a->info.health = core::VeltanHealthStatus::Critical;
    a->info.name = "renamed";
    a->info.capabilities = {"storage", "compute"};
  }
  EXPECT_EQ(look(), std::tuple(std::string("[200,40,40,255]"), std::string("renamed"), std::size_t{2}));
}

TEST(TopologyViewTest, WheelClickAndSelection) {
  ViewHarness t(graph_of({{service("a"), 0, 0}}));
  t.frame();
  for (auto [notches, zoom] : {std::pair{1.0f, 1.05f}, {-1.0f, 0.9975f}}) {
    t.h.move_to(t.centre() + Vec2(200, 200));
    t.h.scroll(notches);
    t.settle();
    EXPECT_NEAR(t.view.zoom, zoom, 1e-5);
  }
  t.view.zoom = 1.0f;
  t.frame();
  t.h.click(t.screen(19.9f, 0));
  t.settle();
  ASSERT_TRUE(t.view.selected_node);
  EXPECT_EQ(t.view.selected_node->str(), "a");
  t.h.click(t.screen(200, 200));
  t.settle();
  EXPECT_FALSE(t.view.selected_node);
  // Not interactive: a drag does not pan and a double-click creates nothing.
  t.h.drag(t.screen(300, 100), t.screen(360, 100));
  t.h.double_click(t.screen(300, 150));
  t.settle();
  EXPECT_EQ(t.view.pan, Vec2(0, 0));
  EXPECT_EQ(t.view.graph()->read()->nodes().size(), 1u);
}

TEST(TopologyViewTest, InteractiveEditing) {
  ViewHarness t(graph_of({}));
  t.view.interactive_mode = true;
  t.frame();
  Vec2 spots[] = {{-200, 0}, {0, 0}, {200, 0}};
  for (Vec2 w : spots) {
    t.h.run([](Ui&) {}, 1.0);  // no double-click across creations
    t.h.double_click(t.screen(w.x, w.y));
    t.settle();
  }
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& n : t.view.graph()->read()->nodes()) out.emplace_back(n.info.id.str());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"interactive-node-1", "interactive-node-2", "interactive-node-3"}));
  const core::Node* first = t.view.graph()->read()->get_node("interactive-node-1");
  EXPECT_EQ(first->info.name, "Node 1");
  EXPECT_EQ(first->info.family_id(), "interactive");
  EXPECT_NEAR(first->position.x, -200, 1e-3);

  // Delete acts only over the view and not while a text field has the keyboard.
  t.view.select_node("interactive-node-1");
  t.h.move_to(t.screen(0, 200));
  t.h.press_key(desktop::key::Delete);
  t.settle();
  EXPECT_EQ(ids().size(), 2u);
  // The next number is the smallest free one, not a repeat of node 3.
  t.h.run([](Ui&) {}, 1.0);
  t.h.double_click(t.screen(0, 150));
  t.settle();
  EXPECT_EQ(ids().back(), "interactive-node-4");

  // A slow drag from node 2 to node 3 connects them; node 3 to empty space adds nothing.
  Vec2 from = t.screen(0, 0), to = t.screen(200, 0);
  t.h.drag(from, to, 40);
  t.settle();
  auto edges = t.view.graph()->read()->edges();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].from.str(), "interactive-node-2");
  EXPECT_EQ(edges[0].to.str(), "interactive-node-3");
  EXPECT_EQ(edges[0].edge_type, "interactive");
  EXPECT_FALSE(t.view.edge_drag_source);
  t.h.drag(to, from, 10);  // reverse direction of an existing edge: nothing
  t.h.drag(to, t.screen(200, 300), 10);
  t.settle();
  EXPECT_EQ(t.view.graph()->read()->edges().size(), 1u);
  EXPECT_FALSE(t.view.dragging_node);
  // Dragging empty space pans.
  Vec2 before = t.view.pan;
  t.h.drag(t.screen(-100, -200), t.screen(-40, -200), 6);
  t.settle();
  EXPECT_GT(t.view.pan.x, before.x + 40);
}

TEST(TopologyViewTest, PoisonedGraphPaintsNothing) {
  auto g = graph_of({{service("a"), 0, 0}});
  try {
    auto w = g->write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(g->is_poisoned());
  ViewHarness t(g);
  t.frame();
  t.frame();
  EXPECT_TRUE(kinds(t.h.journal(), "circle").empty());
}

TEST(NodePainterTest, ColoursRingsAndBadges) {
  EXPECT_EQ(family_color("a"), Color32::rgb(130, 229, 68));
  EXPECT_EQ(family_color("interactive"), Color32::rgb(117, 229, 68));
  // The disc shows health whatever the trust level; the badge shows levels 0 to 3 only.
  struct Disc {
    core::VeltanHealthStatus health;
    std::optional<double> trust;
    Color32 fill;
    std::optional<std::string_view> badge;
  };
  using H = core::VeltanHealthStatus;
  for (const Disc& d : {Disc{H::Critical, 2, Color32::rgb(200, 40, 40), "🟠"}, Disc{H::Healthy, 80, Color32::rgb(40, 180, 40), {}},
                        Disc{H::Warning, 3, Color32::rgb(200, 180, 40), "🟢"}, Disc{H::Healthy, 0, Color32::rgb(40, 180, 40), "⚫"},
                        Disc{H::Unknown, 7, Color32::rgb(120, 120, 120), {}}, Disc{H::Critical, {}, Color32::rgb(200, 40, 40), {}}}) {
    auto node = service("x", {}, d.health);
    if (d.trust) node.properties.insert_or_assign("trust_level", core::PropertyValue(*d.trust));
    EXPECT_EQ(node_colors(node).fill, d.fill) << d.trust.value_or(-1);
    HeadlessFrames h({400, 400});
    h.run([&](Ui& ui) {
      auto p = ui.foreground_painter();
      draw_node(p, node, {200, 200}, false, 1.0f);
    });
    std::optional<std::string> drawn;
    for (const auto& t : kinds(h.journal(), "text"))
      if (t["text"] != "name-x") drawn = t["text"].get<std::string>();
    EXPECT_EQ(drawn, d.badge ? std::optional<std::string>(*d.badge) : std::nullopt) << d.trust.value_or(-1);
  }
  // The selection ring reads on the surface it is drawn on, light or dark.
  for (auto scheme : {desktop::ColorScheme::Default, desktop::ColorScheme::Light}) {
    const Color32 surface = desktop::ColorPalette::from_scheme(scheme).background;
    HeadlessFrames h({400, 400});
    h.run([&](Ui& ui) {
      auto p = ui.foreground_painter();
      draw_node(p, service("s", {}), {200, 200}, true, 1.0f, surface);
    });
    const auto ring = kinds(h.journal(), "circle").at(0)["stroke"];
    const Color32 drawn = Color32::rgb(ring[0], ring[1], ring[2]);
    EXPECT_GE(desktop::contrast_ratio(drawn, surface), desktop::kReadableContrast) << ring;
    if (scheme == desktop::ColorScheme::Default) EXPECT_EQ(drawn, Color32::rgb(255, 255, 0));
  }
  auto nan_trust = service("z", {}, core::VeltanHealthStatus::Critical);
  nan_trust.properties.insert_or_assign("trust_level", core::PropertyValue("high"));
  EXPECT_EQ(node_colors(nan_trust).fill, Color32::rgb(200, 40, 40));
  struct Cap {
    const char* text;
    const char* symbol;
  };
  for (auto c : {Cap{"ui.render", "👁️"}, Cap{"AUTH_TOKEN", "🔒"}, Cap{"metadata", "💾"}, Cap{"design", "🔐"},
                 Cap{"maintain", "🧠"}, Cap{"build", "👁️"}, Cap{"zzz", "•"}})
    EXPECT_EQ(capability_category(c.text).symbol, c.symbol) << c.text;

  struct Zoom {
    float z;
    std::size_t texts;
  };
  auto eight = service("e", {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}).with_trust_level(1);
  for (auto [z, texts] : {Zoom{0.5f, 0}, Zoom{0.51f, 1}, Zoom{0.7f, 1}, Zoom{0.71f, 2}, Zoom{0.9f, 2}, Zoom{1.0f, 9}}) {
    HeadlessFrames h({400, 400});
    h.run([&](Ui& ui) {
      auto p = ui.foreground_painter();
      draw_node(p, eight, {200, 200}, false, z);
    });
    EXPECT_EQ(kinds(h.journal(), "text").size(), texts) << z;
    if (z == 1.0f) {
      auto t = kinds(h.journal(), "text");
      EXPECT_EQ(t.back()["text"], "+2");
      EXPECT_EQ(t.back()["pos"], json::parse("[200,165]"));
      auto badge = kinds(h.journal(), "circle")[2];  // after the disc's fill and outline
      EXPECT_EQ(badge["fill"], json::parse("[48,48,48,77]"));  // grey scaled by 0.3
    }
  }
}

// Capability badges leave the name and the trust badge uncovered, and each other: where the
// evenly spread ring would cover them (from three badges on, the one below the disc) they move.
TEST(NodePainterTest, CapabilityBadgesNeverCoverTheLabels) {
  for (std::size_t caps : {1u, 2u, 3u, 4u, 5u, 6u, 8u})
    for (bool trusted : {false, true})
      for (float z : {1.0f, 2.0f}) {
        SCOPED_TRACE(fmt::format("{} capabilities, trusted {}, zoom {}", caps, trusted, z));
        std::vector<std::string> names;
        for (std::size_t i = 0; i < caps; ++i) names.push_back("storage-" + std::to_string(i));
        auto node = service("a-long-service-name", names);
        if (trusted) node.properties.insert_or_assign("trust_level", core::PropertyValue(2.0));
        HeadlessFrames h({600, 600});
        h.run([&](Ui& ui) {
          auto p = ui.foreground_painter();
          draw_node(p, node, {300, 300}, false, z);
        });
        const auto texts = kinds(h.journal(), "text");
        // The name, then the trust badge when there is one: the texts the badges must leave clear.
        const std::size_t labels = trusted ? 2 : 1;
        ASSERT_GE(texts.size(), labels);
        std::vector<std::pair<float, float>> centres;
        for (const auto& c : kinds(h.journal(), "circle"))
          if (c.contains("fill") && c["radius"].get<float>() == 8 * z)
            centres.emplace_back(c["center"][0].get<float>(), c["center"][1].get<float>());
        ASSERT_EQ(centres.size(), std::min<std::size_t>(caps, 6) + (caps > 6));
        for (std::size_t k = 0; k < labels; ++k) {
          const auto& r = texts[k]["rect"];
          for (auto [x, y] : centres) {
            const float dx = std::max({r[0].get<float>() - x, 0.0f, x - r[2].get<float>()});
            const float dy = std::max({r[1].get<float>() - y, 0.0f, y - r[3].get<float>()});
            EXPECT_GE(std::hypot(dx, dy), 8 * z) << texts[k]["text"] << " badge at " << x << "," << y;
          }
        }
        for (std::size_t i = 0; i < centres.size(); ++i)
          for (std::size_t j = i + 1; j < centres.size(); ++j)
            EXPECT_GE(std::hypot(centres[i].first - centres[j].first, centres[i].second - centres[j].second), 16 * z);
      }
}

TEST(ConnectionTest, CapabilityMatching) {
  struct Case {
    std::vector<std::string> from, to;
    int kind;  // 0 valid, 1 warning, 2 invalid
  };
  const Case cases[] = {
      {{"Security.Provider"}, {"Security.Provider"}, 0},
      {{"security"}, {"Security"}, 1},
      {{"security"}, {"Security", "coordination"}, 0},
      {{"orchestrate"}, {}, 0},
      {{"storage"}, {"client"}, 1},
  };
  for (const auto& c : cases) {
    auto a = service("a", c.from), b = service("b", c.to);
    EXPECT_EQ(static_cast<int>(validate_connection(a, b).index()), c.kind);
  }
  auto a = service("a", {"coordination"});
  EXPECT_EQ(validate_connection(a, a).index(), 2u);
  auto w = validate_connection(service("a"), service("b"));
  EXPECT_EQ(std::get<ConnectionWarning>(w).message, "No explicit capability match between 'name-a' and 'name-b'");
}

}  // namespace
}  // namespace orvane::paint
