/*
 * Checks the charts in two ways: helpers that only compute, such as the histogram, bar series and
 * gauge maths, are called directly and compared by value, while drawing functions run in a
 * headless frame whose journal is then searched. Each journal entry is one JSON object for a
 * painted shape or text, and entries stay in paint order, so tests can rely on positions like the
 * first text or the second rect. A new frame replaces the journal, which is why a single window
 * can serve several draws in one test. The last test keeps its window across frames on purpose,
 * since zoom is state that outlives a frame.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/source.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/paint/charts.hpp"

namespace orvane::paint {
namespace {

using desktop::Color32;
using desktop::HeadlessFrames;
using desktop::Ui;
using nlohmann::json;
using types::DataBinding;

// Parses the whole journal on every call and keeps the paint order of the matches. The copies stay
// valid after the next frame has replaced the journal.
std::vector<json> kinds(const desktop::Journal& j, std::string_view kind) {
  std::vector<json> out;
  for (const auto& e : j.entries()) {
    json v = json::parse(e);
    if (v["kind"] == kind) out.push_back(v);
  }
  return out;
}
// The journal writes a colour as an array of red, green, blue and alpha, so building the same
// array lets JSON equality do the comparison.
json col(Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }
std::vector<std::string> texts(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& t : kinds(j, "text")) out.push_back(t["text"]);
  return out;
}
// Matches a whole text entry, not a part of one: "1.0 u" is found only if value and unit were
// drawn as a single text.
bool has_text(const desktop::Journal& j, std::string_view s) {
  for (const auto& t : texts(j))
    if (t == s) return true;
  return false;
}
void frame(HeadlessFrames& h, const std::function<void(Ui&)>& f) {
  h.run([&](Ui& ui) { ui.central_panel(f); });
}

TEST(ChartsTest, HeaderColoursAndChips) {
  // Both sides of each threshold: up to 49 is bad, 50 to 89 is a warning, 90 and up is good. 255,
  // the largest value the type holds, still counts as good.
  const std::pair<int, Color32> health[] = {{49, chart_colors::kBad},      {50, chart_colors::kWarning},
                                            {89, chart_colors::kWarning}, {90, chart_colors::kGood},
                                            {0, chart_colors::kBad},       {255, chart_colors::kGood}};
  for (auto [h, c] : health) EXPECT_EQ(health_color(static_cast<std::uint8_t>(h)), c) << h;

  // The chip is what follows the last dot, or the whole name if there is none. A name ending in a
  // dot leaves an empty chip.
  const std::pair<const char*, const char*> chips[] = {
      {"compute.container.run", "run"}, {"storage", "storage"}, {"ends.", ""}, {"", ""}};
  for (auto [cap, chip] : chips) EXPECT_EQ(capability_chip(cap), chip) << cap;

  NodeDetail d{"alpha\x01", "svc", {"compute.container.run", "storage"}, {}, 49};
  HeadlessFrames h;
  frame(h, [&](Ui& ui) { draw_node_detail(ui, d); });
  auto t = kinds(h.journal(), "text");
  // The checks below index the list directly, so a shorter one must end the test here.
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0]["text"], "alpha\xEF\xBF\xBD");  // peer text: the control character shows U+FFFD
  EXPECT_EQ(t[0]["color"], col(chart_colors::kBad));
  EXPECT_EQ(t[1]["text"], "49%");
  EXPECT_EQ(t[2]["text"], "svc");
  EXPECT_EQ(t[2]["style"], "oblique");
  EXPECT_EQ(t[3]["text"], "run");
  EXPECT_EQ(t[4]["text"], "storage");
  EXPECT_EQ(t[4]["color"], col(chart_colors::kMuted));

  // No chips without capabilities.
  d.capabilities.clear();
  frame(h, [&](Ui& ui) { draw_node_detail(ui, d); });
  // What remains is the name, the health percentage and the type.
  EXPECT_EQ(kinds(h.journal(), "text").size(), 3u);
}

TEST(ChartsTest, SeriesAndBars) {
  // Five x values against three y values: points are paired only as far as the shorter list goes,
  // so the last one is (3, 30).
  const std::vector<double> x{1, 2, 3, 4, 5}, y{10, 20, 30};
  auto pts = timeseries_points(x, y);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[2].x, 3);
  EXPECT_EQ(pts[2].y, 30);

  const std::vector<std::string> cats{"a", "b", "c"};
  const std::vector<double> vals{1, 2, 3};
  // One category for three values: each value still gets its bar, and those without a category are
  // named "?". Each bar is a series of its own, placed at its index, so the third sits at x = 2
  // with height 3.
  auto bars = bar_series("l", std::span(cats).first(1), vals);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].name, "a");
  EXPECT_EQ(bars[1].name, "?");
  EXPECT_EQ(bars[2].name, "?");
  EXPECT_EQ(bars[2].bars[0].x, 2);
  EXPECT_EQ(bars[2].bars[0].y, 3);
  EXPECT_EQ(bars[0].bar_width, 0.7f);
  EXPECT_EQ(bars[0].color, (Color32{42, 122, 175, 204}));
  EXPECT_EQ(bar_series("l", cats, std::span(vals).first(1)).size(), 1u);  // surplus categories ignored
}

TEST(ChartsTest, Histogram) {
  const double nan = std::nan("");
  // No histogram comes back when the range has no usable width: equal values, no values, nothing
  // but NaN, or an infinite end.
  EXPECT_FALSE(histogram(std::vector<double>{7, 7, 7}));
  EXPECT_FALSE(histogram(std::vector<double>{}));
  EXPECT_FALSE(histogram(std::vector<double>{nan, nan}));
  EXPECT_FALSE(histogram(std::vector<double>{0, INFINITY}));

  // The finite values span 0 to 30, so each of the 30 bins is 1 wide. 29.99 falls into bin 29, and
  // the maximum 30, which would land one past the end, is counted there too.
  auto h = histogram(std::vector<double>{0, 30, 29.99, nan, 15});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->min, 0);
  EXPECT_EQ(h->max, 30);
  EXPECT_EQ(h->width, 1);
  EXPECT_EQ(h->counts[0], 1u);  // the NaN is not counted
  EXPECT_EQ(h->counts[15], 1u);
  EXPECT_EQ(h->counts[29], 2u);
  std::size_t total = 0;
  for (auto c : h->counts) total += c;
  EXPECT_EQ(total, 4u);
}

TEST(ChartsTest, Distribution) {
  HeadlessFrames h;
  // Two equal values have no spread, so a message takes the place of the plot and no line is
  // drawn.
  frame(h, [&](Ui& ui) { draw_distribution(ui, "d", std::vector<double>{7, 7}, 7, 0, 0.5); });
  EXPECT_TRUE(has_text(h.journal(), "No spread in distribution"));
  EXPECT_TRUE(kinds(h.journal(), "segment").empty());

  // Scaling multiplies all four channels, alpha included: 155, 89, 182 and 255 times 0.7 round to
  // 109, 62, 127 and 179.
  const Color32 bar = Color32{155, 89, 182, 255}.scaled(0.7f);
  EXPECT_EQ(bar, (Color32{109, 62, 127, 179}));
  // The colour sits under "fill" for rects and under "stroke" for lines. The key is tested first
  // because a const JSON object must not be indexed with a key it lacks.
  auto count_colour = [&](std::string_view kind, Color32 c, const char* key) {
    int n = 0;
    for (const auto& e : kinds(h.journal(), kind)) n += e.contains(key) && e[key] == col(c);
    return n;
  };
  // The comparison line appears only for a positive comparison value.
  for (double cmp : {0.0, -1.0, 0.5}) {
    frame(h, [&](Ui& ui) { draw_distribution(ui, "d", std::vector<double>{0, 10, 20, 30}, 15, 5, cmp); });
    EXPECT_FALSE(has_text(h.journal(), "No spread in distribution"));
    EXPECT_EQ(count_colour("rect", bar, "fill"), 30) << cmp;  // every bin, empty ones zero-height
    // One line in the series colour for the mean, and two muted ones for a standard deviation
    // either side, here at 10 and 20.
    EXPECT_EQ(count_colour("segment", chart_colors::kSeries, "stroke"), 1);
    EXPECT_EQ(count_colour("segment", chart_colors::kMuted, "stroke"), 2);
    EXPECT_EQ(count_colour("segment", chart_colors::kWarning, "stroke"), cmp > 0 ? 1 : 0) << cmp;
    // Each line says what it marks.
    for (const char* name : {"Mean: 15.0000", "+1 SD", "-1 SD"}) EXPECT_TRUE(has_text(h.journal(), name)) << name;
    EXPECT_EQ(has_text(h.journal(), "Value"), cmp > 0) << cmp;
  }
}

TEST(ChartsTest, Gauge) {
  const DataBinding::Range normal{0, 5}, warning{5, 10};
  struct Case {
    double value;
    Color32 status;
  };
  // Range ends are inclusive and the normal range is tried first: 5 belongs to both ranges and
  // counts as good, 10 is still a warning. NaN lies in no range, so it is bad.
  const Case status[] = {{5, chart_colors::kGood}, {6, chart_colors::kWarning}, {11, chart_colors::kBad},
                         {std::nan(""), chart_colors::kBad}, {0, chart_colors::kGood}, {10, chart_colors::kWarning}};
  for (auto c : status) EXPECT_EQ(gauge_status(c.value, normal, warning), c.status) << c.value;

  struct Bar {
    double value, min, max;
    std::optional<float> fill;
    std::size_t rects;  // track, band, value bar
  };
  // The fill is the value's share of the range, held between 0 and 1: 5 of 0 to 10 gives 0.5, -3
  // gives 0 and 20 gives 1. A zero fill draws no value bar, leaving two rects. An empty or NaN
  // range has no fill at all and leaves the track alone.
  const Bar bars[] = {{5, 0, 10, 0.5f, 3}, {-3, 0, 10, 0.0f, 2}, {20, 0, 10, 1.0f, 3},
                      {5, 4, 4, std::nullopt, 1}, {5, 0, std::nan(""), std::nullopt, 1}};
  HeadlessFrames h;
  for (auto b : bars) {
    auto g = gauge_bar(b.value, b.min, b.max, normal);
    EXPECT_EQ(g.value, b.fill) << b.value << " " << b.max;
    frame(h, [&](Ui& ui) { draw_gauge(ui, "cpu", b.value, b.min, b.max, "%", normal, warning); });
    auto rects = kinds(h.journal(), "rect");
    ASSERT_EQ(rects.size(), b.rects) << b.value << " " << b.max;
    EXPECT_EQ(rects[0]["fill"], col(chart_colors::kTrack));
    const json& track = rects[0]["rect"];
    EXPECT_EQ(track[2].get<double>() - track[0].get<double>(), 300);
    EXPECT_EQ(track[3].get<double>() - track[1].get<double>(), 14);
    if (b.rects >= 2) {
      EXPECT_EQ(rects[1]["fill"], col(Color32{9, 41, 23, 51}));
    }
    if (b.rects == 3) {
      const json& v = rects[2]["rect"];
      // The value bar takes its share of the 300-point track, so a fill of 0.5 is 150 points wide.
      EXPECT_NEAR(v[2].get<double>() - v[0].get<double>(), 300 * *b.fill, 0.01);
    }
  }
  frame(h, [&](Ui& ui) { draw_gauge(ui, "cpu", 6, 0, 10, "%", normal, warning); });
  auto t = kinds(h.journal(), "text");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]["text"], "cpu");
  EXPECT_EQ(t[1]["text"], "6.0 %");
  EXPECT_EQ(t[1]["color"], col(chart_colors::kWarning));
  EXPECT_EQ(kinds(h.journal(), "rect")[2]["fill"], col(Color32{193, 157, 12, 204}));
}

TEST(ChartsTest, NodeDetailReadAndDispatch) {
  auto d = read_node_detail_json(R"({"name":"n","veltan_type":"t","capabilities":["a.b"],"health":88,
    "bindings":[{"channel_type":"gauge","id":"1","label":"g","value":1,"min":0,"max":2,"unit":"u",
                 "normal_range":[0,1],"warning_range":[1,2]},
                {"channel_type":"timeseries","id":"2","label":"s","x_label":"x","y_label":"y",
                 "x_values":[1,2],"y_values":[3,4],"unit":""}]})");
  EXPECT_EQ(d.name, "n");
  EXPECT_EQ(d.health, 88);
  ASSERT_EQ(d.bindings.size(), 2u);
  // Health may be left out and then reads as 100.
  EXPECT_EQ(read_node_detail_json(R"({"name":"n"})").health, 100);
  // In turn: health out of range, no name, a trailing comma, an array instead of an object, and a
  // capability that is not a string.
  for (const char* bad : {R"({"name":"n","health":300})", R"({"veltan_type":"t"})", R"({"name":"n","x":1,})",
                          R"([1])", R"({"name":"n","capabilities":[1]})"})
    EXPECT_THROW(read_node_detail_json(bad), core::serial::ReadError) << bad;

  HeadlessFrames h;
  frame(h, [&](Ui& ui) { draw_node_detail(ui, d); });
  EXPECT_TRUE(has_text(h.journal(), "1.0 u"));
  EXPECT_TRUE(has_text(h.journal(), "s"));
  EXPECT_EQ(kinds(h.journal(), "path").size(), 1u);  // the series line
}

TEST(ChartsTest, ChartsSharingALabelKeepTheirOwnZoom) {
  // The two channels are equal in every field, label included, so nothing in their data can tell
  // their zoom states apart.
  DataBinding::TimeSeries s{"", "same", "x", "y", "", {0, 1, 2}, {0, 1, 2}};
  NodeDetail d{"n", "t", {}, {s, s}, 100};
  HeadlessFrames h;
  auto body = [&](Ui& ui) { ui.central_panel([&](Ui& ui) { draw_node_detail(ui, d); }); };
  h.run(body);
  // Returns the backgrounds of all plots in paint order; the first entry is the upper chart.
  auto first_plot_area = [&]() {
    // The plot backgrounds are the rects of the plot widget's default background colour.
    std::vector<json> out;
    for (const auto& r : kinds(h.journal(), "rect"))
      if (r.contains("fill") && r["fill"] == col(Color32{20, 20, 24, 255})) out.push_back(r["rect"]);
    return out;
  };
  auto areas = first_plot_area();
  ASSERT_EQ(areas.size(), 2u);
  desktop::Vec2 c{(areas[0][0].get<float>() + areas[0][2].get<float>()) / 2,
                  (areas[0][1].get<float>() + areas[0][3].get<float>()) / 2};
  auto ticks = [&]() {
    std::vector<std::string> out;
    for (const auto& t : kinds(h.journal(), "text")) out.push_back(t["text"]);
    return out;
  };
  auto before = ticks();
  // The pointer has to rest over the first plot before the wheel turns, as the scroll goes to what
  // lies under it. Running until idle lets each input take full effect before the texts are read.
  h.move_to(c);
  h.run_until_idle(body);
  h.scroll(4);
  h.run_until_idle(body);
  auto after = ticks();
  // The first plot zoomed: its tick labels changed, the second's (after the second title) did not.
  ASSERT_EQ(before.size(), after.size());
  std::size_t second = 0;
  for (std::size_t i = 0, seen = 0; i < before.size(); ++i)
    if (before[i] == "same" && ++seen == 2) second = i;
  ASSERT_GT(second, 0u);
  bool first_changed = false;
  for (std::size_t i = 0; i < second; ++i) first_changed |= before[i] != after[i];
  EXPECT_TRUE(first_changed);
  for (std::size_t i = second; i < before.size(); ++i) EXPECT_EQ(before[i], after[i]) << i;
}

}  // namespace
}  // namespace orvane::paint
