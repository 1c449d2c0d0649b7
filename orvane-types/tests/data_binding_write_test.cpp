// Writing data channels: the compact text and the generic-value form.

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::types {
namespace {

using nlohmann::json;
using DB = DataBinding;

// Pins the exact JSON written for data channels and threshold ranges, in two forms. The compact
// text from write_json and append_json keeps a fixed field order, which for channels starts with
// channel_type, while the tree from to_value dumps with its keys sorted. The channel table pairs
// each binding with its whole expected text, and the append and list checks after it build their
// expectations from the same table.
TEST(DataBindingWrite, CompactTextInDeclaredOrder) {
  DB::Scatter scatter{"s", "S", {1, 2}, {3, 4}, {}, "x", "y", "u"};
  DB::Scatter labelled = scatter;
  // Only the labels differ from the copy, so the two rows show that empty point_labels leave the
  // key out altogether, while a filled list stands between y and x_label.
  labelled.point_labels = {"p"};
  DB::Scatter3D scatter3d{"s", "S", {1}, {2}, {3}, {}, "x", "y", "z", "u"};
  DB::Scatter3D labelled3d = scatter3d;
  labelled3d.point_labels = {"p", "q"};

  // Whole-number doubles keep their ".0" (5000 gives 5000.0) but the counts cols and rows do not.
  // Empty tracks, segments and categories stay as [], unlike empty point_labels. Keep the order of
  // the rows: the Bar is used below as cases[8].
  const std::pair<DataBinding, std::string> cases[] = {
      {scatter, R"({"channel_type":"scatter","id":"s","label":"S","x":[1.0,2.0],"y":[3.0,4.0],"x_label":"x","y_label":"y","unit":"u"})"},
      {labelled, R"({"channel_type":"scatter","id":"s","label":"S","x":[1.0,2.0],"y":[3.0,4.0],"point_labels":["p"],"x_label":"x","y_label":"y","unit":"u"})"},
      {scatter3d, R"({"channel_type":"scatter3d","id":"s","label":"S","x":[1.0],"y":[2.0],"z":[3.0],"x_label":"x","y_label":"y","z_label":"z","unit":"u"})"},
      {labelled3d, R"({"channel_type":"scatter3d","id":"s","label":"S","x":[1.0],"y":[2.0],"z":[3.0],"point_labels":["p","q"],"x_label":"x","y_label":"y","z_label":"z","unit":"u"})"},
      // Non-finite numbers become null wherever they stand.
      {DB::Distribution{"d", "D", "u", {NAN, 0.25, -INFINITY}, NAN, 1.5, 7},
       R"({"channel_type":"distribution","id":"d","label":"D","unit":"u","values":[null,0.25,null],"mean":null,"std":1.5,"comparison_value":7.0})"},
      {DB::Gauge{"g", "G", 5, 0, 10, "%", {NAN, 1}, {2, INFINITY}},
       R"({"channel_type":"gauge","id":"g","label":"G","value":5.0,"min":0.0,"max":10.0,"unit":"%","normal_range":[null,1.0],"warning_range":[2.0,null]})"},
      {DB::GenomeTrack{"g", "G", 5000, {}, {}, "bp"},
       R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":5000.0,"tracks":[],"segments":[],"unit":"bp"})"},
      {DB::ColorGrid{"c", "C", 3, 1, {{0.1f, 1, 0, 0.5f}}, 1},
       R"({"channel_type":"color_grid","id":"c","label":"C","cols":3,"rows":1,"colors":[[0.1,1.0,0.0,0.5]],"reveal_fraction":1.0})"},
      {DB::Bar{"b", "L", {}, {}, "u"}, R"({"channel_type":"bar","id":"b","label":"L","categories":[],"values":[],"unit":"u"})"},
      // Quotation mark, backslash and control characters escaped; slash, DEL and UTF-8 as they are.
      {DB::Soundscape{"\"\\\b\t\n\f\r\x01/\x7f\xc3\xa9", "", JsonValue(json::parse(R"({"sprites":[],"entities":[1]})"))},
       "{\"channel_type\":\"soundscape\",\"id\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001/\x7f\xc3\xa9\",\"label\":\"\","
       "\"definition\":{\"entities\":[1],\"sprites\":[]}}"},
  };
  for (const auto& [binding, text] : cases) EXPECT_EQ(write_json(binding), text);

  // Starting from a non-empty string shows that append_json adds to the end and keeps what was
  // there.
  std::string out = "x";
  append_json(out, DataBinding(DB::Bar{"b", "L", {}, {}, "u"}));
  EXPECT_EQ(out, "x" + cases[8].second);
  EXPECT_EQ(write_json(std::vector<DataBinding>{cases[8].first, cases[8].first}),
            "[" + cases[8].second + "," + cases[8].second + "]");
}

TEST(DataBindingWrite, GenericValueListsKeysSorted) {
  EXPECT_EQ(to_value(DB::Gauge{"g", "G", 5, 0, 10, "%", {0, 1}, {2, 3}}).dump(),
            R"({"channel_type":"gauge","id":"g","label":"G","max":10.0,"min":0.0,"normal_range":[0.0,1.0],"unit":"%","value":5.0,"warning_range":[2.0,3.0]})");
  // "categories" sorts before "channel_type", so a reader of this form cannot count on the type
  // key coming first.
  EXPECT_EQ(to_value(DB::Bar{"b", "L", {"a"}, {1}, "u"}).dump(),
            R"({"categories":["a"],"channel_type":"bar","id":"b","label":"L","unit":"u","values":[1.0]})");
  // Colour components are widened as they are; counts stay unsigned integers.
  const json grid = to_value(DB::ColorGrid{"c", "C", 3, 1, {{0.1f, 0, 0, 1}}, 1});
  // 0.1f widened to double is 0.10000000149011612, while the compact text above writes the same
  // component as 0.1.
  EXPECT_EQ(grid["colors"].dump(), "[[0.10000000149011612,0.0,0.0,1.0]]");
  // A signed 3 would dump as the same text, so the stored number type is checked directly.
  EXPECT_TRUE(grid["cols"].is_number_unsigned());
  EXPECT_TRUE(to_value(DB::Scatter{"s", "S", {}, {}, {}, "", "", ""}).count("point_labels") == 0);
  // A NaN kept as a float would also dump as null; is_null holds only if to_value stored a real
  // null.
  EXPECT_TRUE(to_value(DB::Distribution{"d", "D", "u", {NAN}, NAN, 0, 0})["mean"].is_null());
}

TEST(ThresholdRangeWrite, CompactAndGeneric) {
  const ThresholdRange r{"ok", 0, 10.5, "normal"};
  EXPECT_EQ(write_json(r), R"({"label":"ok","min":0.0,"max":10.5,"status":"normal"})");
  // NaN and infinity both become null, so the text no longer tells which one stood there.
  EXPECT_EQ(write_json(std::vector<ThresholdRange>{r, {"hi", NAN, INFINITY, "critical"}}),
            R"([{"label":"ok","min":0.0,"max":10.5,"status":"normal"},{"label":"hi","min":null,"max":null,"status":"critical"}])");
  EXPECT_EQ(to_value(r).dump(), R"({"label":"ok","max":10.5,"min":0.0,"status":"normal"})");
}

}  // namespace
}  // namespace orvane::types
