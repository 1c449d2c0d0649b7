/*
 * Checks how a chart grammar is read from JSON, built through chained calls and queried for its
 * number of fill colours. The reading tests pass text to read_grammar_json and compare either the
 * resulting GrammarExpr or the message of the ReadError it throws. The remaining tests need no
 * JSON text: they build a GrammarExpr directly and inspect its fields or counts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/grammar.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;

// Deliberately lacks the closing brace, so each user must append either "}" or a comma, further
// fields and the brace.
const std::string kMinimal =
    R"({"data_source":"s","variables":[],"geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[])";

// Cuts the message at the last " at line ", so expectations don't depend on the position in the
// input. Input that parses gives "ok", which matches no expected message; exceptions other than
// ReadError propagate and fail the test.
std::string read_error(const std::string& text) {
  try {
    read_grammar_json(text);
  } catch (const core::serial::ReadError& e) {
    std::string m = e.what();
    const auto at = m.rfind(" at line ");
    if (at != std::string::npos) m.resize(at);
    return m;
  }
  return "ok";
}

TEST(GrammarRead, AcceptedForms) {
  const GrammarExpr minimal = read_grammar_json(kMinimal + "}");
  EXPECT_FALSE(minimal.facets);
  EXPECT_FALSE(minimal.title);
  EXPECT_FALSE(minimal.domain);
  // An explicit null title equals an absent one, and an unknown key is skipped along with its
  // nested value.
  EXPECT_EQ(read_grammar_json(kMinimal + R"(,"title":null,"extra":{"deep":[1,2]}})"), minimal);
  // A repeated key is not an error: the last value wins.
  EXPECT_EQ(read_grammar_json(kMinimal + R"(,"domain":"bio","domain":"ml"})").domain, "ml");

  // Mixes the accepted spellings: a binding may be an object or a positional array, and a variant
  // without data may be a plain string or a single-key map holding null.
  const GrammarExpr full = read_grammar_json(
      R"({"data_source":"d","variables":[{"name":"x","field":"t","role":"X"},["c","kind","Color"]],)"
      R"("geometry":{"Point":null},"scales":[{"variable":"y","scale_type":"Log"}],"coordinate":"Perspective3D",)"
      R"("facets":{"variable":"g","layout":{"Wrap":{"columns":2}}},"aesthetics":[{"Fill":"kind"},{"Size":"n"}],)"
      R"("title":"<b>T</b>","domain":"ml"})");
  // Asserted rather than expected, because indexing element 1 below would be undefined on a
  // shorter vector.
  ASSERT_EQ(full.variables.size(), 2u);
  EXPECT_EQ(full.variables[1], (VariableBinding{"c", "kind", VariableRole::Color}));
  EXPECT_EQ(full.geometry, GeometryType::Point);
  EXPECT_EQ(full.scales[0].scale_type, ScaleType::Log);
  EXPECT_EQ(full.coordinate, CoordinateSystem::Perspective3D);
  ASSERT_TRUE(full.facets);
  EXPECT_EQ(std::get<FacetWrap>(full.facets->layout.value).columns, 2u);
  EXPECT_EQ(full.aesthetics[1], (Aesthetic{Aesthetic::Kind::Size, "n"}));
  EXPECT_EQ(full.title, "<b>T</b>");

  // The whole expression may also be positional. All nine slots must be present, so the unset
  // title and domain are written as null; the eight-element array in the Errors test is rejected.
  const GrammarExpr grid = read_grammar_json(
      R"(["d",[],"Bar",[],"Polar",{"variable":"g","layout":{"Grid":{"rows":"r","cols":"c"}}},[],null,null])");
  EXPECT_EQ(std::get<FacetGrid>(grid.facets->layout.value), (FacetGrid{"r", "c"}));
}

TEST(GrammarRead, Errors) {
  struct Case {
    std::string input;
    const char* message;
  };
  // Most inputs break one thing in an otherwise valid expression. The last opens 201 arrays and
  // must report the nesting depth, not a wrong type for the first element.
  const std::vector<Case> cases = {
      {R"({"data_source":"s","variables":[],"geometry":"Point","scales":[],"coordinate":"Cartesian"})",
       "missing field `aesthetics`"},
      {R"({"data_source":"s","variables":[],"geometry":"point","scales":[],"coordinate":"Cartesian","aesthetics":[]})",
       "unknown variant `point`, expected one of `Point`, `Line`, `Bar`, `Area`, `Ribbon`, `Tile`, `Arc`, "
       "`ErrorBar`, `Mesh3D`, `Sphere`, `Cylinder`, `Text`"},
      {kMinimal + R"(,"facets":{"variable":"g","layout":{"Wrap":{"columns":-1}}}})",
       "invalid value: integer `-1`, expected u64"},
      {kMinimal + R"(,"facets":{"variable":"g","layout":{"Wrap":{"columns":2.5}}}})",
       "invalid type: floating point `2.5`, expected u64"},
      {kMinimal + R"(,"facets":{"variable":"g","layout":{"Tile":{}}}})",
       "unknown variant `Tile`, expected `Wrap` or `Grid`"},
      {R"({"data_source":"s","variables":[],"geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":["Fill"]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"data_source":"s","variables":[],"geometry":{"Point":null,"Bar":null},"scales":[],"coordinate":"Cartesian","aesthetics":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"data_source":"s","variables":[],"geometry":3,"scales":[],"coordinate":"Cartesian","aesthetics":[]})",
       "invalid type: integer `3`, expected string or map"},
      {R"(["d",[],"Bar",[],"Polar",null,[],null])", "invalid length 8, expected struct GrammarExpr with 9 elements"},
      {R"(["d",[],"Bar",[],"Polar",null,[],null,null,1])", "invalid length 10, expected fewer elements in array"},
      {R"({"data_source":"s","variables":[["x","t"]],"geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})",
       "invalid length 2, expected struct VariableBinding with 3 elements"},
      {"[" + std::string(200, '['), "recursion limit exceeded"},
  };
  // Streaming the input identifies the failing case, since the loop carries on after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(read_error(c.input), c.message) << c.input;
}

TEST(Grammar, BuildersAppendInOrder) {
  // Repeating with_x adds a second binding, whereas repeating with_title replaces the earlier
  // title.
  const GrammarExpr e = GrammarExpr{}.with_x("t").with_y("v").with_x("u").with_scale("x", ScaleType::Log).with_title(
      "a").with_title("b");
  ASSERT_EQ(e.variables.size(), 3u);
  EXPECT_EQ(e.variables[0], (VariableBinding{"x", "t", VariableRole::X}));
  EXPECT_EQ(e.variables[1], (VariableBinding{"y", "v", VariableRole::Y}));
  EXPECT_EQ(e.variables[2], (VariableBinding{"x", "u", VariableRole::X}));
  EXPECT_EQ(e.title, "b");
}

TEST(Grammar, ColorCategoriesOfFirstFill) {
  GrammarExpr e;
  e.aesthetics = {{Aesthetic::Kind::Stroke, "a"}, {Aesthetic::Kind::Fill, "kind"}, {Aesthetic::Kind::Fill, "other"}};
  // Parentheses keep 7 a bare number, so one row is not an object at all; others hold null or lack
  // the field.
  const Rows rows = {json{{"kind", 1}, {"other", 1}}, json{{"kind", "1"}, {"other", 2}}, json{{"kind", nullptr}},
                     json{{"other", 3}}, json(7)};
  // The result 2 shows that the first Fill is used: "other" holds three distinct values, 1, 2 and
  // 3.
  EXPECT_EQ(e.color_category_count_with_data(rows), 2u);
  EXPECT_EQ(e.color_category_count_with_data({}), 0u);
  // Without rows the count is 0, even though a Fill is set.
  EXPECT_EQ(e.color_category_count(), 0u);
  GrammarExpr no_fill;
  EXPECT_EQ(no_fill.color_category_count_with_data(rows), 0u);
}

}  // namespace
}  // namespace orvane::compiler
