/*
 * Checks how trust levels held in veltan properties are tallied, turned into display rows and
 * drawn by TrustDashboard. The first tests call the two pure steps directly: tally_veltans counts,
 * and prepare_trust_display sorts, computes percentages and averages. The later ones feed a
 * dashboard through update_from_veltans and read the labels its full and compact views leave in
 * the journal. Time is passed in where the age line matters, so no test has to wait.
 */
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/ui/dashboards/trust_dashboard.hpp"

namespace orvane::ui::dashboards {
namespace {

using core::PropertyValue;
using desktop::HeadlessFrames;
using namespace orvane::ui::journal_testing;
using Clock = TrustDashboard::Clock;

// Makes one veltan per outer entry, with the inner pairs as its properties; a key given twice
// keeps the later value. An empty inner list still yields a veltan, which counts in the total.
std::vector<core::VeltanInfo> veltans(std::vector<std::vector<std::pair<std::string, PropertyValue>>> props) {
  std::vector<core::VeltanInfo> out;
  for (auto& p : props) {
    core::VeltanInfo v;
    for (auto& [k, val] : p) v.properties.insert_or_assign(k, val);
    out.push_back(std::move(v));
  }
  return out;
}

// A display row reduced to what the tests compare. The percentage is rounded to a whole number, so
// 66.67 can be written as 67 and compared exactly.
struct Row {
  std::string label;
  std::size_t count;
  int percent;
  bool operator==(const Row&) const = default;
};
std::vector<Row> rows_of(const TrustDisplayState& d) {
  std::vector<Row> out;
  for (const auto& r : d.rows) out.push_back({r.label, r.count, static_cast<int>(std::nearbyint(r.percentage))});
  return out;
}

TEST(TrustDashboardTest, TalliesLevelsTruncatedLikeTheAdaptersAndSortsTiesByLabel) {
  // Rows cut a level towards zero, while the average uses the uncut numbers and is then rounded.
  // For 2.9 and -0.5 the rows are 2 and 0, and the average 1.2 rounds to 1, "Limited". Texts join
  // the row of the same label but have no part in the average; a bool or an empty value counts as
  // "Unknown". Rows go by count first, then by label.
  struct Case {
    const char* name;
    std::vector<PropertyValue> levels;
    std::vector<Row> rows;
    std::optional<std::string_view> average_label;
  } cases[] = {
      {"3,3,1", {3.0, 3.0, 1.0}, {{"Full (3)", 2, 67}, {"Limited (1)", 1, 33}}, "Elevated"},
      {"2.5 truncates", {2.5}, {{"Elevated (2)", 1, 100}}, "Full"},  // the average of 2.5 rounds
      {"2.9 and -0.5", {2.9, -0.5}, {{"Elevated (2)", 1, 50}, {"None (0)", 1, 50}}, "Limited"},
      {"ties by label", {1.0, 3.0, 2.0}, {{"Elevated (2)", 1, 33}, {"Full (3)", 1, 33}, {"Limited (1)", 1, 33}}, "Elevated"},
      {"text and number", {"Elevated (2)", 2.0}, {{"Elevated (2)", 2, 100}}, "Elevated"},
      {"text only", {"Full"}, {{"Full", 1, 100}}, std::nullopt},
      {"kinds", {true, PropertyValue(), 7.0}, {{"Unknown", 2, 67}, {"Unknown (7)", 1, 33}}, "Unknown"},
      {"3.5 rounds to 4", {3.5}, {{"Full (3)", 1, 100}}, "Unknown"},
  };
  for (auto& c : cases) {
    std::vector<std::vector<std::pair<std::string, PropertyValue>>> props;
    for (auto& l : c.levels) props.push_back({{"trust_level", l}});
    auto d = prepare_trust_display(tally_veltans(veltans(props)), 0);
    EXPECT_EQ(rows_of(d), c.rows) << c.name;
    // Must stop the case on a mismatch, because the expected label is dereferenced below whenever
    // there is an average.
    ASSERT_EQ(d.average.has_value(), c.average_label.has_value()) << c.name;
    if (d.average) {
      EXPECT_EQ(d.average->label, *c.average_label) << c.name;
    }
  }
  EXPECT_EQ(trust_level_style("Unknown (7)").emoji, "⚫");
  EXPECT_EQ(trust_level_style("None (0)").color, desktop::Color32::rgb(158, 158, 158));
  EXPECT_EQ(trust_level_number_to_label(-4), "Unknown (-4)");
}

TEST(TrustDashboardTest, FamiliesCountTextIdsOnlyAndMissingLevelsLowerThePercentages) {
  // The numeric id is not counted, which leaves three veltans with a family and two distinct ones.
  // Just one of the four has a level, and its share is taken of all four: 25%, not 100%.
  auto t = tally_veltans(veltans({{{"family_id", "a"}, {"trust_level", 3.0}},
                                  {{"family_id", "a"}},
                                  {{"family_id", "b"}},
                                  {{"family_id", 5.0}}}));
  EXPECT_EQ(t.total_veltans, 4u);
  EXPECT_EQ(t.veltans_with_family, 3u);
  EXPECT_EQ(t.unique_families, 2u);
  EXPECT_EQ(rows_of(prepare_trust_display(t, 0)), (std::vector<Row>{{"Full (3)", 1, 25}}));
}

TEST(TrustDashboardTest, FullViewShowsRowsAverageAndAsksForTheSound) {
  auto t0 = Clock::now();
  TrustDashboard dash(t0);
  auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  std::vector<TrustIntent> intents;
  auto now = t0;
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      // Intents are gathered over all frames, as a click may take several; the check for exactly
      // one below also rules out repeats.
      auto got = dash.render(ui, palette, 1.0f, now);
      intents.insert(intents.end(), got.begin(), got.end());
    });
  };
  HeadlessFrames f({500, 900});
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()),
            (std::vector<std::string>{"🔐 Trust Dashboard", "Network Trust Distribution", "No veltans discovered yet"}));

  dash.update_from_veltans(veltans({{{"trust_level", 3.0}}, {{"trust_level", 3.0}}, {{"trust_level", 1.0}}}), t0);
  now = t0 + std::chrono::seconds(12);
  f.run(body);
  auto texts = label_texts(f.journal());
  // Gives the label's position in drawing order, or texts.size() when it is absent, which is why
  // the presence checks below compare with that size.
  auto at = [&](std::string_view s) { return std::find(texts.begin(), texts.end(), s) - texts.begin(); };
  EXPECT_LT(at("Full (3)"), at("2 (67%)"));
  EXPECT_LT(at("2 (67%)"), at("Limited (1)"));
  EXPECT_LT(at("Limited (1)"), at("1 (33%)"));
  // The average is 7 / 3 = 2.33, which rounds to level 2 and so gets the label "Elevated" and its
  // colour.
  EXPECT_NE(at("2.33"), static_cast<long>(texts.size()));
  EXPECT_NE(at("(Elevated)"), static_cast<long>(texts.size()));
  EXPECT_EQ(find_label(f.journal(), "2.33")["color"], nlohmann::json::array({255, 152, 0, 255}));
  EXPECT_EQ(texts.back(), "Updated 12 seconds ago");
  // The line is kept current in an idle window: the next frame is asked for when it reads 13.
  now += std::chrono::milliseconds(250);
  f.run(body);
  ASSERT_TRUE(f.repaint_after());
  // The age is now 12.25 s, so the text changes in 0.75 s.
  EXPECT_NEAR(*f.repaint_after(), 0.75, 0.01);

  ASSERT_TRUE(click_widget(f, body, "button", "🔊 Hear Trust Level"));
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0].sound, "notification");
}

TEST(TrustDashboardTest, CompactViewScalesItsTextAndKeepsTheLastDisplay) {
  TrustDashboard dash;
  auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Light);
  HeadlessFrames f({500, 300});
  auto body = [&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { dash.render_compact(ui, palette, 1.6f); }); };
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"🔐", "N/A"}));
  // The scale of 1.6 applies to a base size of 12, giving 19.2.
  EXPECT_FLOAT_EQ(find_label(f.journal(), "N/A")["size"].get<float>(), 19.2f);
  dash.update_from_veltans(veltans({{{"trust_level", 2.0}, {"family_id", "x"}}, {{"trust_level", 1.0}}}));
  f.run(body);
  // The average (2 + 1) / 2 is 1.5, shown unrounded; its mark follows the rounded level 2.
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"🔐", "🟠", "1.5", "(1/2)"}));
}

}  // namespace
}  // namespace orvane::ui::dashboards
