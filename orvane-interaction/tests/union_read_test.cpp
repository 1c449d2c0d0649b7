// The unions read back what their writers wrote, and refuse other forms with the reader's texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/intent.hpp"
#include "orvane/interaction/result.hpp"
#include "read_errors.hpp"

namespace orvane::interaction {
namespace {

namespace serial = core::serial;
using serial::JsonValue;

// The key may be any JSON value; the tests use numbers, strings, an object and null.
DataObjectId id(std::string source, nlohmann::json key) { return DataObjectId::make(std::move(source), std::move(key)); }

// Checks the value read back and then its text written again, so a difference that equality does
// not see still shows, such as a number 1.0 that came back as 1. T must be default-constructible
// and comparable. A failed ASSERT leaves only this helper: the remaining values are skipped, but
// the calling test goes on.
template <class T> void expect_round_trip(const std::vector<T>& values) {
  for (const T& v : values) {
    const std::string text = serial::write_json(v);
    T back;
    ASSERT_NO_THROW(back = serial::read_json<T>(text)) << text;
    EXPECT_EQ(back, v) << text;
    EXPECT_EQ(serial::write_json(back), text);
  }
}

// Nests the filter kinds inside each other and includes two edge cases: a range whose upper bound
// is a default JsonValue, and an empty all() inside the negated any().
const FilterExpr kFilter = FilterExpr::all(
    {FilterExpr::eq("a", JsonValue(nlohmann::json(1))), FilterExpr::range("t", JsonValue(nlohmann::json(0.5)), JsonValue()),
     FilterExpr::negate(FilterExpr::any({FilterExpr::contains("name", "x"), FilterExpr::all({})}))});

TEST(UnionRead, TargetsAndFiltersRoundTrip) {
  expect_round_trip<FilterExpr>({kFilter, FilterExpr::eq("k", JsonValue(nlohmann::json{{"o", {1, 2}}}))});
  // The row keys cover a plain integer and an object. The float members use values such as 1.5 and
  // -0.25, which binary floats hold exactly, so rounding cannot upset the comparison.
  expect_round_trip<InteractionTarget>({
      target::DataRow{id("s", 7)},
      target::DataRow{id("s", {{"k", 1.0}})},
      target::DataRange{"x", JsonValue(nlohmann::json(1)), JsonValue(nlohmann::json("z"))},
      target::DataSet{kFilter},
      target::Region{{1, 2, 3.5, -4}},
      target::Primitive{42, 1.5f, -0.25f},
      target::Current{},
  });
}

TEST(UnionRead, IntentsRoundTrip) {
  const InteractionTarget row = target::DataRow{id("agent", "n1")};
  std::vector<InteractionIntent> intents = {
      intent::Select{row, SelectionMode::Toggle},
      intent::Inspect{target::Current{}, InspectionDepth::Detail},
      intent::Navigate{NavigationDirection::Kind::Out, 2.5},
      intent::Command{"zoom", JsonValue(nlohmann::json{{"level", 3}})},
      intent::Focus{target::Region{}},
      intent::Dismiss{},
      intent::Annotate{row, {AnnotationContent::Kind::Label, "t", "n"}},
      intent::Annotate{row, {AnnotationContent::Kind::Flag, "important", ""}},
  };
  // ToData is the direction that carries a target, so it is filled in separately instead of being
  // built from the kind alone.
  NavigationDirection to_data(NavigationDirection::Kind::ToData);
  // A null row key is a real value here and must come back as null, not be taken for a missing
  // field.
  to_data.target = id("s", nullptr);
  intents.push_back(intent::Navigate{to_data, 1.0});
  using K = ManipulationOp::Kind;
  // Each operation sets only what its kind uses and leaves the rest zero or empty. A stray value
  // in an unused member could be lost in the text, and the operation read back would then differ.
  for (const ManipulationOp& op : {ManipulationOp{K::Delete, 0, 0, "", {}}, ManipulationOp{K::Move, 1, -2, "", {}},
                                   ManipulationOp{K::Resize, 3, 4, "", {}},
                                   ManipulationOp{K::Reorder, 0, 0, "f", JsonValue(nlohmann::json(2))},
                                   ManipulationOp{K::SetValue, 0, 0, "f", JsonValue(nlohmann::json("v"))}})
    intents.push_back(intent::Manipulate{row, op});
  expect_round_trip(intents);
}

TEST(UnionRead, StateChangesAndResultsRoundTrip) {
  using K = DataMutation::Kind;
  // FilterChanged appears without a value and with the value false, which must stay distinct: a
  // reader that took false for absent would fail here. FocusChanged is likewise tried with and
  // without an object.
  std::vector<StateChange> changes = {
      change::SelectionChanged{{id("s", 1), id("s", 2)}},
      change::FilterChanged{"f", std::nullopt},
      change::FilterChanged{"f", JsonValue(nlohmann::json(false))},
      change::ViewChanged{1.5, -2, 0.5},
      change::AnnotationAdded{id("s", 1), {AnnotationContent::Kind::Flag, "x", ""}},
      change::FocusChanged{std::nullopt},
      change::FocusChanged{id("s", "r")},
  };
  // Only RowMoved names a second row, and only FieldSet has a field and value. The empty reason of
  // RowDeleted must survive as an empty string.
  for (const DataMutation& m : {DataMutation{K::FieldSet, id("s", 1), {}, "f", JsonValue(nlohmann::json(3)), "user"},
                                DataMutation{K::RowMoved, id("s", 1), id("s", 2), "", {}, "drag"},
                                DataMutation{K::RowCreated, id("s", 3), {}, "", {}, "agent"},
                                DataMutation{K::RowDeleted, id("s", 4), {}, "", {}, ""}})
    changes.push_back(change::DataMutated{m});
  expect_round_trip(changes);

  // Takes a copy of every change above, so the lists are also exercised nested inside a result.
  // The members are compared one by one so that a failure names the part that was lost.
  const InteractionResult r{intent::Focus{target::DataRow{id("s", 1)}}, {id("s", 1)}, changes, 3, 99};
  const auto back = serial::read_json<InteractionResult>(serial::write_json(r));
  EXPECT_EQ(back.intent, r.intent);
  EXPECT_EQ(back.targets, r.targets);
  EXPECT_EQ(back.state_changes, r.state_changes);
  EXPECT_EQ(back.perspective_id, 3u);
  EXPECT_EQ(back.timestamp_ms, 99u);
}

TEST(UnionRead, OtherFormsAreRefused) {
  // A variant without data is a bare string and one with data is an object with a single key; each
  // is refused in the other's form. A repeated id is refused even though both copies are equal.
  testing::expect_read_errors<InteractionTarget>({
      {R"("Nowhere")", "unknown variant `Nowhere`, expected one of `DataRow`, `DataRange`"},
      {R"("Region")", "invalid type: unit variant, expected struct variant"},
      {R"({"Region":5})", "expected struct variant InteractionTarget::Region"},
      {R"({"Region":{}})", "missing field `bounds`"},
      {R"({"DataRow":{"id":{"source":"s","row_key":1},"id":{"source":"s","row_key":1}}})", "duplicate field `id`"},
      {R"({"Current":1})", "invalid type: integer `1`, expected unit variant"},
      {"7", "invalid type: integer `7`, expected string or map"},
  });
  // Errors deep inside a payload must reach the caller. "ToData" as a bare string fails because
  // that direction needs its target, and Move with dx alone fails for want of dy.
  testing::expect_read_errors<InteractionIntent>({
      {R"({"Select":{"target":"Current","mode":"Sometimes"}})", "unknown variant `Sometimes`"},
      {R"({"Navigate":{"direction":"ToData","magnitude":1}})", "expected struct variant"},
      {R"({"Manipulate":{"target":"Current","op":{"Move":{"dx":1}}}})", "missing field `dy`"},
      {R"({"Annotate":{"target":"Current","content":{"Flag":1}}})", "invalid type: integer `1`"},
  });
  // The 200 nested arrays are no valid filter anyway, but the depth limit is what gets reported.
  testing::expect_read_errors<FilterExpr>({
      {R"({"And":{"Eq":{"field":"a","value":1}}})", "invalid type"},
      {R"({"Eq":{"field":"a"}})", "missing field `value`"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit"},
  });
  // Nested Not filters deeper than the reader's nesting limit stop there, without exhausting the stack.
  std::string deep;
  // Each pass opens one object, and the 100000 closing braces added below match them. The text is
  // well formed, so depth is the only reason to refuse it.
  for (int i = 0; i < 100000; ++i) deep += R"({"Not":)";
  deep += R"({"Contains":{"field":"a","text":"b"}})" + std::string(100000, '}');
  testing::expect_read_errors<FilterExpr>({{deep, "recursion limit"}});
  // The move has a row and a reason, so the missing other_row is its only fault. The view change
  // is given as an array, where the element count is checked: two values where three are needed.
  testing::expect_read_errors<StateChange>({
      {R"({"DataMutated":{"mutation":{"RowMoved":{"row":{"source":"s","row_key":1},"reason":""}}}})",
       "missing field `other_row`"},
      {R"({"ViewChanged":[1,2]})", "invalid length 2, expected struct variant StateChange::ViewChanged with 3 elements"},
  });
}

}  // namespace
}  // namespace orvane::interaction
