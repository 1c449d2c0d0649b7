/*
 * Checks the scatter charts from their helpers up to the painted frame. The first three tests call
 * the palette lookup, the colour blend, the hover text and the depth grouping directly with small
 * inputs. The last sends whole bindings through draw_channel and reads texts and circles back from
 * the journal, where the palette and depth results show up as fills and radii.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/charts.hpp"
#include "orvane/paint/scatter_charts.hpp"

namespace orvane::paint {
namespace {

using desktop::Color32;
using desktop::HeadlessFrames;
using desktop::Ui;
using nlohmann::json;
namespace dt = domain_theme;

// Keeps the journal's painting order, so index 0 is the first shape of that kind painted. The
// results are parsed copies, so they stay valid when a later frame renews the journal.
std::vector<json> entries(const desktop::Journal& j, std::string_view kind) {
  std::vector<json> out;
  for (const auto& e : j.entries())
    if (json v = json::parse(e); v["kind"] == kind) out.push_back(v);
  return out;
}

TEST(ScatterChartsTest, PaletteForDomain) {
  // Themes are compared by address because HEALTH and DEFAULT hold equal colours, so a comparison
  // by value could not tell a match from the fallback. Case is ignored but spaces are not trimmed:
  // " health" falls back to DEFAULT, as does the invalid UTF-8 byte.
  const std::pair<const char*, const DomainTheme*> cases[] = {
      {"Clinical", &dt::HEALTH},     {"ML", &dt::NERITH},          {"chemistry", &dt::ECOLOGY},
      {"astronomy", &dt::DEFAULT},   {" health", &dt::DEFAULT},    {"", &dt::DEFAULT},
      {"PLASMA", &dt::PHYSICS},      {"Hydrology", &dt::ATMOSPHERIC}, {"calibration", &dt::MEASUREMENT},
      {"\xE2\x84\xAA" "nuclear", &dt::DEFAULT},  // the Kelvin sign lower-cases to k: "knuclear"
      {"cl\xC4\xB0nical", &dt::DEFAULT},         // dotted capital I lower-cases to i and a combining dot
      {"\xFF", &dt::DEFAULT}};
  for (auto [text, theme] : cases) EXPECT_EQ(&dt::palette_for_domain(text), theme) << text;
  EXPECT_EQ(dt::HEALTH, dt::DEFAULT);
  EXPECT_EQ(dt::PHYSICS[5], (Color32{0, 188, 212, 255}));
}

TEST(ScatterChartsTest, LerpHsv) {
  // Hue takes the shorter way round: red at 0° and blue at 240° meet at 300°, which is magenta,
  // not at green. A t of 2 acts as 1, and half of 255 is cut to 127.
  const struct {
    Rgb a, b;
    float t;
    Rgb want;
  } cases[] = {{{255, 0, 0}, {0, 0, 255}, 0.5f, {255, 0, 255}},
               {{255, 0, 0}, {0, 0, 255}, 0.0f, {255, 0, 0}},
               {{255, 0, 0}, {0, 0, 255}, 2.0f, {0, 0, 255}},
               {{0, 0, 0}, {255, 255, 255}, 0.5f, {127, 127, 127}},
               {{0, 255, 0}, {0, 255, 0}, 0.3f, {0, 255, 0}}};
  for (const auto& c : cases) EXPECT_EQ(lerp_hsv(c.a, c.b, c.t), c.want) << c.t;
}

TEST(ScatterChartsTest, HoverAndDepth) {
  const std::vector<double> x{0, 2, 1}, y{0, 0, 5}, z{1, 2, 3};
  const std::vector<std::string> labels{"a", "b", "c"};
  // Equal distances: the first point wins; the shown position is the pointer's.
  EXPECT_EQ(scatter_hover_text(x, y, std::nullopt, labels, 1, 0), "a\nx: 1.00  y: 0.00");
  // The third point is nearest, one unit away. Unlike x and y, which are the pointer's, z is the
  // point's own value.
  EXPECT_EQ(scatter_hover_text(x, y, z, labels, 1, 4), "c\nx: 1.00  y: 4.00  z: 3.00");
  EXPECT_EQ(scatter_hover_text(x, y, std::nullopt, std::span(labels).first(2), 1, 4), "x: 1.00  y: 4.00");
  // A point with a NaN coordinate is never the nearest, so b wins although it lies 3 units away.
  const std::vector<double> xn{NAN, 3};
  EXPECT_EQ(scatter_hover_text(xn, std::vector<double>{0, 0}, std::nullopt, labels, 0, 0), "b\nx: 0.00  y: 0.00");

  auto flat = depth_buckets(x, y, std::vector<double>{4, 4, 4});
  EXPECT_EQ(flat.points[0].size(), 3u);
  // The smallest and largest depth land in the first and last of the buckets, so the maximum must
  // not run on to index 8.
  auto two = depth_buckets(std::vector<double>{0, 1}, std::vector<double>{0, 1}, std::vector<double>{0, 1});
  EXPECT_EQ(two.points[0].size(), 1u);
  EXPECT_EQ(two.points[7].size(), 1u);
  // The point without a depth is dropped, and the NaN does not spread into zmax.
  auto with_nan = depth_buckets(x, y, std::vector<double>{0, NAN, 1});
  std::size_t kept = 0;
  for (const auto& b : with_nan.points) kept += b.size();
  EXPECT_EQ(kept, 2u);
  EXPECT_EQ(with_nan.zmax, 1);
}

TEST(ScatterChartsTest, Painting) {
  using types::DataBinding;
  HeadlessFrames h;
  auto run = [&](const DataBinding& b, std::optional<std::string_view> domain) {
    h.run([&](Ui& ui) { ui.central_panel([&](Ui& ui) { draw_channel(ui, b, domain); }); });
  };
  run(DataBinding::Scatter{"", "s", {1, 2, 3}, {1, 2}, {}, "x", "y", "u"}, std::nullopt);
  auto t = entries(h.journal(), "text");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]["text"], "(invalid scatter data)");
  EXPECT_EQ(t[0]["color"], json::array({255, 183, 77, 255}));

  // Two labels for three points do not make the data invalid, unlike the x and y lengths that
  // differ above.
  run(DataBinding::Scatter{"", "s", {1, 2, 3}, {1, 2, 3}, {"a", "b"}, "x", "y", "u"}, "physics");
  t = entries(h.journal(), "text");
  EXPECT_EQ(t[0]["text"], "s (u) \u2014 3 points");
  auto circles = entries(h.journal(), "circle");
  ASSERT_EQ(circles.size(), 3u);
  // This is the PHYSICS[5] colour pinned in the palette test, so the domain reached the painter.
  EXPECT_EQ(circles[0]["fill"], json::array({0, 188, 212, 255}));
  EXPECT_EQ(circles[0]["radius"], 3.0);

  run(DataBinding::Scatter3D{"", "d", {0, 1}, {0, 1}, {0, 1}, {}, "", "", "", "m"}, std::nullopt);
  t = entries(h.journal(), "text");
  EXPECT_EQ(t[0]["text"], "d (m) \u2014 2 points \u00b7 z \u2208 [0.00, 1.00]");
  EXPECT_EQ(t.back()["text"], "(z encoded as color & size; hover for labels)");
  circles = entries(h.journal(), "circle");
  ASSERT_EQ(circles.size(), 2u);
  // The radii fit 2 + 2t with t at the middle of a bucket: 0.5/8 gives 2.125 and 7.5/8 gives
  // 3.875. The factor below fits 1 - 0.7t at the second, and it scales alpha as well: 255 ×
  // 0.34375 rounds to 88.
  EXPECT_EQ(circles[0]["radius"], 2.125);
  EXPECT_EQ(circles[1]["radius"], 3.875);
  EXPECT_EQ(circles[1]["fill"], json::array({18, 52, 75, 88}));  // colour factor 0.34375
}

}  // namespace
}  // namespace orvane::paint
