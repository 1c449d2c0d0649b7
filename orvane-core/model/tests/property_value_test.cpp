/*
 * Pins how a dynamically typed value and the map built from it behave when read, written,
 * compared, shared and moved. Most value tests are tables whose rows go through the JSON or RON
 * reader and writer and are compared with a value built by hand. The map tests build the same
 * content along different paths and expect equal results. Error tests compare message text, so the
 * wording of the readers is part of what is fixed here.
 */
#include "orvane/core/model/property_value.hpp"

#include "orvane/core/model/property_map.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/testing/read_errors.hpp"

namespace orvane::core {
namespace {

using testing::json_error;
using testing::ron_error;
using Kind = PropertyValue::Kind;

constexpr const char* kUntagged = "data did not match any variant of untagged enum PropertyValue";

TEST(PropertyValue, ReadsEveryJsonValueByKind) {
  struct Case {
    const char* json;
    PropertyValue expected;
  };
  // Numbers of every spelling become doubles, so 9007199254740993 (2^53 + 1) has no exact form and
  // rounds to 9007199254740992. Quoted "1" and "null" stay strings. A repeated key keeps its last
  // value: k is 1, then 2, and one member with 2.0 remains.
  const Case cases[] = {
      {"1", PropertyValue(1.0)},
      {"-7", PropertyValue(-7.0)},
      {"2.5", PropertyValue(2.5)},
      {"9007199254740993", PropertyValue(9007199254740992.0)},
      {R"("1")", PropertyValue("1")},
      {R"("null")", PropertyValue("null")},
      {R"("a\u00e9\n")", PropertyValue("a\xC3\xA9\n")},
      {"true", PropertyValue(true)},
      {"null", PropertyValue()},
      {"{}", PropertyValue(PropertyValue::Object{})},
      {"[]", PropertyValue(PropertyValue::Array{})},
      {R"({"k":1,"k":2})", PropertyValue(PropertyValue::Object{{"k", PropertyValue(2.0)}})},
      {R"([1,"x",null,[true],{"a":{}}])",
       PropertyValue(PropertyValue::Array{1.0, "x", PropertyValue(), PropertyValue::Array{true},
                                          PropertyValue::Object{{"a", PropertyValue::Object{}}}})},
  };
  // Each row is read twice, straight from text and through a parsed document tree, because the two
  // routes must agree on rounding and repeated keys.
  for (const auto& c : cases) {
    EXPECT_EQ(serial::read_json<PropertyValue>(c.json), c.expected) << c.json;
    EXPECT_EQ(serial::from_value<PropertyValue>(nlohmann::json::parse(c.json)), c.expected) << c.json;
  }
  EXPECT_EQ(serial::read_json<PropertyValue>(R"({"k":1})").if_object()->size(), 1u);
}

TEST(PropertyValue, WritesJson) {
  struct Case {
    PropertyValue value;
    const char* json;
  };
  // A whole number keeps its fraction, 1.0 and not 1, so the text still shows a floating-point
  // value. JSON has no spelling for NaN or infinity, which is why both become null.
  const Case cases[] = {
      {PropertyValue(1.0), "1.0"},
      {PropertyValue(0.1), "0.1"},
      {PropertyValue(1e300), "1e300"},
      {PropertyValue(std::nan("")), "null"},
      {PropertyValue(-std::numeric_limits<double>::infinity()), "null"},
      {PropertyValue("q\"\\"), R"("q\"\\")"},
      {PropertyValue(false), "false"},
      {PropertyValue(), "null"},
      {PropertyValue(PropertyValue::Array{1.0, PropertyValue(), "x"}), R"([1.0,null,"x"])"},
      {PropertyValue(PropertyValue::Object{{"a", PropertyValue::Array{}}}), R"({"a":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_string(c.value), c.json) << c.json;

  // NaN goes out as null and comes back as Null, not as a number.
  EXPECT_TRUE(serial::read_json<PropertyValue>(to_json_string(PropertyValue(std::nan("")))).is_null());
  // The document tree: non-finite numbers are null as well.
  EXPECT_EQ(serial::to_value(PropertyValue(std::nan(""))), nlohmann::json(nullptr));
  // The tree library prints integers without a fraction, so "2.0" shows that the tree holds a
  // floating-point number.
  EXPECT_EQ(serial::to_value(PropertyValue(2.0)).dump(), "2.0");
}

TEST(PropertyValue, ObjectsRoundTripWhateverTheirOrder) {
  PropertyValue::Object obj;
  // Multiples of 1.5, from 0 to 28.5, are exact in binary, so the equality checks below are not
  // disturbed by rounding.
  for (int i = 0; i < 20; ++i) obj.emplace("key" + std::to_string(i), PropertyValue(i * 1.5));
  const PropertyValue v(obj);
  EXPECT_EQ(serial::read_json<PropertyValue>(to_json_string(v)), v);
  EXPECT_EQ(serial::read_ron<PropertyValue>(serial::write_ron(v)), v);
  // Two maps made apart hash differently, yet compare and read back equal.
  PropertyValue::Object copy;
  for (const auto& [k, item] : obj) copy.emplace(k, item);
  EXPECT_EQ(PropertyValue(copy), v);
}

TEST(PropertyValue, AsU8) {
  struct Case {
    PropertyValue value;
    std::optional<std::uint8_t> expected;
  };
  // The range is tested on the number before its fraction is cut off: 254.9 gives 254 and 12.99
  // gives 12, but 255.5 is already above 255 and gives nothing rather than 255. Negative zero
  // counts as 0. NaN, booleans, strings and null yield no value; nothing is converted from another
  // kind.
  const Case cases[] = {
      {PropertyValue(0.0), 0},          {PropertyValue(255.0), 255},     {PropertyValue(255.5), std::nullopt},
      {PropertyValue(-1.0), std::nullopt}, {PropertyValue(12.99), 12},   {PropertyValue(254.9), 254},
      {PropertyValue(-0.0), 0},         {PropertyValue(std::nan("")), std::nullopt},
      {PropertyValue(true), std::nullopt}, {PropertyValue("1"), std::nullopt}, {PropertyValue(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.as_u8(), c.expected) << to_json_string(c.value);
  EXPECT_EQ(serial::read_json<PropertyValue>(R"("1")").as_u8(), std::nullopt);
}

TEST(PropertyValue, RonForms) {
  struct Case {
    PropertyValue value;
    const char* ron;
  };
  // Unlike JSON, RON can spell NaN and the infinities, so these rows survive the round trip as
  // numbers. Null is written as the unit value ().
  const Case cases[] = {
      {PropertyValue(3.0), "3.0"},
      {PropertyValue(0.5), "0.5"},
      {PropertyValue(std::nan("")), "NaN"},
      {PropertyValue(std::numeric_limits<double>::infinity()), "inf"},
      {PropertyValue(-std::numeric_limits<double>::infinity()), "-inf"},
      {PropertyValue("a\"b"), R"("a\"b")"},
      {PropertyValue(true), "true"},
      {PropertyValue(), "()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serial::write_ron(c.value), c.ron) << c.ron;
    const PropertyValue back = serial::read_ron<PropertyValue>(c.ron);
    // NaN is unequal even to itself, so that row is checked with isnan; the other rows use plain
    // equality. The pointer test comes first because if_number() is null for other kinds.
    if (c.value.if_number() && std::isnan(*c.value.if_number())) {
      ASSERT_NE(back.if_number(), nullptr);
      EXPECT_TRUE(std::isnan(*back.if_number()));
    } else {
      EXPECT_EQ(back, c.value) << c.ron;
    }
  }
  // None is a second spelling of null that is accepted on reading, although the writer produces
  // ().
  EXPECT_EQ(serial::read_ron<PropertyValue>("None"), PropertyValue());
  EXPECT_EQ(serial::read_ron<PropertyValue>("7"), PropertyValue(7.0));
  // Inside containers the same rules hold: the integer 1 becomes 1.0, a raw string is an ordinary
  // string, and () is null.
  EXPECT_EQ(serial::read_ron<PropertyValue>(R"({"a": [1, r"x"], "b": ()})"),
            PropertyValue(PropertyValue::Object{{"a", PropertyValue::Array{1.0, "x"}}, {"b", PropertyValue()}}));
}

TEST(PropertyValue, RejectedValuesFailAsAWholeWithTheUntaggedMessage) {
  // A value no alternative accepts, however deep, is reported in the union's own words.
  for (const char* ron : {"'c'", R"({"a": 'c'})", R"([1, {"b": ['c']}])", "Some(1)", R"({1: 2})"}) {
    const std::string err = ron_error<PropertyValue>(ron);
    EXPECT_NE(err.find(kUntagged), std::string::npos) << ron << ": " << err;
    // The specific complaint about a character literal must not leak out, even when the literal
    // sits inside a list in an object in a list.
    EXPECT_EQ(err.find("character"), std::string::npos) << err;
  }
  // Malformed text fails in the text reader before any alternative is tried.
  EXPECT_EQ(json_error<PropertyValue>(R"({"a":})"), "expected value at line 1 column 6");
  EXPECT_EQ(json_error<PropertyValue>("[1,]"), "trailing comma at line 1 column 4");
}

TEST(PropertyValue, NestingLimits) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The two readers stop at different depths: JSON accepts 127 nested lists and refuses 128, while
  // RON accepts 128 and refuses 129. Testing both sides of each limit catches a shift by one.
  EXPECT_NO_THROW(serial::read_json<PropertyValue>(nested(127, '[', ']')));
  EXPECT_NE(json_error<PropertyValue>(nested(128, '[', ']')).find("recursion limit exceeded"), std::string::npos);
  EXPECT_NO_THROW(serial::read_ron<PropertyValue>(nested(128, '[', ']')));
  EXPECT_NE(ron_error<PropertyValue>(nested(129, '[', ']')), "");
}


// The map of a service description: whatever order entries come in, lookups, equality and the
// written document are the same, and the last of two equal keys wins as in every reader.
TEST(PropertyMap, EntriesInAnyOrderReadAndCompareAsOneMap) {
  const auto doc = R"({"y":2,"x":1,"family":"f","x":3,"b":{"k":[true]},"a":null})";
  const auto read = serial::read_json<PropertyMap>(doc);
  PropertyMap built;
  built.insert_or_assign("b", PropertyValue(PropertyValue::Object{{"k", PropertyValue::Array{true}}}));
  // Indexing a missing key inserts a default value, which is null and so matches "a":null in the
  // document.
  built["a"];
  built.insert_or_assign(std::string("x"), 1.0);
  built.insert_or_assign("family", PropertyValue("f"));
  built.insert_or_assign("x", PropertyValue(3.0));  // replaces
  // Neither try_emplace nor emplace overwrites an existing key. Both report false and x stays 3.0;
  // had either stored 9.0, the comparison with the document would fail.
  EXPECT_FALSE(built.try_emplace("x", 9.0).second);
  EXPECT_FALSE(built.emplace("x", PropertyValue(9.0)).second);
  built.emplace("y", PropertyValue(2.0));
  EXPECT_EQ(read, built);
  // The document has six entries, but x occurs twice, so five keys remain.
  EXPECT_EQ(read.size(), 5u);
  EXPECT_EQ(read.at("x"), PropertyValue(3.0));
  EXPECT_EQ(read.count("z"), 0u);
  EXPECT_THROW((void)read.at("z"), std::out_of_range);
  EXPECT_EQ(serial::read_json<PropertyMap>(serial::write_json(read)), read);
  EXPECT_EQ(serial::read_ron<PropertyMap>(serial::write_ron(read)), read);
  // A braced list follows the last-wins rule too, which differs from std::map, where the first of
  // two equal keys is kept.
  EXPECT_EQ((PropertyMap{{"k", 1.0}, {"k", 2.0}}), (PropertyMap{{"k", 2.0}}));
  EXPECT_EQ(built.erase("family"), 1u);
  EXPECT_EQ(built.erase("family"), 0u);
  EXPECT_FALSE(built.contains("family"));
  EXPECT_NE(read, built);
}

// Maps built alike share their keys; a change to one of them never shows in another.
TEST(PropertyMap, MapsSharingTheirKeysChangeApart) {
  PropertyMap a{{"x", 1.0}, {"y", 2.0}};
  PropertyMap b{{"y", 5.0}, {"x", 4.0}};
  const PropertyMap other{{"x", 1.0}};
  // Sharing needs the same set of keys: {x} against {x, y} is refused. Below, b has the keys of a
  // in another order and different values, and is accepted.
  EXPECT_FALSE(a.share_keys_with(other));
  ASSERT_TRUE(b.share_keys_with(a));
  // The copy is taken after sharing, so three maps can now rest on the same keys. One then gains a
  // key, one changes a value and one loses a key, and each must show its own change alone.
  PropertyMap c = b;
  c.insert_or_assign("z", 3.0);
  b.insert_or_assign("x", PropertyValue("four"));
  a.erase("y");
  EXPECT_EQ(a, (PropertyMap{{"x", 1.0}}));
  EXPECT_EQ(b, (PropertyMap{{"x", "four"}, {"y", 5.0}}));
  EXPECT_EQ(c, (PropertyMap{{"x", 4.0}, {"y", 5.0}, {"z", 3.0}}));
  std::string keys;
  for (const auto& [key, value] : c) keys += key;
  // Iteration follows key order, not the order of insertion: the list for b named y before x.
  EXPECT_EQ(keys, "xyz");
  EXPECT_EQ(c.find("y")->second, PropertyValue(5.0));
}

TEST(PropertyMap, ManyKeysFromAPeerStayFoundWhateverTheirOrder) {
  std::string doc = "{";
  constexpr int kKeys = 2000;
  // Keys arrive from k1999 down to k0, which is neither ascending nor descending as text, since
  // k1000 is followed by k999 and "k999" sorts after "k1000". The reader therefore cannot rely on
  // sorted input.
  for (int i = kKeys - 1; i >= 0; --i) doc += (i == kKeys - 1 ? "" : ",") + fmt::format(R"("k{}":{})", i, i);
  doc += "}";
  const auto map = serial::read_json<PropertyMap>(doc);
  ASSERT_EQ(map.size(), static_cast<std::size_t>(kKeys));
  for (int i : {0, 1, 999, kKeys - 1}) EXPECT_EQ(map.at(fmt::format("k{}", i)), PropertyValue(i));
}

// A value moved from is still a value to read.
TEST(PropertyValue, AnObjectMovedFromReadsAsEmpty) {
  PropertyValue v(PropertyValue::Object{{"a", PropertyValue(1.0)}});
  PropertyValue taken = std::move(v);
  EXPECT_EQ(taken.if_object()->size(), 1u);
  // The test allows two outcomes for the source: it may no longer be an object, or it may be an
  // object with no members. What it must not do is show the old member or a broken state.
  if (const auto* left = v.if_object()) {  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(left->empty());
  }
  EXPECT_EQ(PropertyValue(taken), taken);
}

}  // namespace
}  // namespace orvane::core
