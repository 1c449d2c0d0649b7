// The main window's layout at the sizes people use: the graph in the central area the panels
// leave, side panels giving way and taking their widths back, a selection's details beside the
// graph, and a click on empty canvas clearing the selection.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/ui/harness/headless_harness.hpp"
#include "orvane/paint/topology.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/app/main_window.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/dashboards/accessibility_panel.hpp"
#include "orvane/scenario/tutorial_mode.hpp"

namespace orvane::ui::app {
namespace {

using nlohmann::json;
using desktop::Rect;
using desktop::Vec2;

const testing::EnvVars kLayoutQuiet = {{"ORVANE_NO_FALLBACK", "true"}};

std::map<std::string, Rect> panel_rects(const desktop::Journal& j) {
  std::map<std::string, Rect> out;
  for (const auto& e : j.entries()) {
    const json v = json::parse(e);
    if (v["kind"] == "panel" || v["kind"] == "topology_view")
      out[v["kind"] == "panel" ? v["id"].get<std::string>() : "##central"] = Rect{{v["rect"][0].get<float>(), v["rect"][1].get<float>()},
                          {v["rect"][2].get<float>(), v["rect"][3].get<float>()}};
  }
  return out;
}

struct Window {
  std::unique_ptr<OrvaneApp> app = OrvaneApp::new_headless(AppOptions{nullptr, true});
  desktop::HeadlessFrames f;
  explicit Window(Vec2 size) : f(size) {
    scenario::TutorialMode{"simple", true}.load_into_graph(app->graph(), app->current_layout());
  }
  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) f.run([&](desktop::Ui& ui) { app->update(ui); });
  }
  std::map<std::string, Rect> panels() const { return panel_rects(f.journal()); }
  /// Each node's disc on the screen, by the view's own transform.
  std::vector<std::pair<Vec2, float>> discs() const {
    std::vector<std::pair<Vec2, float>> out;
    const auto& view = app->topology_renderer();
    auto g = app->graph()->read();
    for (const auto& n : g->nodes()) out.push_back({view.to_screen(n.position, view.view_area()->center()), 20 * view.zoom});
    return out;
  }
};

bool inside(Rect outer, Vec2 c, float r) {
  return c.x - r >= outer.min.x && c.x + r <= outer.max.x && c.y - r >= outer.min.y && c.y + r <= outer.max.y;
}

TEST(MainWindowLayout, TheGraphIsInTheCentralAreaAtEverySize) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    for (Vec2 size : {Vec2{1400, 900}, Vec2{1920, 1080}, Vec2{800, 600}}) {
      SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
      Window w(size);
      w.frames();
      const auto panels = w.panels();
      ASSERT_TRUE(panels.count("##central"));
      const Rect central = panels.at("##central");
      EXPECT_GE(central.width(), kCentralShare * size.x - 20);  // the panel's share less its margins
      ASSERT_TRUE(w.app->topology_renderer().view_area());
      const auto discs = w.discs();
      ASSERT_EQ(discs.size(), 3u);
      for (const auto& [c, r] : discs) EXPECT_TRUE(inside(central, c, r)) << c.x << "," << c.y;
      // The top bar and the controls stay; the side panels are whole or folded, never off screen.
      EXPECT_TRUE(panels.count("top_menu_bar"));
      EXPECT_TRUE(panels.count("controls_panel"));
      for (const auto& [id, r] : panels) EXPECT_LE(r.max.x, size.x + 0.5f) << id;
      // A fit uses the same area: every node stays inside it.
      w.app->topology_renderer().fit_to_view();
      w.frames(1);
      for (const auto& [c, r] : w.discs()) EXPECT_TRUE(inside(central, c, r)) << "fit " << c.x << "," << c.y;
    }
  });
}

TEST(MainWindowLayout, PanelsGiveWayAndTakeTheirWidthsBack) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    // At 1920 every default width fits.
    Window wide({1920, 1080});
    wide.frames();
    const auto at_1920 = wide.panels();
    const std::pair<const char*, float> defaults[] = {
        {"controls_panel", 280}, {"audio_panel", 380}, {"system_dashboard", 220}, {"trust_dashboard", 280}};
    for (const auto& [id, width] : defaults) {
      ASSERT_TRUE(at_1920.count(id)) << id;
      EXPECT_FLOAT_EQ(at_1920.at(id).width(), width) << id;
    }
    // A window that shrinks folds the last ones and grows back to the same layout.
    Window w({1400, 900});
    w.frames();
    const auto fresh = w.panels();
    w.f.resize({800, 600});
    w.frames();
    const auto small = w.panels();
    EXPECT_TRUE(small.count("controls_panel"));
    for (const char* id : {"audio_panel", "system_dashboard", "trust_dashboard"}) {
      EXPECT_FALSE(small.count(id)) << id;
      EXPECT_TRUE(small.count(std::string(id) + "##folded")) << id;
    }
    w.f.resize({1400, 900});
    w.frames();
    const auto grown = w.panels();
    ASSERT_EQ(grown.size(), fresh.size());
    for (const auto& [id, r] : fresh) {
      ASSERT_TRUE(grown.count(id)) << id;
      EXPECT_FLOAT_EQ(grown.at(id).width(), r.width()) << id;
    }
  });
}

TEST(MainWindowLayout, SideWidthsKeepTheCentralShare) {
  // wanted, least per claim; the result's widths and folds
  struct Case {
    float window;
    std::vector<SideClaim> claims;
    std::vector<SideShare> want;
  };
  const std::vector<SideClaim> side = {{280, 224}, {380, 304}, {220, 176}, {280, 224}};
  const Case cases[] = {
      {1920, side, {{280, false}, {380, false}, {220, false}, {280, false}}},
      // 1400: the last folds and the rest keep their widths
      {1400, side, {{280, false}, {380, false}, {220, false}, {kFoldedWidth, true}}},
      // 1300: the rest share what is left between their least and wanted widths
      {1300, side, {{259, false}, {353, false}, {204, false}, {kFoldedWidth, true}}},
      {800, side, {{280, false}, {kFoldedWidth, true}, {kFoldedWidth, true}, {kFoldedWidth, true}}},
      // too narrow for any: all fold
      {300, side, {{kFoldedWidth, true}, {kFoldedWidth, true}, {kFoldedWidth, true}, {kFoldedWidth, true}}},
      // a user's width narrower than the least is kept as it is
      {1920, {{100, 224}}, {{100, false}}},
      {1400, {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = share_side_width(c.window, c.claims);
    ASSERT_EQ(got.size(), c.want.size()) << c.window;
    float used = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].width, c.want[i].width, 1.0f) << c.window << " #" << i;
      EXPECT_EQ(got[i].folded, c.want[i].folded) << c.window << " #" << i;
      used += got[i].width;
    }
    if (c.window >= kCentralLeast / kCentralShare && !got.empty() && !got.back().folded) {
      EXPECT_LE(used, c.window * (1 - kCentralShare) + 0.5f);
    }
  }
}

TEST(MainWindowLayout, ASelectionShowsItsDetailsBesideTheGraph) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    for (Vec2 size : {Vec2{1400, 900}, Vec2{800, 600}}) {
      SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
      Window w(size);
      w.frames();
      std::string id;
      {
        auto g = w.app->graph()->read();
        id = std::string(g->nodes().front().info.id.str());
      }
      w.app->topology_renderer().select_node(id);
      w.frames();
      const auto panels = w.panels();
      ASSERT_TRUE(panels.count("veltan_details"));
      EXPECT_GE(panels.at("veltan_details").width(), 280);
      const Rect central = panels.at("##central");
      EXPECT_GE(central.width(), kCentralShare * size.x - 20);
      // The statistics window stays in the central area.
      std::optional<Rect> stats;
      for (const auto& e : w.f.journal().entries()) {
        const json v = json::parse(e);
        if (v["kind"] == "window" && v["title"] == "📊 Graph Statistics")
          stats = Rect{{v["rect"][0].get<float>(), v["rect"][1].get<float>()}, {v["rect"][2].get<float>(), v["rect"][3].get<float>()}};
      }
      ASSERT_TRUE(stats);
      EXPECT_LE(stats->max.x, central.max.x);

      // A click on empty canvas clears the selection: the centre's bottom, far from the three nodes.
      Vec2 empty{central.center().x, central.max.y - 15};
      for (const auto& [c, r] : w.discs()) ASSERT_GT(desktop::distance(c, empty), r + 5);
      w.f.click(empty);
      w.frames(4);
      EXPECT_FALSE(w.app->topology_renderer().selected_node);
      EXPECT_FALSE(w.panels().count("veltan_details"));
    }
  });
}

// What the view painted of its selected node: from the selection ring to the first shape of the
// next node in drawing order (a disc or ring centred on another node), its rings, name and badges.
std::optional<Rect> selected_node_extent(const desktop::Journal& j, const std::vector<std::pair<Vec2, float>>& discs) {
  std::optional<Rect> out;
  Vec2 own{};
  for (const auto& line : j.entries()) {
    const json e = json::parse(line);
    if (!out) {
      if (e["kind"] == "circle" && e.contains("stroke") && e["stroke"] == json{255, 255, 0, 255}) {
        own = {e["center"][0].get<float>(), e["center"][1].get<float>()};
        const float r = e["radius"].get<float>() + e["width"].get<float>() / 2;
        out = Rect{own - Vec2{r, r}, own + Vec2{r, r}};
      }
      continue;
    }
    Rect shape;
    if (e["kind"] == "circle") {
      const Vec2 c{e["center"][0].get<float>(), e["center"][1].get<float>()};
      const bool other = std::any_of(discs.begin(), discs.end(), [&](const auto& d) {
        return desktop::distance(d.first, c) < 0.5f && desktop::distance(d.first, own) > 0.5f;
      });
      if (other) break;
      const float r = e["radius"].get<float>() + (e.contains("width") ? e["width"].get<float>() / 2 : 0);
      shape = Rect{c - Vec2{r, r}, c + Vec2{r, r}};
    } else if (e["kind"] == "text") {
      shape = Rect{{e["rect"][0].get<float>(), e["rect"][1].get<float>()}, {e["rect"][2].get<float>(), e["rect"][3].get<float>()}};
    } else {
      break;
    }
    out = Rect{{std::min(out->min.x, shape.min.x), std::min(out->min.y, shape.min.y)},
               {std::max(out->max.x, shape.max.x), std::max(out->max.y, shape.max.y)}};
  }
  return out;
}

bool overlaps(Rect a, Rect b) { return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y; }

// A selected node, its name and its badges lie in the graph's area beside the details panel and
// clear of the statistics window, whether it was selected before the first frame or after the
// window had settled, and in the first frame that draws the details; a zoom by the user stays.
TEST(MainWindowLayout, TheSelectedNodeAndItsBadgesStayInViewBesideTheDetails) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    for (Vec2 size : {Vec2{800, 600}, Vec2{1400, 900}, Vec2{1920, 1080}})
      for (bool at_start : {true, false}) {
        SCOPED_TRACE(fmt::format("{}x{} selected {}", size.x, size.y, at_start ? "at start" : "later"));
        Window w(size);
        std::string id;
        {
          auto g = w.app->graph()->read();
          id = std::string(g->nodes().front().info.id.str());
        }
        if (at_start) w.app->topology_renderer().select_node(id);
        w.frames(at_start ? 2 : 3);
        if (!at_start) {
          w.app->topology_renderer().select_node(id);
          w.frames(1);
        }
        for (int settled = 0; settled < 2; ++settled, w.frames(2)) {
          const auto panels = w.panels();
          ASSERT_TRUE(panels.count("veltan_details"));
          const Rect central = panels.at("##central"), details = panels.at("veltan_details");
          const auto extent = selected_node_extent(w.f.journal(), w.discs());
          ASSERT_TRUE(extent);
          EXPECT_TRUE(central.contains(extent->min) && central.contains(extent->max))
              << extent->min.x << "," << extent->min.y << " " << extent->max.x << "," << extent->max.y << " in "
              << central.min.x << "," << central.min.y << " " << central.max.x << "," << central.max.y;
          EXPECT_FALSE(overlaps(*extent, details)) << extent->max.x << " " << details.min.x;
          for (const auto& e : w.f.journal().entries()) {
            const json v = json::parse(e);
            if (v["kind"] != "window" || v["title"] != "📊 Graph Statistics") continue;
            const Rect stats{{v["rect"][0].get<float>(), v["rect"][1].get<float>()}, {v["rect"][2].get<float>(), v["rect"][3].get<float>()}};
            EXPECT_FALSE(overlaps(*extent, stats)) << extent->min.x << "," << extent->min.y << " under " << stats.max.x << "," << stats.max.y;
          }
        }
      }
    // The user's wheel zoom is the camera from then on: the view does not move back.
    Window w({800, 600});
    {
      auto g = w.app->graph()->read();
      w.app->topology_renderer().select_node(g->nodes().front().info.id.str());
    }
    w.frames(3);
    auto& view = w.app->topology_renderer();
    const Vec2 pan = view.pan;
    const float zoom = view.zoom;
    w.f.move_to(w.panels().at("##central").center());
    w.f.scroll(3);
    w.frames(4);
    EXPECT_GT(view.zoom, zoom);
    EXPECT_EQ(view.pan.x, pan.x);
    EXPECT_EQ(view.pan.y, pan.y);
  });
}

// The top bar stays one line down to the smallest window, in every scheme: as tall as at 1920
// px, every one of its items still there (the panel switches behind a menu where they do not fit).
TEST(MainWindowLayout, TheTopBarIsOneLineAtEverySize) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    for (desktop::ColorScheme scheme : desktop::all_color_schemes()) {
      SCOPED_TRACE(std::string(desktop::label(scheme)));
      float one_line = 0;
      for (Vec2 size : {Vec2{1920, 1080}, Vec2{1400, 900}, Vec2{800, 600}}) {
        SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
        Window w(size);
        w.app->accessibility().settings.color_scheme = scheme;
        w.frames(4);
        const auto panels = w.panels();
        ASSERT_TRUE(panels.count("top_menu_bar"));
        const float height = panels.at("top_menu_bar").height();
        if (one_line == 0) one_line = height;
        EXPECT_EQ(height, one_line);
        std::set<std::string> drawn;
        for (const auto& e : w.f.journal().entries()) {
          const json v = json::parse(e);
          if (v.contains("text") && v["text"].is_string()) drawn.insert(v["text"].get<std::string>());
        }
        for (const char* item : {"🌸 Orvane", "Reset Camera", "🔧 Tools", "👁️ View", "Layout:", "🔄 Refresh", "♿ Accessibility"})
          EXPECT_TRUE(drawn.count(item)) << item;
        EXPECT_TRUE(drawn.count("Controls") || drawn.count("Panels"));
        // From 1400 px on, the whole row as it always was.
        if (size.x >= 1400) {
          EXPECT_TRUE(drawn.count("Universal Representation System") && drawn.count("Controls"));
        }
      }
    }
  });
}

// At the sizes that narrow the side panels (X-Large text; 1920 px beside a selection's details),
// every label keeps inside its side panel: a text with no room ends with "…" instead of being
// clipped by the panel's edge, and shows whole in its tooltip.
TEST(MainWindowLayout, TextsWithNoRoomEndWithAnEllipsisInsideTheirPanels) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    struct Case {
      Vec2 size;
      desktop::FontSize font;
      bool select;
    };
    const std::string card = "🧠 VIZU DOZI Proprioception";
    for (const Case c : {Case{{1400, 900}, desktop::FontSize::ExtraLarge, false},
                         Case{{1920, 1080}, desktop::FontSize::Medium, true},
                         Case{{1920, 1080}, desktop::FontSize::ExtraLarge, true}}) {
      SCOPED_TRACE(fmt::format("{}x{} {} {}", c.size.x, c.size.y, desktop::label(c.font), c.select));
      Window w(c.size);
      w.app->accessibility().settings.font_size = c.font;
      w.frames(2);
      if (c.select) {
        auto g = w.app->graph()->read();
        w.app->topology_renderer().select_node(std::string(g->nodes().front().info.id.str()));
      }
      w.frames(3);
      const auto panels = w.panels();
      std::optional<json> heading;
      for (const auto& line : w.f.journal().entries()) {
        const json e = json::parse(line);
        if (e["kind"] != "label" || !e.contains("rect")) continue;
        const Rect r{{e["rect"][0].get<float>(), e["rect"][1].get<float>()}, {e["rect"][2].get<float>(), e["rect"][3].get<float>()}};
        for (const auto& [id, p] : panels) {
          if (id != "##central" && id != "top_menu_bar" && p.contains(r.min)) {
            EXPECT_LE(r.max.x, p.max.x) << id << ": " << e["text"];
          }
        }
        if (e["text"].get<std::string>().starts_with("🧠 VIZU")) heading = e;
      }
      // The card heading people saw clipped mid-word: cut with "…", whole under the pointer.
      ASSERT_TRUE(heading);
      EXPECT_TRUE((*heading)["text"].get<std::string>().ends_with("…")) << (*heading)["text"];
      w.f.move_to({((*heading)["rect"][0].get<float>() + (*heading)["rect"][2].get<float>()) / 2,
                   ((*heading)["rect"][1].get<float>() + (*heading)["rect"][3].get<float>()) / 2});
      w.frames(3);
      bool whole = false;
      for (const auto& line : w.f.journal().entries()) {
        const json e = json::parse(line);
        whole |= e["kind"] == "hover" && e["text"] == card && e["shown"].get<bool>();
      }
      EXPECT_TRUE(whole);
    }
  });
}

// A selected service's long name is cut in the details panel, and its tooltip lies inside the
// window wherever the pointer rests on the name.
TEST(MainWindowLayout, ALongNamesTooltipLiesInsideTheWindow) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    const Vec2 size{1920, 1080};
    Window w(size);
    const std::string name = "a-service-with-a-name-that-goes-on " + std::string(1500, 'n');
    std::string id;
    {
      auto g = w.app->graph()->write();
      id = std::string(g->nodes().front().info.id.str());
      g->get_node_mut(id)->info.name = name;
    }
    w.frames(2);
    w.app->topology_renderer().select_node(id);
    w.frames(3);
    const auto panels = w.panels();
    ASSERT_TRUE(panels.count("veltan_details"));
    std::optional<Rect> cut;
    for (const auto& line : w.f.journal().entries()) {
      const json e = json::parse(line);
      if (e["kind"] != "label" || !e.contains("rect") || !e["text"].get<std::string>().starts_with("a-service-with")) continue;
      const Rect r{{e["rect"][0].get<float>(), e["rect"][1].get<float>()}, {e["rect"][2].get<float>(), e["rect"][3].get<float>()}};
      if (!panels.at("veltan_details").contains(r.min)) continue;  // the audio panel wraps it instead
      EXPECT_TRUE(e["text"].get<std::string>().ends_with("…"));
      cut = r;
    }
    ASSERT_TRUE(cut);
    for (Vec2 at : {Vec2{cut->min.x + 2, cut->center().y}, cut->center(), Vec2{cut->max.x - 2, cut->center().y}}) {
      w.f.move_to(at);
      w.frames(3);
      std::optional<json> tip;
      for (const auto& line : w.f.journal().entries()) {
        const json e = json::parse(line);
        if (e["kind"] == "hover" && e["text"] == name && e["shown"].get<bool>()) tip = e;
      }
      ASSERT_TRUE(tip) << at.x;
      ASSERT_TRUE(tip->contains("tip")) << *tip;
      const json& r = (*tip)["tip"];
      EXPECT_TRUE(r[0].get<float>() >= 0 && r[1].get<float>() >= 0 && r[2].get<float>() <= size.x && r[3].get<float>() <= size.y)
          << r << " at " << at.x;
    }
  });
}

// The texts on the dashboard's bars ("99% Healthy", "Health: …", "Confidence: …"), read back
// from the software-rendered frame: on the filled part and on the rest of each bar, the glyphs'
// ink against the colour most common there.
TEST(MainWindowLayout, EverySchemeKeepsItsBarTextsReadable) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    for (desktop::ColorScheme scheme : desktop::all_color_schemes()) {
      SCOPED_TRACE(std::string(desktop::label(scheme)));
      harness::HeadlessHarness h({1400, 900});
      h.app().accessibility().settings.color_scheme = scheme;
      h.run_frames(4);
      const harness::PixelCapture px = h.render_pixels();
      int bars = 0;
      for (const auto& line : h.journal().entries()) {
        const json e = json::parse(line);
        if (e["kind"] != "progress") continue;
        const float x0 = e["rect"][0], y0 = e["rect"][1], x1 = e["rect"][2], y1 = e["rect"][3];
        const float split = x0 + (x1 - x0) * e["fraction"].get<float>();
        float best = 0;  // the text's contrast where it lies, the least of the two parts
        bool inked = false;
        for (auto [from, to] : {std::pair{x0 + 4, split - 1}, std::pair{split + 1, x1 - 4}}) {
          std::map<std::uint32_t, int> counts;
          for (int y = static_cast<int>(y0) + 2; y < static_cast<int>(y1) - 2; ++y)
            for (int x = static_cast<int>(from); x < static_cast<int>(to); ++x) {
              const std::uint8_t* p = &px.rgba[(static_cast<std::size_t>(y) * px.width + x) * 4];
              ++counts[p[0] | p[1] << 8 | p[2] << 16];
            }
          if (counts.empty()) continue;
          auto colour = [](std::uint32_t v) {
            return desktop::Color32{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8 & 0xFF),
                                    static_cast<std::uint8_t>(v >> 16 & 0xFF), 255};
          };
          const auto bg = colour(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
          float most = 1;
          for (const auto& [v, n] : counts) most = std::max(most, desktop::contrast_ratio(colour(v), bg));
          if (most < 1.5f) continue;  // no text over this part
          best = inked ? std::min(best, most) : most;
          inked = true;
        }
        ++bars;
        EXPECT_TRUE(inked) << e["text"];
        EXPECT_GE(best, desktop::kReadableContrast) << e["text"] << " at " << e["fraction"];
      }
      EXPECT_GE(bars, 3);
    }
  });
}

// Every label of the window, read back from the software-rendered frame: the colour it is drawn
// in against the pixels most common under it (the surface a person sees it on).
TEST(MainWindowLayout, EverySchemeKeepsItsLabelsReadable) {
  ORVANE_EXPECT_ISOLATED((kLayoutQuiet), [] {
    for (desktop::ColorScheme scheme : desktop::all_color_schemes()) {
      SCOPED_TRACE(std::string(desktop::label(scheme)));
      harness::HeadlessHarness h({1400, 900});
      scenario::TutorialMode{"simple", true}.load_into_graph(h.app().graph(), h.app().current_layout());
      h.app().accessibility().settings.color_scheme = scheme;
      h.run_frames(2);
      {
        auto g = h.app().graph()->read();
        h.app().topology_renderer().select_node(g->nodes().front().info.id.str());
      }
      h.run_frames(3);
      const harness::PixelCapture px = h.render_pixels();
      const desktop::Color32 ink = desktop::ColorPalette::from_scheme(scheme).text;
      int checked = 0;
      for (const auto& line : h.journal().entries()) {
        const json e = json::parse(line);
        // Texts only: a coloured dot is a swatch, not something to read.
        const std::string said = e.contains("text") && e["text"].is_string() ? e["text"].get<std::string>() : "";
        if (e["kind"] != "label" || !e.contains("rect") ||
            std::none_of(said.begin(), said.end(), [](unsigned char ch) { return std::isalnum(ch); }))
          continue;
        const json& c = e.contains("drawn") ? e["drawn"] : e.contains("color") ? e["color"] : json{ink.r, ink.g, ink.b};
        const desktop::Color32 text{c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(), c[2].get<std::uint8_t>(), 255};
        const int x0 = std::max(0, static_cast<int>(e["rect"][0].get<float>())), y0 = std::max(0, static_cast<int>(e["rect"][1].get<float>()));
        const int x1 = std::min<int>(px.width, static_cast<int>(e["rect"][2].get<float>())),
                  y1 = std::min<int>(px.height, static_cast<int>(e["rect"][3].get<float>()));
        if (x1 - x0 < 3 || y1 - y0 < 3) continue;
        std::map<std::uint32_t, int> counts;
        bool ink_seen = false;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &px.rgba[(static_cast<std::size_t>(y) * px.width + x) * 4];
            ++counts[p[0] | p[1] << 8 | p[2] << 16];
            ink_seen |= std::abs(p[0] - text.r) + std::abs(p[1] - text.g) + std::abs(p[2] - text.b) < 40;
          }
        if (!ink_seen) continue;  // covered by a window above it, or scrolled out
        const auto bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        const desktop::Color32 under{static_cast<std::uint8_t>(bg & 0xFF), static_cast<std::uint8_t>(bg >> 8 & 0xFF),
                                     static_cast<std::uint8_t>(bg >> 16 & 0xFF), 255};
        ++checked;
        EXPECT_GE(desktop::contrast_ratio(text, under), desktop::kReadableContrast)
            << e["text"] << " " << c << " on " << int(under.r) << "," << int(under.g) << "," << int(under.b);
      }
      EXPECT_GT(checked, 30);
    }
  });
}

}  // namespace
}  // namespace orvane::ui::app
