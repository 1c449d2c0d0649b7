/*
 * Tests how channel bindings turn into rows, a grammar and a drawn scene. One table pins the rows
 * of several kinds as JSON text, so field names, number forms and the fallbacks for missing data
 * all count. Another test compares two roads to the same scene, straight from the values and by
 * way of rows. The rest cover histogram bins, threshold statuses and the cap on rows.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/limits.hpp"
#include "row_view.hpp"
#include "value_text.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;
using types::DataBinding;

std::string rows_text(const Rows& rows) {
  std::string out;
  for (const json& r : rows) out += compact_text(r) + "\n";
  return out;
}

TEST(BindingCompile, RowsPerKind) {
  // Six cells but four values: cell (x, y) takes number y * 3 + x, so 4 lands on a:q, and the two
  // cells past the end read 0.0.
  DataBinding::Heatmap heat{"h", "Heat", {"a", "b", "c"}, {"p", "q"}, {1, 2, 3, 4}, "u"};
  // Three points with two labels: the third has none to use and is named by its index, pt-2.
  DataBinding::Scatter scatter{"s", "S", {1, 2, 3}, {4, 5, 6}, {"a", ""}, "", "", ""};
  DataBinding::Scatter3D s3{"s3", "S3", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {"a", ""}, "", "", "", ""};
  // The reading lies above the maximum, and y keeps the unclamped share (150 - 0) / (100 - 0) =
  // 1.5.
  DataBinding::Gauge gauge{"g", "CPU", 150, 0, 100, "%", {}, {}};
  // Half of the four cells are revealed, so the first two get value 1 and the others 0. The dim
  // 0.15 is a float widened to double, hence its long digits below.
  DataBinding::ColorGrid grid{"c", "C", 2, 2, {}, 0.5};
  DataBinding::FieldMap field{"f", "F", {0.5}, {2}, {}, ""};
  DataBinding::GenomeTrack genome{"gt", "G", 1000, {"t1", "t2"}, {}, ""};
  // The first segment runs from 100 to 250: x is the midpoint 175, value the length 150, y the
  // index of t2. The second has no end and yields no row. The third names an unlisted track, so y
  // is 0, and its name is not a string, so the track name t9 serves as id and label.
  genome.segments = {types::JsonValue(json{{"track", "t2"}, {"start", 100}, {"end", 250}, {"label", "L"}}),
                     types::JsonValue(json{{"track", "t9"}, {"start", 1}}),
                     types::JsonValue(json{{"track", "t9"}, {"start", 1}, {"end", 3}, {"name", 5}})};
  DataBinding::CircularMap circ{"cm", "M", 1, {"r0"}, {}, ""};
  // Angles become a midpoint and a span, here 45 and 90, then 15 and 10. Ring -1 comes out as y 0,
  // and the nameless arc is called feature.
  circ.arcs = {types::JsonValue(json{{"ring", 2}, {"start_angle", 0}, {"end_angle", 90}, {"name", "n"}}),
               types::JsonValue(json{{"ring", -1}, {"start_angle", 10}, {"end_angle", 20}})};
  struct Case {
    DataBinding binding;
    const char* rows;
  };
  // The literals are split after the dash bytes because a hex escape would otherwise swallow the
  // digits that follow it.
  const std::vector<Case> cases = {
      {heat,
       "{\"data_id\":\"a:p\",\"value\":1.0,\"x\":0,\"x_label\":\"a\",\"y\":0,\"y_label\":\"p\"}\n"
       "{\"data_id\":\"b:p\",\"value\":2.0,\"x\":1,\"x_label\":\"b\",\"y\":0,\"y_label\":\"p\"}\n"
       "{\"data_id\":\"c:p\",\"value\":3.0,\"x\":2,\"x_label\":\"c\",\"y\":0,\"y_label\":\"p\"}\n"
       "{\"data_id\":\"a:q\",\"value\":4.0,\"x\":0,\"x_label\":\"a\",\"y\":1,\"y_label\":\"q\"}\n"
       "{\"data_id\":\"b:q\",\"value\":0.0,\"x\":1,\"x_label\":\"b\",\"y\":1,\"y_label\":\"q\"}\n"
       "{\"data_id\":\"c:q\",\"value\":0.0,\"x\":2,\"x_label\":\"c\",\"y\":1,\"y_label\":\"q\"}\n"},
      {scatter,
       "{\"data_id\":\"a\",\"x\":1.0,\"y\":4.0}\n{\"data_id\":\"\",\"x\":2.0,\"y\":5.0}\n"
       "{\"data_id\":\"pt-2\",\"x\":3.0,\"y\":6.0}\n"},
      {s3,
       "{\"data_id\":\"a\",\"label\":\"a\",\"x\":1.0,\"y\":1.0,\"z\":1.0}\n"
       "{\"data_id\":\"pt-1\",\"label\":\"\",\"x\":2.0,\"y\":2.0,\"z\":2.0}\n"
       "{\"data_id\":\"pt-2\",\"label\":\"\",\"x\":3.0,\"y\":3.0,\"z\":3.0}\n"},
      {gauge, "{\"data_id\":\"g\",\"label\":\"CPU\",\"unit\":\"%\",\"value\":150.0,\"x\":0,\"y\":1.5}\n"},
      {grid,
       "{\"a\":1.0,\"b\":0.5,\"data_id\":\"0:0\",\"g\":0.5,\"r\":0.5,\"value\":1.0,\"x\":0,\"y\":0}\n"
       "{\"a\":1.0,\"b\":0.5,\"data_id\":\"1:0\",\"g\":0.5,\"r\":0.5,\"value\":1.0,\"x\":1,\"y\":0}\n"
       "{\"a\":1.0,\"b\":0.15000000596046448,\"data_id\":\"0:1\",\"g\":0.15000000596046448,\"r\":0.15000000596046448,\"value\":0.0,\"x\":0,\"y\":1}\n"
       "{\"a\":1.0,\"b\":0.15000000596046448,\"data_id\":\"1:1\",\"g\":0.15000000596046448,\"r\":0.15000000596046448,\"value\":0.0,\"x\":1,\"y\":1}\n"},
      {field, "{\"data_id\":\"(0.5,2)\",\"value\":0.0,\"x\":0.5,\"y\":2.0}\n"},
      {genome,
       "{\"data_id\":\"L\",\"label\":\"L\",\"value\":150.0,\"x\":175.0,\"x_label\":\"100\xE2\x80\x93" "250\",\"y\":1,\"y_label\":\"t2\"}\n"
       "{\"data_id\":\"t9\",\"label\":\"t9\",\"value\":2.0,\"x\":2.0,\"x_label\":\"1\xE2\x80\x93" "3\",\"y\":0,\"y_label\":\"t9\"}\n"},
      {circ,
       "{\"category\":\"\",\"data_id\":\"n\",\"label\":\"n\",\"value\":90.0,\"x\":45.0,\"y\":2}\n"
       "{\"category\":\"\",\"data_id\":\"feature\",\"label\":\"feature\",\"value\":10.0,\"x\":15.0,\"y\":0}\n"},
      {DataBinding::GameScene{"gs", "G", {}}, "null\n"},
  };
  for (const Case& c : cases) {
    const auto [e, rows] = DataBindingCompiler::compile(c.binding, std::nullopt);
    EXPECT_EQ(rows_text(rows), c.rows) << c.binding.channel_type();
    EXPECT_EQ(e.data_source, c.binding.id());
    EXPECT_FALSE(e.domain);
  }
  const auto [ge, grows] = DataBindingCompiler::compile(gauge, std::string("health"));
  EXPECT_EQ(ge.title, "CPU");  // the gauge itself shows "150 %"
  EXPECT_EQ(ge.domain, "health");
  EXPECT_EQ(ge.geometry, GeometryType::Arc);
}

// Channels are drawn from their values in place; the scene is the one their rows give, mark for
// mark, also where the budget runs out inside a channel.
TEST(BindingCompile, SceneFromValuesMatchesSceneFromRows) {
  const std::string hostile = "<b>\"&'</b>";
  const double nan = std::nan(""), inf = INFINITY;
  // Lists of unequal length, NaN, infinities, markup characters and texts that look like numbers
  // must come out alike on both roads.
  std::vector<DataBinding> bindings = {
      DataBinding::TimeSeries{"ts", hostile, "t", "v", "%", {1, 2, nan, 4}, {5, inf, 7, 8, 9}},
      DataBinding::Bar{"b", "B", {"a", "", hostile, "12.5"}, {3, -1, nan, 0}, ""},
      DataBinding::Heatmap{"h", "H", {"a", hostile, "3"}, {"p", ""}, {1, nan, 3, -inf}, "u"},
      DataBinding::Scatter{"s", "S", {1, 2, 3, nan}, {4, 5, 6, 7}, {hostile, ""}, "", "", ""},
      DataBinding::Scatter3D{"s3", "S3", {1, 2, 3}, {1, 2, 3}, {1, 2, nan}, {"a", ""}, "", "", "", ""},
      DataBinding::FieldMap{"f", "F", {0.5, nan, 2}, {2, 1e300}, {1, 2, 3, 4, 5}, ""},
      DataBinding::Spectrum{"sp", "Sp", {1, 2, 3}, {0.5, nan, 2}, ""},
      DataBinding::ColorGrid{"c", "C", 3, 2, {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 0, 0, 1}}, 0.5},
      DataBinding::Gauge{"g", "CPU", 150, 0, 100, "%", {}, {}},
      DataBinding::Distribution{"d", "D", "", {1, 2, 2, 5}, 0, 0, 0},
      DataBinding::GameScene{"gs", "G", {}},
  };
  for (const std::optional<std::string>& domain : {std::optional<std::string>(), std::optional<std::string>("ml")}) {
    for (const DataBinding& b : bindings) {
      const auto [e, rows] = DataBindingCompiler::compile(b, domain);
      const CompiledScene drawn = DataBindingCompiler::compile_scene(b, domain);
      EXPECT_EQ(drawn.grammar, e) << b.channel_type();
      // The pair with the channel's names draws the same chart, titles and units included.
      EXPECT_EQ(drawn.scene, GrammarCompiler::compile(e, rows, DataBindingCompiler::chart_names(b))) << b.channel_type();
    }
  }
  for (const std::uint64_t left : {0, 3, 9, 40}) {
    for (const DataBinding& b : bindings) {
      // Each road needs a budget of its own, since compiling spends it; a shared one would leave
      // the second road less to draw with.
      MarkBudget from_rows{left, kMaxScenePoints, false}, from_values = from_rows;
      const auto [e, rows] = DataBindingCompiler::compile(b, std::nullopt);
      const ChartNames names = DataBindingCompiler::chart_names(b);
      EXPECT_EQ(DataBindingCompiler::compile_scene(b, std::nullopt, from_values).scene,
                compile_view(e, JsonRows(rows), from_rows, &names))
          << b.channel_type() << " " << left;
      // What is left must agree as well, or later charts drawing on the same budget would differ
      // although these scenes match.
      EXPECT_EQ(from_values.primitives, from_rows.primitives);
      EXPECT_EQ(from_values.exhausted, from_rows.exhausted);
    }
  }
}

TEST(BindingCompile, HistogramBins) {
  std::vector<double> values;
  for (int i = 0; i <= 10; ++i) values.push_back(i);
  // The range 0 to 10 in 20 bins gives a width of 0.5, so the centres run from 0.25 to 9.75.
  const HistogramBins b = histogram_bins(values, 20);
  ASSERT_EQ(b.centres.size(), 20u);
  EXPECT_EQ(b.centres[0], 0.25);
  EXPECT_EQ(b.centres[19], 9.75);
  // Value i sits on the lower edge of bin 2i, which fills the even bins 0 to 18. The value 10
  // would fall in bin 20, so it counts in the last one, 19.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(b.counts[k], k % 2 == 0 || k == 19 ? 1.0 : 0.0) << k;
  const HistogramBins same = histogram_bins({4, 4, 4}, 20);
  EXPECT_EQ(same.centres, std::vector<double>{4});
  EXPECT_EQ(same.counts, std::vector<double>{3});
  EXPECT_TRUE(histogram_bins({}, 20).centres.empty());
}

TEST(BindingCompile, Thresholds) {
  // The bands overlap and their upper bounds are inclusive: 7 lies in all three and critical wins,
  // and 20 is still critical. 25 lies only in the band spelled Warning, which gives unknown, so
  // the case of a status matters.
  const std::vector<types::ThresholdRange> bands = {{"w", 0, 10, "warning"}, {"c", 5, 20, "critical"}, {"x", 0, 100, "Warning"}};
  struct Case {
    double v;
    const char* status;
  };
  for (const Case& c : std::vector<Case>{{7, "critical"}, {3, "warning"}, {20, "critical"}, {25, "unknown"}, {NAN, "unknown"}}) {
    EXPECT_EQ(resolve_threshold_status(c.v, bands), c.status) << c.v;
  }
  DataBinding::Heatmap heat{"h", "H", {"a"}, {"p"}, {7}, ""};
  EXPECT_EQ(DataBindingCompiler::compile_with_thresholds(heat, std::nullopt, bands).second[0]["status"], "critical");
  // A cell whose value is not a number (written as null) gets no status.
  DataBinding::FieldMap field{"f", "F", {0, 1}, {0}, {3, NAN}, ""};
  const Rows rows = DataBindingCompiler::compile_with_thresholds(field, std::nullopt, bands).second;
  EXPECT_EQ(rows[0]["status"], "warning");
  EXPECT_FALSE(rows[1].contains("status"));
  EXPECT_TRUE(rows[1]["value"].is_null());
  // Bars take no status from the bands: 7 would be critical, yet grammar and rows equal those
  // compiled without thresholds.
  DataBinding::Bar bar{"b", "B", {"a"}, {7}, ""};
  EXPECT_EQ(DataBindingCompiler::compile_with_thresholds(bar, std::nullopt, bands),
            DataBindingCompiler::compile(bar, std::nullopt));
}

TEST(BindingCompile, GridsAreCapped) {
  // 2^40 times 2^40 does not fit in 64 bits and would wrap to 0, so the cell count has to
  // saturate, and the rows stop at the cap.
  DataBinding::ColorGrid huge{"c", "C", std::uint64_t{1} << 40, std::uint64_t{1} << 40, {}, 1.0};
  const auto [e, rows] = DataBindingCompiler::compile(huge, std::nullopt);
  EXPECT_EQ(rows.size(), kMaxChannelRows);
  EXPECT_EQ(rows.back()["x"], kMaxChannelRows - 1);
  EXPECT_EQ(rows.back()["value"], 1.0);  // the saturated cell count reveals everything
}

}  // namespace
}  // namespace orvane::compiler
