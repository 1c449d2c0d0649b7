/*
 * Pins the exact output, the accepted input and the error texts of ids, health states, service
 * descriptions and connection metrics in three forms: JSON text, RON text and nlohmann::json
 * trees. The error helpers give back the message of a failed read and an empty string when the
 * read succeeds, so one table can hold both outcomes. Reading a service description has two
 * stages: the fields are read first, then older or duplicate places for the same fact are folded
 * into `properties` and `endpoint`. Several tests therefore compare against the folded value and
 * not against the text that was read. Each test builds its own values, so they can run in any
 * order.
 */
#include "orvane/core/model/veltan_info.hpp"

#include <cmath>
#include <unordered_map>

#include <gtest/gtest.h>

#include "orvane/testing/read_errors.hpp"

namespace orvane::core {
namespace {

using testing::json_error;
using testing::ron_error;
using testing::tree_error;

// ---- identity and health ----

TEST(VeltanId, SharedTextComparedAndHashedByBytes) {
  const VeltanId a("service-a");
  const VeltanId copy = a;
  EXPECT_EQ(copy.str().data(), a.str().data());  // copying shares the bytes
  EXPECT_EQ(copy, a);
  EXPECT_EQ(a, "service-a");
  {
    // The shared text outlives every holder but the last; a moved-from id is empty.
    VeltanId held = a;
    VeltanId moved = std::move(held);
    EXPECT_EQ(held, "");
    EXPECT_EQ(moved.str().data(), a.str().data());
    held = moved;
    // Assigning to one holder swaps only the text that holder refers to. `held` still reads
    // "service-a" after `moved` becomes "other", so shared bytes are never edited in place.
    moved = VeltanId("other");
    EXPECT_EQ(held, "service-a");
    EXPECT_EQ(moved, "other");
  }
  EXPECT_EQ(a, "service-a");

  // `std::equal_to<>` together with the hash lets `find` take a `std::string_view` without
  // building an id first. That works only while an id and a plain view of the same bytes hash
  // alike and compare equal.
  std::unordered_map<VeltanId, int, VeltanIdHash, std::equal_to<>> map;
  map.emplace(VeltanId("Node"), 1);
  map.emplace(VeltanId("node"), 2);
  // Case is significant: "Node" and "node" are two keys, and "NODE" below finds neither.
  EXPECT_EQ(map.size(), 2u);
  ASSERT_NE(map.find(std::string_view("node")), map.end());
  EXPECT_EQ(map.find(std::string_view("node"))->second, 2);
  EXPECT_EQ(map.find(std::string_view("NODE")), map.end());
  EXPECT_EQ(std::hash<VeltanId>{}(a), std::hash<std::string_view>{}("service-a"));

  // The bytes are kept exactly, whatever their length or content.
  for (const std::string& text : {std::string("x"), std::string("a\0b", 3), std::string(15, 'q'), std::string(16, 'r'),
                                 std::string(100000, 'z')}) {
    // The three-byte text has a zero byte in the middle, so code that went through a C string
    // would keep only "a" and fail here.
    const VeltanId id(text);
    EXPECT_EQ(id.str(), text);
    EXPECT_EQ(id.as_string(), text);
    // Dropping the last byte must make the id differ. For "x" this compares with the empty string.
    EXPECT_NE(id, text.substr(0, text.size() - 1));
  }
}

TEST(VeltanId, JsonAndRonForms) {
  EXPECT_EQ(serial::write_json(VeltanId()), R"("")");
  EXPECT_EQ(serial::read_json<VeltanId>(R"("")"), VeltanId(""));
  const VeltanId escaped = serial::read_json<VeltanId>(R"("a\"b\u00e9\\")");
  EXPECT_EQ(escaped, "a\"b\xC3\xA9\\");
  EXPECT_EQ(serial::read_json<VeltanId>(serial::write_json(escaped)), escaped);
  EXPECT_EQ(serial::from_value<VeltanId>(nlohmann::json("x")), "x");
  EXPECT_EQ(serial::write_ron(VeltanId("x")), R"("x")");
  // A RON raw string resolves no escapes, so the result ends in a backslash and the letter n, not
  // in a line break.
  EXPECT_EQ(serial::read_ron<VeltanId>(R"(r"raw\n")"), "raw\\n");

  // The column is that of the last byte consumed: 2 for `42`, 4 for `null`. A document tree keeps
  // no positions, so the same failure read from a tree has no "at line" part.
  EXPECT_EQ(json_error<VeltanId>("42"), "invalid type: integer `42`, expected a string at line 1 column 2");
  EXPECT_EQ(tree_error<VeltanId>("42"), "invalid type: integer `42`, expected a string");
  EXPECT_EQ(json_error<VeltanId>("null"), "invalid type: null, expected a string at line 1 column 4");
  // For RON only the failure is required; the wording is left free.
  EXPECT_NE(ron_error<VeltanId>("42"), "");
}

TEST(VeltanHealthStatus, NamesAndForms) {
  const VeltanHealthStatus all[] = {VeltanHealthStatus::Healthy, VeltanHealthStatus::Warning,
                                    VeltanHealthStatus::Critical, VeltanHealthStatus::Unknown};
  // Runs parallel to `all`: entry i is the spelling of state i. A new state needs an entry in both
  // arrays and a higher loop bound, or it goes unchecked.
  const char* names[] = {"Healthy", "Warning", "Critical", "Unknown"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(to_string(all[i]), names[i]);
    EXPECT_EQ(serial::write_json(all[i]), std::string("\"") + names[i] + "\"");
    EXPECT_EQ(serial::read_json<VeltanHealthStatus>(serial::write_json(all[i])), all[i]);
    EXPECT_EQ(serial::to_value(all[i]), nlohmann::json(names[i]));
    // RON writes the state as a bare identifier, while JSON puts it in quotes.
    EXPECT_EQ(serial::write_ron(all[i]), names[i]);
    EXPECT_EQ(serial::read_ron<VeltanHealthStatus>(names[i]), all[i]);
  }
}

TEST(VeltanHealthStatus, Reading) {
  EXPECT_EQ(serial::read_json<VeltanHealthStatus>(R"("Warning")"), VeltanHealthStatus::Warning);
  // A state may also be an object with the variant name as its single key and null as the content.
  // Any other content, such as the 1 in the table below, is an error.
  EXPECT_EQ(serial::read_json<VeltanHealthStatus>(R"( { "Warning" : null } )"), VeltanHealthStatus::Warning);
  EXPECT_EQ(serial::from_value<VeltanHealthStatus>(nlohmann::json::parse(R"({"Critical":null})")),
            VeltanHealthStatus::Critical);

  // The names appear in this fixed order in the message, so reordering or adding a state changes
  // every text built from this string.
  const std::string variants = "expected one of `Healthy`, `Warning`, `Critical`, `Unknown`";
  struct Case {
    const char* json;
    std::string message;
  };
  // Spelling must match exactly, including case and leading blanks. For an unknown name the column
  // is that of the closing quote: `"warning"` is nine bytes long, hence column 9. A value that is
  // neither a string nor an object gets the plain "expected value" at its first byte.
  const Case cases[] = {
      {R"("warning")", "unknown variant `warning`, " + variants + " at line 1 column 9"},
      {R"("WARNING")", "unknown variant `WARNING`, " + variants + " at line 1 column 9"},
      {R"("Degraded")", "unknown variant `Degraded`, " + variants + " at line 1 column 10"},
      {R"("")", "unknown variant ``, " + variants + " at line 1 column 2"},
      {R"(" Warning")", "unknown variant ` Warning`, " + variants + " at line 1 column 10"},
      {R"({"Warning":1})", "invalid type: integer `1`, expected unit variant at line 1 column 12"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<VeltanHealthStatus>(c.json), c.message) << c.json;
  // An object with two variant names is ambiguous and is refused, even though each entry would be
  // valid alone.
  EXPECT_NE(json_error<VeltanHealthStatus>(R"({"Warning":null,"Healthy":null})"), "");

  // The tree reader words a wrong type differently from the text reader: it names the offending
  // value and the enum, where JSON text yields "expected value".
  EXPECT_EQ(tree_error<VeltanHealthStatus>("5"), "invalid type: integer `5`, expected enum VeltanHealthStatus");
  EXPECT_EQ(tree_error<VeltanHealthStatus>("null"), "invalid type: null, expected enum VeltanHealthStatus");
  EXPECT_EQ(tree_error<VeltanHealthStatus>(R"("healthy")"), "unknown variant `healthy`, " + variants);
  EXPECT_NE(ron_error<VeltanHealthStatus>("Degraded").find("Degraded"), std::string::npos);
}

// ---- service descriptions ----

VeltanInfo full_sample() {
  // The repeated "render" shows that capabilities are a plain list that keeps order and
  // duplicates. The unset members of the two blocks below let the writers show that they leave out
  // what is absent.
  VeltanInfo v("svc-1", "Alpha", "compute", "unix:///run/a.sock", {"render", "render", "gpu"},
               VeltanHealthStatus::Warning, 1700000000);
  v.endpoints = VeltanEndpoints{"/run/a.sock", std::nullopt};
  v.metadata = VeltanMetadata{"1.2.0", std::nullopt, "n1"};
  v.set_trust_level(3);
  return v;
}

// Member order is part of the expected text, so moving a field in the writer breaks this test.
// Absent optionals are left out, not written as null. The trust level lives in `properties` as a
// floating-point number, which is why 3 comes out as `3.0`.
TEST(VeltanInfo, WritesJsonInDeclarationOrder) {
  EXPECT_EQ(serial::write_json(full_sample()),
            R"({"id":"svc-1","name":"Alpha","veltan_type":"compute","endpoint":"unix:///run/a.sock",)"
            R"("capabilities":["render","render","gpu"],"health":"Warning","last_seen":1700000000,)"
            R"("endpoints":{"unix_socket":"/run/a.sock"},"metadata":{"version":"1.2.0","node_id":"n1"},)"
            R"("properties":{"trust_level":3.0}})");

  VeltanInfo bare("x", "", "", "", {}, VeltanHealthStatus::Healthy, 0);
  EXPECT_EQ(serial::write_json(bare),
            R"({"id":"x","name":"","veltan_type":"","endpoint":"","capabilities":[],"health":"Healthy",)"
            R"("last_seen":0,"properties":{}})");
  // A block that is present but has no members set is written as `{}`, which keeps it distinct
  // from the absent block above, where the key is missing altogether.
  bare.endpoints = VeltanEndpoints{};
  bare.metadata = VeltanMetadata{};
  EXPECT_NE(serial::write_json(bare).find(R"("endpoints":{},"metadata":{},"properties":{})"), std::string::npos);

  // The document tree sorts members by key.
  EXPECT_EQ(serial::to_value(full_sample()).dump(),
            R"({"capabilities":["render","render","gpu"],"endpoint":"unix:///run/a.sock",)"
            R"("endpoints":{"unix_socket":"/run/a.sock"},"health":"Warning","id":"svc-1","last_seen":1700000000,)"
            R"("metadata":{"node_id":"n1","version":"1.2.0"},"name":"Alpha","properties":{"trust_level":3.0},)"
            R"("veltan_type":"compute"})");
}

TEST(VeltanInfo, RoundTripsThroughEveryForm) {
  VeltanInfo v = full_sample();
  v.properties.emplace("nested", PropertyValue(PropertyValue::Array{1.0, PropertyValue(), "x"}));
  v.properties.emplace("family_id", PropertyValue("fam"));
  // Reading converts the metadata block into properties; once that is done it changes nothing.
  v.migrate_metadata_to_properties();
  // Without the conversion beforehand these would differ: the sample's metadata holds version
  // "1.2.0" and node id "n1", which reading copies into `properties`, so the value read back would
  // have two entries more than the one written.
  EXPECT_EQ(serial::read_json<VeltanInfo>(serial::write_json(v)), v);
  EXPECT_EQ(serial::from_value<VeltanInfo>(serial::to_value(v)), v);
  EXPECT_EQ(serial::read_ron<VeltanInfo>(serial::write_ron(v)), v);
}

TEST(VeltanInfo, WritesRon) {
  VeltanInfo v("a", "A", "t", "e", {}, VeltanHealthStatus::Critical, 5);
  v.endpoints = VeltanEndpoints{};
  v.metadata = VeltanMetadata{"1", std::nullopt, std::nullopt};
  v.set_family_id("f");
  // The layout is fixed down to the bytes: CRLF line ends, four-space steps and a trailing comma
  // after each member. Optional blocks are wrapped in `Some`, so an empty but present one reads
  // `Some(())`, and its unset members are left out.
  EXPECT_EQ(serial::write_ron(v),
            "(\r\n"
            "    id: \"a\",\r\n"
            "    name: \"A\",\r\n"
            "    veltan_type: \"t\",\r\n"
            "    endpoint: \"e\",\r\n"
            "    capabilities: [],\r\n"
            "    health: Critical,\r\n"
            "    last_seen: 5,\r\n"
            "    endpoints: Some(()),\r\n"
            "    metadata: Some((\r\n"
            "        version: Some(\"1\"),\r\n"
            "    )),\r\n"
            "    properties: {\r\n"
            "        \"family_id\": \"f\",\r\n"
            "    },\r\n"
            ")");
}

TEST(VeltanInfo, ConversionFromTheWireRecord) {
  const char* base = R"("id":"a","name":"n","endpoint":"","capabilities":[],"health":"Healthy","last_seen":1)";
  // `base` has no type field, so each `extra` must supply "type" or "veltan_type", and must begin
  // with a comma.
  auto read = [&](std::string extra) { return serial::read_json<VeltanInfo>("{" + std::string(base) + extra + "}"); };

  // "type" is accepted as another name for "veltan_type" on input; output uses only the latter.
  const VeltanInfo typed = read(R"(,"type":"sensor")");
  EXPECT_EQ(typed.veltan_type, "sensor");

  // Top-level trust level and family id go into properties; a value already there wins.
  const VeltanInfo top = read(R"(,"veltan_type":"t","trust_level":7,"family_id":"fam")");
  EXPECT_EQ(top.trust_level(), 7);
  EXPECT_EQ(top.family_id(), "fam");
  const nlohmann::json written = nlohmann::json::parse(serial::write_json(top));  // never at the top level
  EXPECT_FALSE(written.contains("trust_level") || written.contains("family_id") || written.contains("type"));
  // The existing property wins even when it is unusable as a trust level: "high" stays, the
  // top-level 7 is dropped, and `trust_level()` finds no number to return.
  const VeltanInfo kept = read(R"(,"veltan_type":"t","trust_level":7,"properties":{"trust_level":"high"})");
  EXPECT_EQ(*kept.properties.at("trust_level").if_string(), "high");
  EXPECT_EQ(kept.trust_level(), std::nullopt);

  // The metadata block fills version, family id and node id where absent; the top level beats it.
  const VeltanInfo meta =
      read(R"(,"veltan_type":"t","family_id":"top","metadata":{"version":"2","family_id":"old","node_id":"n9"})");
  EXPECT_EQ(*meta.properties.at("version").if_string(), "2");
  EXPECT_EQ(meta.family_id(), "top");
  EXPECT_EQ(*meta.properties.at("node_id").if_string(), "n9");
  ASSERT_TRUE(meta.metadata);
  // Folding copies and does not move: the block keeps its own family id "old" while `family_id()`
  // answers "top", so the two can disagree after a read.
  EXPECT_EQ(meta.metadata->family_id, "old");

  // The endpoints block fills an endpoint that is empty or exactly "unknown".
  struct EndpointCase {
    const char* endpoint;
    const char* endpoints;
    const char* expected;
  };
  const EndpointCase cases[] = {
      {"", R"({"unix_socket":"/s","http":"http://h"})", "unix:///s"},
      {"unknown", R"({"http":"http://h"})", "http://h"},
      {"Unknown", R"({"http":"http://h"})", "Unknown"},
      {"tcp://x", R"({"unix_socket":"/s"})", "tcp://x"},
      {"", "{}", ""},
      {"", "null", ""},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"id":"a","name":"n","veltan_type":"t","endpoint":")") + c.endpoint +
                             R"(","capabilities":[],"health":"Healthy","last_seen":1,"endpoints":)" + c.endpoints + "}";
    EXPECT_EQ(serial::read_json<VeltanInfo>(text).endpoint, c.expected) << text;
  }

  // The same steps in place.
  VeltanInfo v("a", "n", "t", "unknown", {}, VeltanHealthStatus::Unknown, 0);
  v.metadata = VeltanMetadata{std::nullopt, "f", std::nullopt};
  v.endpoints = VeltanEndpoints{std::nullopt, "http://h"};
  // Despite its name, this call also fills `endpoint` from the endpoints block.
  v.migrate_metadata_to_properties();
  EXPECT_EQ(v.family_id(), "f");
  EXPECT_EQ(v.endpoint, "http://h");
}

TEST(VeltanInfo, ReadingRulesAndMessages) {
  // These are 89 bytes, so with the opening brace they end at column 90. The columns below follow
  // from that: `,"last_seen":` takes 91 to 103, and the value `3.0` ends at 106.
  const std::string ok = R"("id":"a","name":"n","veltan_type":"t","endpoint":"e","capabilities":[],"health":"Healthy")";
  struct Case {
    std::string json;
    const char* message;  // "" when the read succeeds
  };
  // The first three entries show what is tolerated: unknown fields of any depth, a repeated key
  // inside `properties`, and null for the optional fields. A null `properties` is refused, since
  // it is a map and not an optional. Missing fields are reported in declaration order, so
  // `{"name":"n"}` complains about `id`. A repeated field is reported at the end of its second
  // key, before the value is read, and "type" counts as a repeat of "veltan_type" in either order.
  const Case cases[] = {
      {"{" + ok + R"(,"last_seen":1,"extra":{"deep":[1,{"x":null}]}})", ""},
      {"{" + ok + R"(,"last_seen":1,"properties":{"a":1,"a":2}})", ""},
      {"{" + ok + R"(,"last_seen":1,"endpoints":null,"metadata":null,"trust_level":null,"family_id":null})", ""},
      {"{" + ok + "}", "missing field `last_seen` at line 1 column 91"},
      {R"({"id":"a","name":"n","endpoint":"e","capabilities":[],"health":"Healthy","last_seen":1})",
       "missing field `veltan_type` at line 1 column 87"},
      {R"({"name":"n"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"a","type":"x","veltan_type":"y"})", "duplicate field `veltan_type` at line 1 column 34"},
      {R"({"id":"a","veltan_type":"y","type":"x"})", "duplicate field `veltan_type` at line 1 column 34"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {"{" + ok + R"(,"last_seen":3.0})", "invalid type: floating point `3.0`, expected u64 at line 1 column 106"},
      {"{" + ok + R"(,"last_seen":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 105"},
      {"{" + ok + R"(,"last_seen":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 106"},
      {"{" + ok + R"(,"last_seen":1,"trust_level":3.0})",
       "invalid type: floating point `3.0`, expected u8 at line 1 column 122"},
      {"{" + ok + R"(,"last_seen":1,"trust_level":256})", "invalid value: integer `256`, expected u8 at line 1 column 122"},
      {"{" + ok + R"(,"last_seen":1,"properties":null})", "invalid type: null, expected a map at line 1 column 122"},
      {"{" + ok + R"(,"last_seen":1,"endpoints":{"http":"h","http":"i"}})",
       "duplicate field `http` at line 1 column 135"},
      {"{" + ok + R"(,"last_seen":1,"metadata":{"version":2}})",
       "invalid type: integer `2`, expected a string at line 1 column 128"},
      {"{" + ok + R"(,"last_seen":1,"endpoints":"x"})",
       "invalid type: string \"x\", expected struct VeltanEndpoints at line 1 column 120"},
      {"5", "invalid type: integer `5`, expected struct VeltanInfoWire at line 1 column 1"},
      {R"("a")", "invalid type: string \"a\", expected struct VeltanInfoWire at line 1 column 3"},
      // Positional: seven required fields, five that may be left off.
      {R"(["a","n","t","e",[],"Healthy",1])", ""},
      {R"(["a","n","t","e",[],"Healthy",1,["/s","h"],["v",null,null],{},5,"f"])", ""},
      {R"(["a","n","t","e",[],"Healthy"])",
       "invalid length 6, expected struct VeltanInfoWire with 12 elements at line 1 column 30"},
      {R"(["a","n","t","e",[],"Healthy",1,["/s"]])",
       "invalid length 1, expected struct VeltanEndpoints with 2 elements at line 1 column 38"},
      {R"(["a","n","t","e",[],"Healthy",1,null,["v"]])",
       "invalid length 1, expected struct VeltanMetadata with 3 elements at line 1 column 42"},
      {R"(["a","n","t","e",[],"Healthy",1,null,null,{},null,null,0])", "trailing characters at line 1 column 56"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<VeltanInfo>(c.json), c.message) << c.json;

  // The array form goes through the same folding as the object form. Elements 8 to 12 are
  // endpoints, metadata, properties, trust level and family id, so the empty endpoint is filled
  // from "/s", and 5 and "f" end up in `properties`.
  const VeltanInfo pos = serial::read_json<VeltanInfo>(R"(["a","n","t","",[],"Healthy",1,["/s","h"],["v",null,null],{},5,"f"])");
  EXPECT_EQ(pos.endpoint, "unix:///s");
  EXPECT_EQ(pos.trust_level(), 5);
  EXPECT_EQ(pos.family_id(), "f");
  EXPECT_EQ(*pos.properties.at("version").if_string(), "v");
}

TEST(VeltanInfo, ReadingFromADocumentTree) {
  // Repeated keys are gone from the tree; "type" with "veltan_type" is still a duplicate.
  EXPECT_EQ(tree_error<VeltanInfo>(
                R"({"id":"a","id":"b","name":"n","veltan_type":"t","endpoint":"e","capabilities":[],"health":"Healthy","last_seen":1})"),
            "");
  EXPECT_EQ(tree_error<VeltanInfo>(R"({"id":"a","type":"x","veltan_type":"y"})"), "duplicate field `veltan_type`");
  EXPECT_EQ(tree_error<VeltanInfo>(R"({"id":"a"})"), "missing field `name`");
  // An empty array is judged as a positional record that stops too early, not as a wrong type.
  EXPECT_EQ(tree_error<VeltanInfo>("[]"), "invalid length 0, expected struct VeltanInfoWire with 12 elements");
}

TEST(VeltanInfo, AListFailsAsAWhole) {
  const std::string good = R"({"id":"a","name":"n","veltan_type":"t","endpoint":"e","capabilities":[],"health":"Healthy","last_seen":1})";
  // The same description twice gives two elements; reading a list does not merge equal ids.
  EXPECT_EQ(serial::read_json<std::vector<VeltanInfo>>("[" + good + "," + good + "]").size(), 2u);
  // One bad element discards the two good ones before it. Each good element is 105 bytes, but the
  // column shows where the third...
  EXPECT_EQ(json_error<std::vector<VeltanInfo>>("[" + good + R"(,{"id":"b"}])"),
            "missing field `name` at line 1 column 117");
}

TEST(VeltanInfo, PropertiesAndCapabilities) {
  VeltanInfo v("a", "n", "t", "e", {"render", "gpu"}, VeltanHealthStatus::Healthy, 0);
  EXPECT_EQ(v.trust_level(), std::nullopt);
  EXPECT_EQ(v.family_id(), std::nullopt);

  struct Case {
    PropertyValue stored;
    std::optional<std::uint8_t> trust;
  };
  // A stored number is cut down to 0 to 255 on access: -3 gives 0, 1000 gives 255, 254.9 loses its
  // fraction and gives 254, and NaN gives 0. Text is not parsed, so "12" gives none.
  const Case cases[] = {
      {PropertyValue(-3.0), 0},   {PropertyValue(254.9), 254},       {PropertyValue(1000.0), 255},
      {PropertyValue(std::nan("")), 0}, {PropertyValue(12.0), 12},   {PropertyValue("12"), std::nullopt},
  };
  for (const auto& c : cases) {
    // `emplace` would keep the first case's value for the whole loop; `insert_or_assign` replaces
    // it each time.
    v.properties.insert_or_assign("trust_level", c.stored);
    EXPECT_EQ(v.trust_level(), c.trust) << to_json_string(c.stored);
  }
  v.properties.insert_or_assign("family_id", PropertyValue(1.0));
  EXPECT_EQ(v.family_id(), std::nullopt);

  // The setters overwrite what is there, unlike reading, where an existing property wins. At this
  // point `v` still holds the text "12" as trust level and the number 1.0 as family id, and both
  // are replaced.
  VeltanInfo w = std::move(v).with_family_id("fam").with_trust_level(200);
  EXPECT_EQ(w.family_id(), "fam");
  EXPECT_EQ(w.trust_level(), 200);
  EXPECT_EQ(*w.properties.at("trust_level").if_number(), 200.0);

  // A capability matches only as a whole and byte for byte: no case folding, prefix match or
  // trimming.
  EXPECT_TRUE(w.has_capability("gpu"));
  EXPECT_FALSE(w.has_capability("GPU"));
  EXPECT_FALSE(w.has_capability("gp"));
  EXPECT_FALSE(w.has_capability(" gpu"));
  EXPECT_TRUE(w.has_any_capability({"audio", "render"}));
  EXPECT_FALSE(w.has_any_capability({"audio"}));
  // Asking for any of no capabilities is false, so an empty request does not match every service.
  EXPECT_FALSE(w.has_any_capability({}));
  w.capabilities.clear();
  EXPECT_FALSE(w.has_any_capability({"render"}));
}

TEST(ConnectionMetrics, Forms) {
  EXPECT_EQ(serial::write_json(ConnectionMetrics{}), "{}");
  EXPECT_EQ(serial::write_json(ConnectionMetrics{3, 2.0, std::nullopt}), R"({"request_count":3,"avg_latency_ms":2.0})");
  EXPECT_EQ(serial::read_json<ConnectionMetrics>("[]"), ConnectionMetrics{});
  // An array may stop early here and the rest stay unset, whereas the endpoints block above
  // refuses an array of one.
  EXPECT_EQ(serial::read_json<ConnectionMetrics>("[1]"), (ConnectionMetrics{1, std::nullopt, std::nullopt}));
  // An integer is accepted where a floating-point number is expected, so 4 reads as 4.0, and null
  // leaves the member unset.
  EXPECT_EQ(serial::read_json<ConnectionMetrics>(R"({"avg_latency_ms":4,"error_count":null})"),
            (ConnectionMetrics{std::nullopt, 4.0, std::nullopt}));
  EXPECT_EQ(json_error<ConnectionMetrics>(R"({"request_count":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 19");
  EXPECT_EQ(json_error<ConnectionMetrics>("true"),
            "invalid type: boolean `true`, expected struct ConnectionMetrics at line 1 column 4");
  EXPECT_EQ(serial::write_ron(ConnectionMetrics{}), "()");
  // In RON a present optional is spelled with `Some`, and members that are not named stay unset.
  EXPECT_EQ(serial::read_ron<ConnectionMetrics>("(avg_latency_ms: Some(1.5))"),
            (ConnectionMetrics{std::nullopt, 1.5, std::nullopt}));
}

}  // namespace
}  // namespace orvane::core
