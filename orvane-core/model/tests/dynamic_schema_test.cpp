/*
 * Pins the behaviour of schema versions, dynamic documents and the migration registry, including
 * the exact wording and position of error messages. Documents are parsed from text or files, read
 * through typed getters, and written back to compare the text. parse_error() turns a failed parse
 * into its message so that a table of bad inputs can be checked in one loop. A change of wording,
 * column or layout in the code under test shows up here as a failure.
 */
#include "orvane/core/model/dynamic_schema.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/model/migrations.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::core {
namespace {

std::string parse_error(std::string_view text) {
  if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { DynamicData::from_json_str(text); }, true)) {
    // Checked for each bad input: even a wrong version inside a document is reported with kind
    // Json, not InvalidVersion.
    EXPECT_EQ(e->kind(), OrvaneError::Kind::Json);
    return e->what();
  }
  return "";
}

TEST(SchemaVersion, Parse) {
  EXPECT_EQ(SchemaVersion::parse("1.2.3"), (SchemaVersion{1, 2, 3}));
  EXPECT_EQ(SchemaVersion::parse("+1.0.0"), (SchemaVersion{1, 0, 0}));
  // The largest value of 32 unsigned bits; the table below has the next one, 4294967296, which
  // must be refused.
  EXPECT_EQ(SchemaVersion::parse("4294967295.0.0").major, 4294967295u);
  EXPECT_EQ((SchemaVersion{1, 2, 3}).to_string(), "1.2.3");

  struct Case {
    const char* text;
    const char* message;
  };
  // The number of parts is checked first, and its message quotes the whole text. After that the
  // leftmost bad part is named, so "x.y.z" complains about the major version alone. A lone "+"
  // counts as an invalid digit, not as an empty string.
  const Case cases[] = {
      {"1.2", "invalid version format: 1.2"},
      {"1.2.3.4", "invalid version format: 1.2.3.4"},
      {"", "invalid version format: "},
      {"1.2.x", "invalid version format: Invalid patch version: invalid digit found in string"},
      {"1..3", "invalid version format: Invalid minor version: cannot parse integer from empty string"},
      {"-1.0.0", "invalid version format: Invalid major version: invalid digit found in string"},
      {"+.0.0", "invalid version format: Invalid major version: invalid digit found in string"},
      {" 1.0.0", "invalid version format: Invalid major version: invalid digit found in string"},
      {"4294967296.0.0", "invalid version format: Invalid major version: number too large to fit in target type"},
      {"x.y.z", "invalid version format: Invalid major version: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { SchemaVersion::parse(c.text); })) {
      EXPECT_EQ(e->kind(), OrvaneError::Kind::InvalidVersion);
      EXPECT_STREQ(e->what(), c.message);
    }
  }
}

TEST(DynamicData, ReadsDocuments) {
  const DynamicData empty = DynamicData::from_json_str("{}");
  EXPECT_FALSE(empty.version);
  EXPECT_TRUE(empty.fields.empty());
  EXPECT_EQ(empty.to_json_string(), "{}");

  const DynamicData d = DynamicData::from_json_str(R"({"version":"1.0.0","name":"scenario","count":3})");
  EXPECT_EQ(d.version, (SchemaVersion{1, 0, 0}));
  // Three members in the text but two fields: the version is taken out, which is also why
  // get("version") finds nothing.
  EXPECT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.get_f64("count"), 3.0);
  EXPECT_EQ(d.get_str("name"), "scenario");
  // Typed getters do not convert; a value of another type reads the same as a missing key.
  EXPECT_EQ(d.get_str("count"), std::nullopt);
  EXPECT_EQ(d.get_bool("name"), std::nullopt);
  EXPECT_EQ(d.get("version"), nullptr);
  EXPECT_EQ(d.get_f64("missing"), std::nullopt);

  // The object form of a version ignores members it does not know, here "x".
  EXPECT_EQ(DynamicData::from_json_str(R"({"version":{"major":2,"minor":1,"patch":0,"x":1}})").version,
            (SchemaVersion{2, 1, 0}));
  // A null version is the same as none.
  EXPECT_FALSE(DynamicData::from_json_str(R"({"version":null})").version);
  // For ordinary fields the last of two equal keys wins, even with another type; a repeated
  // version is an error, as the table below shows.
  const DynamicData repeated = DynamicData::from_json_str(R"({"a":1,"a":"two"})");
  EXPECT_EQ(repeated.get_str("a"), "two");
  const DynamicData nested = DynamicData::from_json_str(R"({"o":{"k":[true,null,-1.5]}})");
  EXPECT_EQ(*nested.get("o"),
            DynamicValue(DynamicValue::Object{{"k", DynamicValue::Array{true, DynamicValue(), -1.5}}}));

  const std::string prefix = "JSON error: Failed to parse dynamic data from JSON: ";
  struct Case {
    const char* json;
    std::string message;
  };
  // Columns count from 1 and give the last character read: in the first row the 2 is the 12th
  // character, and in the duplicate row column 28 is the closing quote of the second key. The root
  // array is refused at column 0, before anything is consumed.
  const Case cases[] = {
      {R"({"version":2})", "data did not match any variant of untagged enum VersionInput at line 1 column 12"},
      {R"({"version":[1,0,0]})", "data did not match any variant of untagged enum VersionInput at line 1 column 18"},
      {R"({"version":{"major":1,"minor":0}})",
       "data did not match any variant of untagged enum VersionInput at line 1 column 32"},
      {R"({"version":"1.2"})", "invalid version format: 1.2 at line 1 column 16"},
      {R"({"version":"1.0.0","version":"2.0.0"})", "duplicate field `version` at line 1 column 28"},
      {"[]", "invalid type: sequence, expected struct DynamicData at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.json), prefix + c.message) << c.json;
}

TEST(DynamicData, WritesPrettyJson) {
  DynamicData d = DynamicData::with_version({1, 2, 3});
  // Whole numbers keep a decimal point, so 2.0 is expected in the text and not 2.
  d.set("n", DynamicValue(2.0));
  EXPECT_EQ(d.to_json_string(),
            "{\n"
            "  \"version\": {\n"
            "    \"major\": 1,\n"
            "    \"minor\": 2,\n"
            "    \"patch\": 3\n"
            "  },\n"
            "  \"n\": 2.0\n"
            "}");
  DynamicData one;
  // The string holds a comma, a colon, a quote and brackets, which must not disturb line breaks or
  // indentation. Empty arrays and objects stay on one line.
  one.set("list", DynamicValue(DynamicValue::Array{DynamicValue("a,b:\"{["), DynamicValue::Array{}, DynamicValue::Object{}}));
  EXPECT_EQ(one.to_json_string(),
            "{\n"
            "  \"list\": [\n"
            "    \"a,b:\\\"{[\",\n"
            "    [],\n"
            "    {}\n"
            "  ]\n"
            "}");
  EXPECT_EQ(DynamicData::from_json_str(one.to_json_string()), one);

  DynamicData nan;
  // NaN has no JSON form; it is written as null and comes back as null, so this value does not
  // survive a round trip.
  nan.set("x", DynamicValue(std::nan("")));
  const std::string text = nan.to_json_string();
  EXPECT_EQ(text, "{\n  \"x\": null\n}");
  EXPECT_TRUE(DynamicData::from_json_str(text).get("x")->is_null());
}

TEST(DynamicData, MergeOverwritesWholeKeys) {
  DynamicData base = DynamicData::with_version({1, 0, 0});
  base.set("a", DynamicValue(DynamicValue::Object{{"y", DynamicValue(1.0)}}));
  base.set("b", DynamicValue(true));
  DynamicData other = DynamicData::with_version({9, 0, 0});
  // The object under "a" is replaced and not merged member by member: "y" must be gone afterwards.
  other.set("a", DynamicValue(DynamicValue::Object{{"x", DynamicValue(2.0)}}));
  base.merge(other);
  EXPECT_EQ(*base.get("a"), DynamicValue(DynamicValue::Object{{"x", DynamicValue(2.0)}}));
  EXPECT_EQ(base.get_bool("b"), true);
  // The version of the merged document, 9.0.0, is ignored.
  EXPECT_EQ(base.version, (SchemaVersion{1, 0, 0}));
  base.set("b", DynamicValue("replaced"));
  EXPECT_EQ(base.get_str("b"), "replaced");
}

TEST(DynamicValue, GenericJsonConversions) {
  // A number JSON cannot hold becomes null, as the text writer writes it.
  EXPECT_EQ(DynamicValue(std::numeric_limits<double>::infinity()).to_json_value(), nlohmann::json(nullptr));
  EXPECT_EQ(DynamicValue(std::nan("")).to_json_value(), nlohmann::json(nullptr));
  EXPECT_EQ(DynamicValue(2.0).to_json_value().dump(), "2.0");
  // 2^53 + 1 has no exact double; the tie rounds to the even neighbour 2^53, which is
  // 9007199254740992.
  EXPECT_EQ(DynamicValue::from_json_value(nlohmann::json(9007199254740993ULL)), DynamicValue(9007199254740992.0));
  EXPECT_EQ(DynamicValue::from_json_value(nlohmann::json(-3)), DynamicValue(-3.0));

  const auto j = nlohmann::json::parse(R"({"z":[1,"s",null,false],"a":{"b":0.5}})");
  const DynamicValue v = j.get<DynamicValue>();
  // Objects come out in key order, "a" before "z", and the integer 1 returns as 1.0 because
  // numbers are held as doubles.
  EXPECT_EQ(nlohmann::json(v).dump(), R"({"a":{"b":0.5},"z":[1.0,"s",null,false]})");
}

TEST(DynamicData, FromFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-dyn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(good) << R"({"version":"2.0.0","k":"v"})";
  EXPECT_EQ(DynamicData::from_json_file(good).get_str("k"), "v");

  const auto bad = dir / "bad.json";
  // The byte 0xff cannot occur in UTF-8. The file must be refused while being read, so the message
  // has no line or column.
  std::ofstream(bad, std::ios::binary) << "{\"k\":\"\xff\"}";
  if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { DynamicData::from_json_file(bad); })) {
    EXPECT_EQ(std::string(e->what()), "JSON error: Failed to read file " + bad.string() + ": stream did not contain valid UTF-8");
  }
  if (const auto e = orvane::testing::catch_error<OrvaneError>(
          [&] { DynamicData::from_json_file(dir / "missing.json"); })) {
    EXPECT_EQ(std::string(e->what()),
              "JSON error: Failed to read file " + (dir / "missing.json").string() + ": No such file or directory");
  }
  std::filesystem::remove_all(dir);
}

TEST(MigrationRegistry, ExactMatchesOnly) {
  MigrationRegistry registry;
  DynamicData data = DynamicData::with_version({1, 0, 0});
  // Equal versions return before the lookup, so even an empty registry does not throw.
  EXPECT_NO_THROW(registry.migrate(data, {1, 0, 0}, {1, 0, 0}));
  if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { registry.migrate(data, {1, 0, 0}, {2, 0, 0}); })) {
    EXPECT_EQ(e->kind(), OrvaneError::Kind::MigrationNotFound);
    EXPECT_EQ(e->from(), "1.0.0");
    EXPECT_EQ(e->to(), "2.0.0");
    EXPECT_STREQ(e->what(), "no migration found for 1.0.0 \u2192 2.0.0");
  }

  registry.register_migration(V1ToV2Migration{});
  registry.migrate(data, {1, 0, 0}, {2, 0, 0});
  EXPECT_EQ(data.get_bool("migrated"), true);
  EXPECT_EQ(data.version, (SchemaVersion{1, 0, 0}));  // a migration leaves the version to its caller

  DynamicData untouched;
  // Differs from the registered migration in the patch number alone, which is enough for no match.
  EXPECT_THROW(registry.migrate(untouched, {1, 0, 1}, {2, 0, 0}), OrvaneError);
  EXPECT_THROW(registry.migrate(untouched, {1, 0, 0}, {3, 0, 0}), OrvaneError);  // never chained
  // The lookup fails before a migration runs, so the data is left as it was.
  EXPECT_TRUE(untouched.fields.empty());
}

}  // namespace
}  // namespace orvane::core
