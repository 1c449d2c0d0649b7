/*
 * Checks the graph metrics plotter both through its plain state and through what it paints in a
 * frame without a window. The first test feeds it counts and reads back history, status and
 * metadata. The second draws one plotter with no, one and then two snapshots, and parses the
 * journal after each draw for texts and paths. Order matters there: the layout checks at the end
 * read the journal left by the two-snapshot draw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/graph_metrics_plotter.hpp"
#include "orvane/paint/scene_painter.hpp"

namespace orvane::paint {
namespace {

using desktop::ToolCapability;
using nlohmann::json;

TEST(GraphMetricsPlotterTest, HistoryStatusAndMetadata) {
  GraphMetricsPlotter p;
  EXPECT_EQ(p.status_message(), "No data");
  EXPECT_FALSE(p.visible);
  // One push more than the history keeps: the pair (1, 2) falls off the front, so 100 remain and
  // the oldest is (2, 4).
  for (std::uint64_t i = 1; i <= 101; ++i) p.add_snapshot(i, 2 * i);
  ASSERT_EQ(p.snapshots().size(), 100u);
  EXPECT_EQ(p.snapshots().front(), (std::pair<std::uint64_t, std::uint64_t>{2, 4}));
  // Fewer nodes than the 101 just before it, so the status must come from the latest snapshot and
  // not from a peak.
  p.add_snapshot(12, 30);
  EXPECT_EQ(p.status_message(), "N:12 E:30");

  const auto& m = p.metadata();
  // Addresses are compared, so two plotters must hand out the same object and not merely equal
  // copies.
  EXPECT_EQ(&m, &GraphMetricsPlotter{}.metadata());
  EXPECT_EQ(m.name, "Graph Metrics");
  EXPECT_EQ(m.icon, "📈");
  EXPECT_EQ(m.documentation_url, std::nullopt);
  EXPECT_EQ(desktop::debug_text(m.capabilities), R"([Visual, Custom("Plotting"), Custom("Metrics")])");
  EXPECT_EQ(ToolCapability::make_custom("Metrics"), ToolCapability::make_custom("Metrics"));
  EXPECT_NE(ToolCapability::make_custom("Metrics"), ToolCapability::make_custom("metrics"));
  EXPECT_NE(ToolCapability::of(ToolCapability::Kind::Visual), ToolCapability::of(ToolCapability::Kind::Export));
}

TEST(GraphMetricsPlotterTest, PanelShowsChartsFromTwoSnapshots) {
  static desktop::HeadlessFrames h({800, 700});
  auto texts_and_paths = [&](GraphMetricsPlotter& p) {
    std::vector<std::string> texts;
    int paths = 0;
    h.run([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& in) { p.render_panel(in); }); });
    for (const auto& e : h.journal().entries()) {
      const json j = json::parse(e);
      if (j.contains("text")) texts.push_back(j["text"]);
      if (j["kind"] == "path") ++paths;
    }
    return std::pair{texts, paths};
  };
  auto has = [](const std::vector<std::string>& v, const char* t) { return std::find(v.begin(), v.end(), t) != v.end(); };

  GraphMetricsPlotter p;
  auto [empty_texts, empty_paths] = texts_and_paths(p);
  // Labels are drawn by the toolkit itself; the journal holds the painted counts row and charts.
  EXPECT_FALSE(has(empty_texts, "Nodes:"));
  EXPECT_EQ(empty_paths, 0);

  p.add_snapshot(3, 6);
  auto [one_texts, one_paths] = texts_and_paths(p);
  for (const char* t : {"Nodes:", "3", "Edges:", "6", "Samples:", "1"})
    EXPECT_TRUE(has(one_texts, t)) << t;
  EXPECT_EQ(one_paths, 0);

  p.add_snapshot(4, 8);
  auto [two_texts, two_paths] = texts_and_paths(p);
  EXPECT_TRUE(has(two_texts, "2"));
  EXPECT_GE(two_paths, 2);  // one line per chart, beside the axes
  EXPECT_EQ(h.repaint_after(), 0.0);

  // Each chart is whole: every text of the first (its title is its scene's last) lies above every
  // text of the second, and every text reads on the plotter's dark frame.
  float first_bottom = 0, second_top = 1e9f;
  bool first_done = false;
  std::size_t second_texts = 0;
  for (const auto& e : h.journal().entries()) {
    const json j = json::parse(e);
    if (j["kind"] != "text") continue;
    // Alpha is set to 255, so a text's own transparency plays no part in the contrast check.
    const desktop::Color32 c{j["color"][0], j["color"][1], j["color"][2], 255};
    EXPECT_GE(contrast_ratio(c, {30, 30, 35, 255}), 4.5) << j.dump();
    if (!first_done) {
      // A rect is left, top, right, bottom. The title's own bottom edge still counts here, because
      // the flag flips only after the maximum is taken.
      first_bottom = std::max(first_bottom, j["rect"][3].get<float>());
      first_done = j["text"] == "Node Count Over Time";
    } else {
      second_top = std::min(second_top, j["rect"][1].get<float>());
      ++second_texts;
    }
  }
  EXPECT_TRUE(first_done);
  // Without this the next check could pass with no second chart at all, as second_top would still
  // be 1e9.
  EXPECT_GT(second_texts, 3u);
  EXPECT_LT(first_bottom, second_top);
}

}  // namespace
}  // namespace orvane::paint
