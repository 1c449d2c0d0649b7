// Reading threshold ranges from JSON text and from a parsed value.

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/source.hpp"
#include "orvane/types/threshold_range.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::types {
namespace {

using nlohmann::json;

using orvane::testing::error_text;

// Checks that threshold ranges read the same from JSON text and from an already parsed tree, as an
// object or as an array of four elements, singly or in a list. Bad input must raise a ReadError
// from either reader, but the messages differ: those for text end with a line and column, those
// for a tree have no position.
TEST(ThresholdRangeRead, ObjectAndArrayFormsReadAlike) {
  const ThresholdRange expected{"ok", 0, 10, "normal"};
  // The first input repeats the unknown key "unit" with values of different kinds: unknown keys
  // are skipped, even twice. The array form goes by position: label, min, max, status.
  for (const char* text : {R"({"label":"ok","min":0,"max":10,"status":"normal","unit":"%","unit":{"x":[1]}})",
                           R"({"status":"normal","max":10.0,"min":0,"label":"ok"})", R"(["ok",0,10,"normal"])"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_threshold_range_json(text), expected);
    EXPECT_EQ(read_threshold_range(json::parse(text)), expected);
  }
  // One list may mix the array and object forms.
  EXPECT_EQ(read_threshold_ranges_json(R"([["ok",0,10,"normal"],{"label":"ok","min":0,"max":10,"status":"normal"}])"),
            (std::vector<ThresholdRange>{expected, expected}));
  EXPECT_TRUE(read_threshold_ranges(json::array()).empty());
  // A non-finite bound is written as null and reads back as NaN.
  EXPECT_TRUE(std::isnan(read_threshold_range_json(write_json(ThresholdRange{"x", NAN, 1, "s"})).min));
}

TEST(ThresholdRangeRead, Faults) {
  struct Case {
    const char* input;
    const char* text;
    const char* tree;
  };
  // Columns count from 1 and point at the character where reading stopped: 31 in the first row is
  // the closing brace. With min and status both missing, min is the one reported. For five
  // elements the text reader stops at the extra one, while the tree's reader already knows the
  // length.
  const Case cases[] = {
      {R"({"label":"ok","min":0,"max":10})", "missing field `status` at line 1 column 31", "missing field `status`"},
      {R"({"label":"ok","max":10})", "missing field `min` at line 1 column 23", "missing field `min`"},
      // A parsed value presents its keys sorted: "label" is met before "status".
      {R"({"status":1,"label":2,"min":0,"max":1})", "invalid type: integer `1`, expected a string at line 1 column 11",
       "invalid type: integer `2`, expected a string"},
      {R"(["ok",0,10])", "invalid length 3, expected struct ThresholdRange with 4 elements at line 1 column 11",
       "invalid length 3, expected struct ThresholdRange with 4 elements"},
      {R"(["ok",0,10,"normal",5])", "trailing characters at line 1 column 21",
       "invalid length 5, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct ThresholdRange at line 1 column 3)",
       R"(invalid type: string "x", expected struct ThresholdRange)"},
      {R"({"label":"ok","min":"0","max":10,"status":"s"})", R"(invalid type: string "0", expected f64 at line 1 column 23)",
       R"(invalid type: string "0", expected f64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_text<core::serial::ReadError>([&] { read_threshold_range_json(c.input); }), c.text);
    // Every input is well-formed JSON, so the parse succeeds and the error comes from the range
    // reader.
    EXPECT_EQ(error_text<core::serial::ReadError>([&] { read_threshold_range(json::parse(c.input)); }), c.tree);
  }
  // Repeating a known field fails even with an equal value, at the second key's closing quote
  // (column 20). Only text can show this, as a parsed object holds each key once.
  EXPECT_EQ(error_text<core::serial::ReadError>([&] { read_threshold_range_json(R"({"label":"a","label":"a","min":0,"max":1,"status":"s"})"); }),
            "duplicate field `label` at line 1 column 20");
  EXPECT_EQ(error_text<core::serial::ReadError>([&] { read_threshold_ranges(json::parse(R"([["a",0,1,"s"],5])")); }),
            "invalid type: integer `5`, expected struct ThresholdRange");
}

}  // namespace
}  // namespace orvane::types
