// The scene viewer on headless frames: its messages, header, single view (toolbar, zoom, pan,
// selection and its events, the veil) and gallery (columns, groups, entrance, cards out of sight),
// asserted on the journal.
#include <gtest/gtest.h>

// Primitives are built from braces with their trailing optional fields left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include <imgui.h>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/scene_detail.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"
#include "orvane/viz/records.hpp"
#include "orvane/testing/journal_helpers.hpp"

namespace orvane::ui::viewer {
namespace {

using nlohmann::json;
using desktop::Vec2;
namespace prim = scene::prim;
using scene::Color;

std::vector<json> entries(const desktop::Journal& j) {
  std::vector<json> out;
  for (const auto& e : j.entries()) out.push_back(json::parse(e));
  return out;
}
using testing_support::centre;

// Three boxes: "a" red, "b" green, and a blue one without a data id.
scene::SceneGraph boxes() {
  scene::SceneGraph g;
  scene::SceneNode n("boxes");
  g.add_to_root(std::move(n).with_primitives({prim::Rect{10, 10, 50, 50, Color::rgba(1, 0, 0, 1), {}, 0, "a"},
                                              prim::Rect{100, 10, 50, 50, Color::rgba(0, 1, 0, 1), {}, 0, "b"},
                                              prim::Rect{200, 10, 50, 50, Color::rgba(0, 0, 1, 1)}}));
  return g;
}

struct Viewer {
  desktop::HeadlessFrames h;
  viz::MonotonicInstant now{std::chrono::hours(1)};
  viz::SharedVisualizationState state = viz::make_shared_state([this] { return now; });
  viz::SharedInteractionSubscribers subs = viz::make_shared_interaction_subscribers();
  std::optional<std::string> key;
  bool with_registry = true;
  bool light = false;                  // the Light scheme's page, surface and text
  std::optional<ViewerChange> change;  // the last one the viewer asked for

  explicit Viewer(Vec2 size = {1000, 700}) : h(size) { subs->write().into_inner()->subscribe("t"); }
  std::function<void(desktop::Ui&)> body() {
    return [this](desktop::Ui& ui) {
      ImGuiStyle& style = ImGui::GetStyle();
      if (light) {
        ImGui::StyleColorsLight(&style);
        style.Colors[ImGuiCol_Text] = ImVec4(20 / 255.f, 20 / 255.f, 25 / 255.f, 1);
        style.Colors[ImGuiCol_WindowBg] = ImVec4(245 / 255.f, 245 / 255.f, 250 / 255.f, 1);
        style.Colors[ImGuiCol_ChildBg] = ImVec4(235 / 255.f, 235 / 255.f, 240 / 255.f, 1);
      } else {
        ImGui::StyleColorsDark(&style);
      }
      ui.central_panel([&](desktop::Ui& ui) {
        auto c = with_registry ? render_with_interaction(ui, state, key, subs) : render(ui, state, key);
        if (c) change = c;
      });
    };
  }
  void run(double dt = 1.0 / 60) { h.run(body(), dt); }
  void idle() { h.run_until_idle(body()); }
  void store(const std::string& id, scene::SceneGraph g, bool previous = false) {
    viz::CompiledBinding b{std::move(g), std::nullopt, {}, std::nullopt};
    if (previous) b.previous_scene = scene::SceneGraph{};
    state->write().into_inner()->store_scene(id, std::move(b));
  }
  void session(const std::string& id, int channels, std::optional<std::string> domain = std::nullopt) {
    viz::VisualizationRenderRequest r;
    r.session_id = id;
    r.title = "Title " + id;
    r.domain = std::move(domain);
    for (int i = 0; i < channels; ++i)
      r.bindings.push_back(types::DataBinding::TimeSeries{"c" + std::to_string(i), "L", "t", "v", "u", {0, 1}, {1, 2}});
    viz::render(*state, std::move(r));
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : entries(h.journal()))
      if (e["kind"] == "label" || e["kind"] == "text") out.push_back(e["text"]);
    return out;
  }
  bool shows(std::string_view s) {
    for (const auto& t : texts())
      if (t == s) return true;
    return false;
  }
  std::optional<json> first(std::string_view kind, std::string_view field, const json& value) {
    for (const auto& e : entries(h.journal()))
      if (e["kind"] == kind && e.contains(field) && e[field] == value) return e;
    return std::nullopt;
  }
  std::optional<json> fill(int r, int g, int b) { return first("rect", "fill", json::array({r, g, b, 255})); }
  void click(Vec2 p) {
    h.click(p);
    idle();
  }
  void click_button(std::string_view text) {
    auto b = first("button", "text", text);
    ASSERT_TRUE(b) << text;
    click(centre(*b));
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : subs->write().into_inner()->poll("t"))
      out.push_back(e.event_type + " " + e.targets.at(0) + " " + std::to_string(e.perspective_id.value_or(0)));
    return out;
  }
  std::string ev(std::string_view type, std::string_view target, std::string_view grammar) {
    return std::string(type) + " " + std::string(target) + " " + std::to_string(viz::perspective_id(grammar));
  }
};

TEST(SceneViewerTest, MessagesHeaderAndMissingKey) {
  Viewer v;
  auto no_state = v.state;
  v.state = nullptr;
  v.run();
  EXPECT_TRUE(v.shows("No IPC server connected"));
  v.state = no_state;
  v.session("empty", 0);
  v.run();
  EXPECT_TRUE(v.shows("No visualization sessions \u2014 push data with trevisk visualize --format dashboard"));
  EXPECT_FALSE(v.shows("Scene Viewer") && v.shows("V: toggle view")) << "no header without bindings";
  // Narrower than the hint, the viewer cuts it with "…", not at its edge.
  Viewer narrow({320, 500});
  narrow.run();
  bool cut = false;
  for (const auto& t : narrow.texts()) cut = cut || (t.starts_with("No visualization sessions") && t.ends_with("…"));
  EXPECT_TRUE(cut) << ::testing::PrintToString(narrow.texts());

  viz::dismiss(*v.state, "empty");
  v.session("s1", 2);
  v.session("s2", 1);
  v.run();
  EXPECT_TRUE(v.shows("2 session(s), 3 binding(s)"));
  // A grammar or dashboard render is a card without a session: it counts as one.
  v.store("grammar", boxes());
  v.store("dashboard", boxes());
  v.run();
  EXPECT_TRUE(v.shows("4 session(s), 5 binding(s)"));
  v.key = "s1:nope";
  v.run();
  auto missing = v.first("label", "text", "Binding 's1:nope' not found");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["color"], json::array({200, 100, 100, 255}));

  try {
    auto w = v.state->write().value();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  v.run();
  EXPECT_TRUE(v.shows("Visualization state locked"));
}

TEST(SceneViewerTest, ClicksSelectAndTellTheSubscribers) {
  Viewer v;
  v.store("pick", boxes());
  v.key = "pick";
  v.run();
  ASSERT_TRUE(v.fill(255, 0, 0));
  const Vec2 a = centre(*v.fill(255, 0, 0)), b = centre(*v.fill(0, 255, 0)), none = centre(*v.fill(0, 0, 255));
  const Vec2 empty = a + Vec2(0, 300);

  v.click(a);
  v.click(a);
  EXPECT_EQ(v.events(), (std::vector<std::string>{v.ev("select", "a", "pick"), v.ev("deselect", "a", "pick")}));
  v.click(none);  // hit, but nothing to select
  v.click(empty);  // nothing selected: nothing to say
  EXPECT_TRUE(v.events().empty());

  v.click(a);
  v.click(b);
  EXPECT_TRUE(v.shows("Selected:"));
  EXPECT_TRUE(v.shows("a") && v.shows("b"));
  // Both outlined in blue, on the painted rectangles grown by a point.
  auto outline = v.first("rect", "stroke", json::array({100, 180, 255, 255}));
  ASSERT_TRUE(outline);
  EXPECT_EQ((*outline)["width"], 2);
  v.click(empty);
  EXPECT_EQ(v.events(), (std::vector<std::string>{v.ev("select", "a", "pick"), v.ev("select", "b", "pick"),
                                                  v.ev("deselect", "*", "pick")}));
  EXPECT_FALSE(v.shows("Selected:"));

  // "Clear selection" empties the bar and says nothing.
  v.click(a);
  (void)v.events();
  v.click_button("Clear selection");
  EXPECT_FALSE(v.shows("Selected:"));
  EXPECT_TRUE(v.events().empty());

  // A busy registry only delays the event.
  std::atomic<bool> held = false, release = false;
  std::thread holder([&] {
    auto w = v.subs->write();
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  v.click(b);
  release = true;
  holder.join();
  v.run();
  EXPECT_EQ(v.events(), (std::vector<std::string>{v.ev("select", "b", "pick")}));

  // Without a registry the selection still works.
  v.with_registry = false;
  v.click(a);
  EXPECT_TRUE(v.shows("Selected:"));
  EXPECT_TRUE(v.events().empty());
}

TEST(SceneViewerTest, ZoomPanAndFit) {
  Viewer v;
  v.store("pick", boxes());
  v.key = "pick";
  v.run();
  const json red = *v.fill(255, 0, 0);
  const Vec2 origin{red["rect"][0].get<float>() - 10, red["rect"][1].get<float>() - 10};
  auto red_min = [&] {
    auto r = *v.fill(255, 0, 0);
    return Vec2{r["rect"][0].get<float>(), r["rect"][1].get<float>()};
  };
  auto scroll = [&](float points) {
    v.h.move_to(origin + Vec2(300, 200));
    v.idle();
    v.h.push(desktop::InputEvent::scroll({0, points / desktop::kPointsPerNotch}));
    v.idle();
  };
  struct Step {
    float points;
    const char* zoom;
  };
  for (const Step& s : {Step{0.05f, "100%"}, Step{0.2f, "110%"}, Step{-0.2f, "100%"}, Step{500, "110%"}}) {
    scroll(s.points);
    EXPECT_TRUE(v.shows(s.zoom)) << s.points;
  }
  // About the pointer: the scene point under it stays put, so the box moves away from it.
  EXPECT_NE(red_min(), origin + Vec2(10, 10));

  v.click_button("Fit");
  EXPECT_EQ(red_min(), origin + Vec2(10, 10)) << "at scale 1 in the same frame";
  EXPECT_TRUE(v.shows("100%"));

  // A primary drag alone does not pan; with Ctrl it does, and so does a middle drag.
  const Vec2 from = origin + Vec2(400, 300);
  v.h.drag(from, from + Vec2(40, 20));
  v.idle();
  EXPECT_EQ(red_min(), origin + Vec2(10, 10));
  v.h.push(desktop::InputEvent::key(desktop::key::LeftControl, true));
  v.h.drag(from, from + Vec2(40, 20));
  v.h.push(desktop::InputEvent::key(desktop::key::LeftControl, false));
  v.idle();
  const Vec2 panned = red_min();
  EXPECT_GT(panned.x, origin.x + 10);
  v.h.drag(from, from + Vec2(10, 0), 4, 2);
  v.idle();
  EXPECT_GT(red_min().x, panned.x);
}

TEST(SceneViewerTest, VeilFadesOnTheFrameClock) {
  Viewer v;
  v.store("updated", boxes(), true);
  v.store("fresh", boxes());
  auto veil = [&]() -> std::optional<int> {
    for (const auto& e : entries(v.h.journal()))
      if (e["kind"] == "rect" && e.contains("fill") && e["fill"][0] == 0 && e["fill"][1] == 0 && e["fill"][2] == 0)
        return e["fill"][3].get<int>();
    return std::nullopt;
  };
  v.key = "fresh";
  v.run();
  EXPECT_FALSE(veil()) << "a binding only renders made is never veiled";
  v.key = "updated";
  v.run();
  EXPECT_EQ(veil(), 80);
  v.run(0.1);
  EXPECT_EQ(veil(), 29);
  v.run(0.25);
  EXPECT_FALSE(veil());
}

TEST(BindingGalleryTest, ColumnsAndCardSize) {
  struct Case {
    float width;
    int columns;
  };
  for (const Case& c : {Case{500, 1}, Case{501, 2}, Case{900, 2}, Case{901, 3}})
    EXPECT_EQ(card_layout(c.width).columns, c.columns) << c.width;
  const CardLayout l = card_layout(1000);
  EXPECT_FLOAT_EQ(l.card.x, 328.0f);
  EXPECT_FLOAT_EQ(l.card.y, 213.2f);

  // Four cards first drawn together: the fourth waits 0.45 s and is whole at 1.05 s.
  EXPECT_EQ(card_entrance(0.44, 3), 0.0f);
  EXPECT_NEAR(card_entrance(0.45, 3), 0.0f, 1e-6);
  EXPECT_GT(card_entrance(0.5, 3), 0.0f);
  EXPECT_EQ(card_entrance(1.05, 3), 1.0f);
  EXPECT_EQ(card_entrance(0.6, 0), 1.0f);
  EXPECT_EQ(group_of("a:b:c"), "a");
  EXPECT_EQ(group_of("solo"), "solo");
}

TEST(BindingGalleryTest, GroupsHeadersAndEntrance) {
  Viewer v;
  v.session("a", 2, "unknown-domain");
  v.session("b", 1);
  v.store("solo", boxes());
  v.now += std::chrono::seconds(42);
  v.run();
  EXPECT_TRUE(v.shows("Title a"));
  EXPECT_TRUE(v.shows("(2 bindings)"));
  EXPECT_TRUE(v.shows("(1 binding)"));
  EXPECT_TRUE(v.shows("\u2022 42s ago"));
  EXPECT_TRUE(v.shows("solo")) << "a key without a colon is a group named by the key";
  // The gallery starts below the header line.
  auto header = v.first("label", "text", "Scene Viewer");
  auto bullet = v.first("text", "text", "\u25cf");
  ASSERT_TRUE(header && bullet);
  EXPECT_GT((*bullet)["rect"][1].get<float>(), (*header)["rect"][3].get<float>());
  // Four cards, first seen in this frame: each frame's fill starts transparent.
  auto card_alphas = [&] {
    std::vector<int> out;
    for (const auto& e : entries(v.h.journal()))
      if (e["kind"] == "rect" && e.contains("fill") && e["fill"][0] == 25 && e["fill"][1] == 25 && e["fill"][2] == 25)
        out.push_back(e["fill"][3]);
    return out;
  };
  EXPECT_EQ(card_alphas(), (std::vector<int>{0, 0, 0, 0}));
  v.run(0.3);
  auto mid = card_alphas();
  ASSERT_EQ(mid.size(), 4u);
  EXPECT_GT(mid[0], mid[1]);
  EXPECT_GT(mid[1], 0);
  EXPECT_EQ(mid[3], 0);
  v.run(0.8);  // 1.1 s in: all whole
  EXPECT_EQ(card_alphas(), (std::vector<int>{255, 255, 255, 255}));
}

TEST(BindingGalleryTest, CardsOutOfSightAreNotPaintedAndSelectionIsShared) {
  Viewer v({600, 500});
  for (int i = 0; i < 8; ++i) v.store("k" + std::to_string(i), boxes());
  v.run();
  v.run(3);  // every entrance done
  auto red_boxes = [&] {
    std::size_t n = 0;
    for (const auto& e : entries(v.h.journal()))
      n += e["kind"] == "rect" && e.contains("fill") && e["fill"] == json::array({255, 0, 0, 255});
    return n;
  };
  const std::size_t first_page = red_boxes();
  EXPECT_GT(first_page, 0u);
  EXPECT_LT(first_page, 8u);
  EXPECT_TRUE(v.shows("k0"));
  EXPECT_FALSE(v.shows("k7"));
  // The wheel scrolls the gallery to its end.
  v.h.move_to({300, 300});
  v.idle();
  v.h.push(desktop::InputEvent::scroll({0, -100}));
  v.idle();
  EXPECT_TRUE(v.shows("k7"));
  EXPECT_FALSE(v.shows("k0"));

  // A selection made in a card shows in the single view of the same binding.
  auto red = v.fill(255, 0, 0);
  ASSERT_TRUE(red);
  std::string card_key;
  for (const auto& t : v.texts())
    if (t.starts_with("k")) card_key = t;  // the last card title painted
  v.click(centre(*red));
  EXPECT_EQ(v.events().size(), 1u);
  for (int i = 0; i < 8; ++i) {
    v.key = "k" + std::to_string(i);
    v.run();
    if (v.shows("Selected:")) {
      EXPECT_TRUE(v.shows("a"));
      return;
    }
  }
  ADD_FAILURE() << "no single view shows the card's selection";
}

// What a peer sends: a timeseries channel, a grammar bar chart over named teams, a dashboard.
void peer_charts(Viewer& v) {
  viz::render(*v.state, viz::read_request<viz::VisualizationRenderRequest>(json::parse(R"({"session_id":"lab",
      "title":"Lab","bindings":[{"channel_type":"timeseries","id":"temp","label":"Temperature","x_label":"t",
      "y_label":"C","unit":"C","x_values":[0,1,2,3,4,5],"y_values":[2,5,3,8,6,9]}]})")));
  viz::render_grammar(*v.state, viz::read_request<viz::GrammarRenderRequest>(json::parse(R"({"session_id":"teams",
      "grammar":{"data_source":"d","title":"Scores","variables":[{"name":"x","field":"team","role":"X"},
      {"name":"y","field":"score","role":"Y"}],"geometry":"Bar","scales":[],"coordinate":"Cartesian","aesthetics":[]},
      "data":[{"team":"alpha","score":3},{"team":"beta","score":5},{"team":"gamma","score":2}]})")));
  viz::render_dashboard(*v.state, viz::read_request<viz::DashboardRenderRequest>(json::parse(R"({"session_id":"dash",
      "title":"Dash","bindings":[{"channel_type":"bar","id":"b","label":"Load","categories":["x","y"],"values":[2,4],
      "unit":"%"},{"channel_type":"gauge","id":"g","label":"CPU","value":42,"min":0,"max":100,"unit":"%",
      "normal_range":[0,70],"warning_range":[70,90]}]})")));
}

bool inside(const json& r, const json& card) {
  return r[0].get<float>() >= card[0].get<float>() - 1 && r[1].get<float>() >= card[1].get<float>() - 1 &&
         r[2].get<float>() <= card[2].get<float>() + 1 && r[3].get<float>() <= card[3].get<float>() + 1;
}
bool overlaps(const json& r, const json& card) {
  return r[0].get<float>() < card[2].get<float>() && r[2].get<float>() > card[0].get<float>() &&
         r[1].get<float>() < card[3].get<float>() && r[3].get<float>() > card[1].get<float>();
}
desktop::Color32 color_of(const json& c) { return {c[0], c[1], c[2], c[3]}; }

TEST(BindingGalleryTest, GroupsShareARowWhileTheirCardsFit) {
  struct Case {
    float width;
    std::vector<int> groups;  // cards per group
    std::size_t rows;         // distinct card tops
  };
  const Case cases[] = {{1000, {1, 1, 1}, 1}, {800, {1, 1, 1}, 2}, {1000, {4, 1}, 3}, {1000, {2, 2}, 2}, {450, {1, 1}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Viewer v({c.width, 2000});
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      const std::string id(1, static_cast<char>('a' + i));
      if (c.groups[i] == 1) v.store(id, boxes());
      else v.session(id, c.groups[i]);
    }
    v.run();
    v.run(3);  // every entrance done
    std::vector<json> cards;
    for (const auto& e : entries(v.h.journal()))
      if (e["kind"] == "rect" && e.contains("fill") && e["fill"] == json::array({25, 25, 25, 255})) cards.push_back(e["rect"]);
    std::size_t want = 0;
    for (int n : c.groups) want += static_cast<std::size_t>(n);
    ASSERT_EQ(cards.size(), want);
    std::set<float> tops;
    const float card_width = card_layout(c.width).card.x;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      tops.insert(cards[i][1].get<float>());
      EXPECT_LE(cards[i][2].get<float>(), c.width) << cards[i].dump();
      // Each card keeps the width of its column, whatever shares its row.
      EXPECT_GE(cards[i][2].get<float>() - cards[i][0].get<float>(), card_width - 30) << cards[i].dump();
      for (std::size_t k = 0; k < i; ++k) EXPECT_FALSE(overlaps(cards[i], cards[k])) << cards[i].dump();
    }
    EXPECT_EQ(tops.size(), c.rows);
  }
}

TEST(BindingGalleryTest, CardsShowTheirWholeChartReadablyInEveryScheme) {
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    Viewer v({1400, 900});
    v.light = light;
    peer_charts(v);
    v.run();
    v.run(3);  // every entrance done
    const desktop::Color32 card_fill = light ? desktop::Color32{235, 235, 240, 255} : desktop::Color32{25, 25, 25, 255};
    std::vector<json> cards;
    for (const auto& e : entries(v.h.journal()))
      if (e["kind"] == "rect" && e.contains("fill") && color_of(e["fill"]) == card_fill) cards.push_back(e["rect"]);
    ASSERT_EQ(cards.size(), 3u);
    std::size_t texts = 0, axes = 0;
    // What a text or axis is read on: the last opaque rectangle painted under it (the card, or a
    // page the scene lays itself, as a dashboard's panels).
    std::vector<std::pair<json, desktop::Color32>> pages;
    auto surface = [&](const json& r) {
      for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        if (inside(r, it->first)) return it->second;
      return card_fill;
    };
    for (const auto& e : entries(v.h.journal())) {
      if (e["kind"] == "rect" && e.contains("fill") && e["fill"][3] == 255) pages.emplace_back(e["rect"], color_of(e["fill"]));
      for (const auto& card : cards) {
        if (e["kind"] == "text" && inside(e["rect"], card)) {
          ++texts;
          EXPECT_GE(paint::contrast_ratio(color_of(e["color"]), surface(e["rect"])), 4.5) << e.dump();
        }
        // Axes and ticks: the grey lines of two points.
        if (e["kind"] == "path" && e["points"].size() == 2) {
          const json& p = e["points"];
          const json r = json::array({std::min(p[0][0], p[1][0]), std::min(p[0][1], p[1][1]), std::max(p[0][0], p[1][0]),
                                      std::max(p[0][1], p[1][1])});
          const desktop::Color32 c = color_of(e["stroke"]);
          if (!inside(r, card) || std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 24) continue;
          ++axes;
          EXPECT_GE(paint::contrast_ratio(c, surface(r)), 4.5) << e.dump();
        }
      }
      // A text that reaches into a card lies within it: nothing of a chart is cut off at its edges.
      if (e["kind"] == "text") {
        for (const auto& card : cards) {
          if (overlaps(e["rect"], card)) {
            EXPECT_TRUE(inside(e["rect"], card)) << e.dump();
          }
        }
      }
    }
    EXPECT_GT(texts, 20u);
    EXPECT_GT(axes, 10u);
    for (const char* name : {"alpha", "beta", "gamma", "Temperature", "Scores"}) EXPECT_TRUE(v.shows(name)) << name;
    // Each title once (the card's line, not the chart's again), and no text overprints another.
    const std::vector<std::string> shown = v.texts();
    for (const char* title : {"Temperature", "Scores"}) EXPECT_EQ(std::count(shown.begin(), shown.end(), title), 1) << title;
    // The dashboard's card takes the record's title, as its heading reads; its session id is only
    // the group's header.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "dash"), 1);
    EXPECT_GE(std::count(shown.begin(), shown.end(), "Dash"), 1);
    std::vector<json> placed;
    for (const auto& e : entries(v.h.journal())) {
      if (e["kind"] != "text" || std::none_of(cards.begin(), cards.end(), [&](const json& c) { return inside(e["rect"], c); }))
        continue;
      for (const auto& q : placed) EXPECT_FALSE(overlaps(e["rect"], q["rect"])) << e.dump() << " over " << q.dump();
      placed.push_back(e);
    }
  }
}

TEST(BindingGalleryTest, ADoubleClickOrEnterOpensACardAndEscapeComesBack) {
  Viewer v({1400, 900});
  peer_charts(v);
  v.run();
  v.run(3);
  // The cards in the groups' order: dash, lab, teams, one above the other (a group a row).
  std::vector<json> cards;
  for (const auto& e : entries(v.h.journal()))
    if (e["kind"] == "rect" && e.contains("fill") && e["fill"] == json::array({25, 25, 25, 255})) cards.push_back(e);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_FALSE(v.change) << "nothing opens by itself";
  v.h.double_click(centre(cards[0]));
  v.idle();
  ASSERT_TRUE(v.change);
  EXPECT_EQ(v.change->key, std::optional<std::string>("dash"));

  // Enter opens the card last clicked.
  v.change.reset();
  v.click(centre(cards[1]));
  v.h.move_to({1, 1});
  v.h.press_key(desktop::key::Enter);
  v.idle();
  ASSERT_TRUE(v.change);
  EXPECT_EQ(v.change->key, std::optional<std::string>("lab:temp"));

  // The single view: the chart fills its area at 100%, and Escape asks for the gallery again.
  v.key = v.change->key;
  v.change.reset();
  v.run();
  EXPECT_TRUE(v.shows("100%"));
  float left = 1e9f, right = -1e9f;
  for (const auto& e : entries(v.h.journal()))
    if (e["kind"] == "text" && e["rect"][1].get<float>() > 80)
      left = std::min(left, e["rect"][0].get<float>()), right = std::max(right, e["rect"][2].get<float>());
  EXPECT_GT(right - left, 0.4f * 1400) << "a chart of about 400 points is drawn across the area";
  EXPECT_LE(right, 1400.0f);
  v.h.press_key(desktop::key::Escape);
  v.idle();
  ASSERT_TRUE(v.change);
  EXPECT_EQ(v.change->key, std::nullopt);
}

TEST(SceneViewerTest, TheSingleViewPaintsALargeSceneFromItsReduction) {
  Viewer v({800, 600});
  scene::SceneGraph g;
  scene::SceneNode n("dots");
  std::vector<scene::Primitive> dots;
  for (int i = 0; i < 60'000; ++i)
    dots.push_back(prim::Point{static_cast<double>(i % 300), static_cast<double>(i / 300), 1.0, Color::rgba(1, 0, 0, 1)});
  g.add_to_root(std::move(n).with_primitives(std::move(dots)));
  ASSERT_TRUE(paint::needs_reduction(g));
  v.store("big", std::move(g));
  v.key = "big";
  // The dots as circles, or as the squares a dense scene paints small dots as.
  auto painted = [&] {
    std::size_t n = testing_support::of_kind(v.h.journal(), "circle").size();
    for (const auto& e : entries(v.h.journal()))
      n += e["kind"] == "rect" && e.contains("fill") && e["fill"] == json::array({255, 0, 0, 255});
    return n;
  };
  v.run();
  // Reduced off the frame: until it is ready the view says so; then it paints at most the budget.
  while (!v.shows("100%") || painted() == 0) {
    v.run();
    if (!v.shows("Preparing 60000 shapes\u2026")) continue;
    EXPECT_EQ(painted(), 0u);
  }
  EXPECT_LE(painted(), paint::kViewPrimitiveBudget);
  EXPECT_GT(painted(), 0u);
}

// A card of a million points hands the GL what the card's pixels can show: a dot at most a
// square, none that would change no pixel, a line a few points per pixel column. (The GL of a
// software renderer keeps what it was once handed.)
TEST(BindingGalleryTest, AMillionPointCardHandsTheGlWhatItsPixelsShow) {
  constexpr std::size_t n = 1'000'000;
  std::vector<double> a(n), b(n), c(n), d(n);
  for (std::size_t i = 0; i < n; ++i)
    a[i] = static_cast<double>(i % 1000), b[i] = static_cast<double>(i / 1000), c[i] = static_cast<double>(i),
    d[i] = static_cast<double>(i % 7);
  const std::pair<const char*, types::DataBinding> cases[] = {
      {"scatter", types::DataBinding::Scatter{"big", "Big", a, b, {}, "x", "y", ""}},
      {"timeseries", types::DataBinding::TimeSeries{"big", "Big", "t", "v", "", c, d}},
  };
  for (const auto& [name, binding] : cases) {
    SCOPED_TRACE(name);
    Viewer v({1400, 900});
    viz::VisualizationRenderRequest r;
    r.session_id = "load";
    r.title = name;
    r.bindings.push_back(binding);
    viz::render(*v.state, std::move(r));
    auto preparing = [&] {
      for (const auto& t : v.texts())
        if (t.starts_with("Preparing ")) return true;
      return false;
    };
    v.run();
    while (preparing()) v.run();
    auto card_area = [&] {  // the card's pixels, once it stands whole
      float area = 0;
      for (const auto& e : entries(v.h.journal()))
        if (e["kind"] == "rect" && e.contains("fill") && e["fill"] == json::array({25, 25, 25, 255}))
          area += (e["rect"][2].get<float>() - e["rect"][0].get<float>()) * (e["rect"][3].get<float>() - e["rect"][1].get<float>());
      return area;
    };
    float area = 0;
    for (int frame = 0; frame < 600 && area == 0; ++frame) {
      v.run();
      area = card_area();
    }
    ASSERT_GT(area, 0.0f) << ::testing::PrintToString(v.texts());
    const ImDrawData* drawn = v.h.draw_data();
    std::printf("%s: card %.0f px, the GL handed %d vertices, %d indices\n", name, area, drawn->TotalVtxCount,
                drawn->TotalIdxCount);
    EXPECT_LT(static_cast<float>(drawn->TotalVtxCount), area / 2);
  }
}

}  // namespace
}  // namespace orvane::ui::viewer
