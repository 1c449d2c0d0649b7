// The scene viewer on headless frames: its messages, header, single view (toolbar, zoom, pan,
// selection and its events, the veil) and gallery (columns, groups, entrance, cards out of sight),
// asserted on the journal.
#include <gtest/gtest.h>

// Primitives are built from braces with their trailing optional fields left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"
#include "journal_helpers.hpp"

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

  explicit Viewer(Vec2 size = {1000, 700}) : h(size) { subs->write().into_inner()->subscribe("t"); }
  std::function<void(desktop::Ui&)> body() {
    return [this](desktop::Ui& ui) {
      ui.central_panel([&](desktop::Ui& ui) {
        if (with_registry) render_with_interaction(ui, state, key, subs);
        else render(ui, state, key);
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

  viz::dismiss(*v.state, "empty");
  v.session("s1", 2);
  v.session("s2", 1);
  v.run();
  EXPECT_TRUE(v.shows("2 session(s), 3 binding(s)"));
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

}  // namespace
}  // namespace orvane::ui::viewer
