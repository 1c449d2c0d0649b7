/*
 * Checks how a flat list of scene primitives is fitted into a chart box and painted, and that a
 * heatmap reaches the same kind of result through draw_channel. The fitting test reads the
 * computed box alone. The primitive test goes through journal_of, which paints one frame, returns
 * its parsed shapes and leaves the panel colour in last_panel for the contrast checks that follow.
 * Those checks therefore hold only for the latest journal_of call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/charts.hpp"
#include "orvane/paint/scene_chart.hpp"
#include "orvane/paint/scene_painter.hpp"

#include <imgui.h>

namespace orvane::paint {
namespace {

using desktop::HeadlessFrames;
using desktop::Ui;
using nlohmann::json;
using scene::Primitive;

desktop::Color32 last_panel{0, 0, 0, 255};  // the surface under the last journal's shapes

// Paints the primitives in a new headless frame, so nothing carries over between calls. The
// painter's return value goes to painted when that is not null.
std::vector<json> journal_of(const std::vector<Primitive>& prims, const std::optional<std::string>& title,
                             bool* painted = nullptr) {
  std::vector<scene::FlatPrimitiveWithOpacity> items;
  // Each item points into prims, which must stay unchanged until the frame has run. The transform
  // is the identity and the opacity full, so the fit alone decides positions.
  for (const auto& p : prims) items.push_back({scene::Transform2D{}, &p, nullptr, 1.0f});
  HeadlessFrames h;
  h.run([&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      // If the ui reports no surface, the colour of an earlier call stays, or black at first.
      last_panel = ui.surface().value_or(last_panel);
      bool ok = paint_flat_scene(ui, items, title);
      if (painted) *painted = ok;
    });
  });
  std::vector<json> out;
  for (const auto& e : h.journal().entries()) out.push_back(json::parse(e));
  return out;
}

// The result points at p, so pass a named primitive that outlives it; a temporary would leave the
// pointer dangling.
scene::FlatPrimitiveWithOpacity flat(const Primitive& p) { return {scene::Transform2D{}, &p, nullptr, 1.0f}; }

TEST(SceneChartTest, BoxFitting) {
  const Primitive a = Primitive::Point{5, 5, 1, {}, {}, {}}, b = Primitive::Point{5, 5, 2, {}, {}, {}};
  std::vector items{flat(a), flat(b)};
  // Both points share one position, so the empty extent counts as 1. Their radii play no part, or
  // the scale would be smaller than 400.
  auto same = fit_scene_box(items, 600);
  EXPECT_EQ(same.size.x, 500);
  EXPECT_EQ(same.size.y, 400);  // 500 × 1 clamped
  EXPECT_EQ(same.scale, 400);

  const Primitive c = Primitive::Point{0, 0, 1, {}, {}, {}}, d = Primitive::Point{1000, 10, 1, {}, {}, {}},
                  n = Primitive::Point{NAN, NAN, 1, {}, {}, {}};
  items = {flat(c), flat(d), flat(n)};
  // 1000 units across 500 pixels give the scale 0.5. The height would be 10 × 0.5 = 5 and is
  // raised to 60, while the NaN point leaves the extent alone.
  auto wide = fit_scene_box(items, 600);
  EXPECT_EQ(wide.size.x, 500);
  EXPECT_EQ(wide.size.y, 60);
  EXPECT_EQ(wide.scale, 0.5);
  EXPECT_EQ(fit_scene_box(items, 200).size.x, 200);
}

TEST(SceneChartTest, Primitives) {
  bool painted = true;
  EXPECT_TRUE(journal_of({}, std::string("title"), &painted).empty());
  // An empty list paints nothing, not even the title, and reports false.
  EXPECT_FALSE(painted);

  const scene::StrokeStyle stroke{{1, 0, 0, 1}, 2.0f};
  const Primitive lone_line = Primitive::Line{{{0, 0}}, stroke, false, {}},
                  short_poly = Primitive::Polygon{{{0, 0}, {1, 1}}, {}, {}, scene::FillRule::NonZero, {}};
  auto j = journal_of({lone_line, short_poly}, std::nullopt, &painted);
  // True means that there were items to paint, not that a shape came out: a line of one point and
  // a polygon of two draw nothing.
  EXPECT_TRUE(painted);
  EXPECT_TRUE(j.empty());

  const Primitive two = Primitive::Line{{{0, 0}, {10, 10}}, stroke, true, {}};
  j = journal_of({two}, std::string("T"));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["text"], "T");
  EXPECT_EQ(j[0]["color"], json::array({220, 220, 220, 255}));
  EXPECT_EQ(j[1]["kind"], "path");
  // The line asks to be closed, but two points enclose nothing, so it is painted open.
  EXPECT_EQ(j[1]["closed"], false);
  EXPECT_EQ(j[1]["stroke"], json::array({255, 0, 0, 255}));

  Primitive::Arc arc;
  arc.cx = 0, arc.cy = 0, arc.radius = 10, arc.start_angle = 0, arc.end_angle = std::numbers::pi / 2;
  arc.fill = scene::Color{0, 0, 1, 1};
  Primitive::Texture tex;
  tex.x = 0, tex.y = 0, tex.width = 10, tex.height = 10;
  Primitive::Text text;
  text.x = 10, text.y = 10, text.content = "br", text.anchor = scene::AnchorPoint::BottomRight;
  j = journal_of({Primitive(arc), Primitive(tex), Primitive(text)}, std::nullopt);
  // Three primitives make four entries, because the texture is painted as a filled rectangle and
  // then its outline.
  ASSERT_EQ(j.size(), 4u);
  // Anchors (0,0) and (10,10): k = 50, the height 500 clamps to 400, so the scale is 40.
  ASSERT_EQ(j[0]["kind"], "polygon");
  const json& pts = j[0]["points"];
  // The centre comes first, followed by 33 points along the arc, so pts[0] is where the scene's
  // (0, 0) lands and serves as origin for the checks below.
  ASSERT_EQ(pts.size(), 34u);
  double ox = pts[0][0], oy = pts[0][1];
  EXPECT_NEAR(pts[1][0].get<double>() - ox, 10 * 40.0, 0.01);  // (cx + radius, cy)
  EXPECT_NEAR(pts[1][1].get<double>() - oy, 0, 0.01);
  EXPECT_EQ(j[1]["fill"], json::array({180, 180, 180, 255}));
  EXPECT_EQ(j[2]["stroke"], json::array({160, 160, 160, 255}));
  EXPECT_EQ(j[2]["width"], 1.0);
  EXPECT_NEAR(j[3]["rect"][2].get<double>(), ox + 400, 0.01);  // bottom-right corner on the mapped point
  EXPECT_NEAR(j[3]["rect"][3].get<double>(), oy + 400, 0.01);
  // Its black text, drawn for a white page, reads on the dark panel; a named data line keeps its grey.
  EXPECT_GE(contrast_ratio({j[3]["color"][0], j[3]["color"][1], j[3]["color"][2], 255}, last_panel), 4.5) << j[3];
  const scene::StrokeStyle dark{{0.05f, 0.05f, 0.05f, 1}, 1.0f};
  // Both lines have the same dark stroke and differ in the data id, which alone keeps the second
  // from being recoloured. Its 0.05 × 255 = 12.75 is cut to 12.
  j = journal_of({Primitive::Line{{{0, 0}, {10, 0}}, dark, false, {}}, Primitive::Line{{{0, 5}, {10, 10}}, dark, false, "series"}},
                 std::nullopt);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_GE(contrast_ratio({j[0]["stroke"][0], j[0]["stroke"][1], j[0]["stroke"][2], 255}, last_panel), 4.5) << j[0];
  EXPECT_EQ(j[1]["stroke"], json::array({12, 12, 12, 255}));
}

TEST(SceneChartTest, DispatchPaintsCompiledChannels) {
  types::DataBinding::Heatmap hm;
  hm.label = "h";
  hm.x_labels = {"a", "b"};
  hm.y_labels = {"r"};
  hm.values = {1, 2};
  HeadlessFrames h;
  desktop::Color32 page;
  h.run([&](Ui& ui) {
    page = style_color(ImGuiCol_WindowBg);
    ui.central_panel([&](Ui& ui) { draw_channel(ui, hm, std::nullopt); });
  });
  EXPECT_FALSE(h.journal().entries().empty());
  // This text would mean that the compiled scene had nothing to paint.
  for (const auto& e : h.journal().entries()) EXPECT_EQ(e.find("(empty heatmap scene)"), std::string::npos);
  // Its names, ticks and axes read on the panel, not in the black of a white page.
  std::size_t names = 0;
  for (const auto& e : h.journal().entries()) {
    const json j = json::parse(e);
    // Only texts and segments are held to the contrast rule; other kinds, such as filled shapes,
    // are skipped.
    const char* key = j["kind"] == "text" ? "color" : j["kind"] == "segment" ? "stroke" : nullptr;
    if (!key) continue;
    names += j["kind"] == "text" && (j["text"] == "a" || j["text"] == "b" || j["text"] == "r");
    EXPECT_GE(contrast_ratio({j[key][0], j[key][1], j[key][2], 255}, page), 4.5) << j.dump();
  }
  // Proves that the loop met each of the three labels once, so the contrast checks did not pass by
  // skipping them.
  EXPECT_EQ(names, 3u);
}

}  // namespace
}  // namespace orvane::paint
