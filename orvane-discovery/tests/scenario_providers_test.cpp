// The two scenario providers over real files: the strict reader's failures, the dynamic reader's
// defaults and properties, and the hub-or-ring topology both derive.
#include <utility>

#include <fstream>

#include <gtest/gtest.h>

#include "orvane/discovery/dynamic_scenario_provider.hpp"
#include "orvane/discovery/scenario_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/expect_error.hpp"

using namespace orvane::discovery;
using orvane::core::PropertyValue;
using orvane::core::VeltanHealthStatus;
using orvane::testing::TempDir;
using orvane::testing::run_async;

namespace {
// Binary mode keeps the bytes exactly as given, which the invalid UTF-8 case needs. The unnamed
// stream closes at the end of its statement, so the file is complete on return. The file name is
// fixed, so a second call with the same directory overwrites the first scenario.
std::filesystem::path write_file(const TempDir& dir, const std::string& text) {
  auto p = dir.file("scenario.json");
  std::ofstream(p, std::ios::binary) << text;
  return p;
}
// Loads the text with the dynamic or the strict reader and returns the message of the error that
// the load throws. The directory outlives the load, so a failure comes from the content and not
// from a missing file.
std::string load_error(const std::string& text, bool dynamic) {
  TempDir dir;
  const auto p = write_file(dir, text);
  return orvane::testing::error_text<DiscoveryError>([&] {
    if (dynamic) DynamicScenarioProvider::from_file(p);
    else ScenarioVisualizationProvider::from_file(p);
  });
}
// Writes each edge as "from>to:type", in order, so that one comparison covers ends, type and
// sequence.
std::vector<std::string> edge_texts(const std::vector<orvane::core::TopologyEdge>& edges) {
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(e.from.as_string() + ">" + e.to.as_string() + ":" + e.edge_type);
  return out;
}
// The id doubles as the name; for the topology tests only id and type matter.
orvane::core::VeltanInfo veltan(std::string id, std::string type) {
  return orvane::core::VeltanInfo(id, id, std::move(type), "", {}, VeltanHealthStatus::Unknown, 0);
}
}  // namespace

TEST(ScenarioProvider, ReadsVeltansStrictly) {
  TempDir dir;
  // Strict refers to the fields the reader needs: unknown ones such as ui_config, edges and health
  // are passed over.
  const auto p = write_file(dir, R"({"name":"x","ui_config":{},"edges":[1],"ecosystem":{"veltans":[
    {"id":"alpha","name":"Alpha","type":"gpu","family":"f1","status":"warning","capabilities":["a","b"],
     "position":{"x":1,"y":2.5},"health":"ignored"},
    {"id":"beta","name":"Beta","type":"cpu","family":"f2","status":"Healthy","position":null}]}})");
  auto provider = ScenarioVisualizationProvider::from_file(p);
  auto v = run_async(provider.get_veltans());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].id, "alpha");
  EXPECT_EQ(v[0].endpoint, "scenario://alpha");
  EXPECT_EQ(v[0].capabilities, (std::vector<std::string>{"a", "b"}));
  // Health is taken from "status", not from "health". The lower-case "warning" is recognised,
  // while the capitalised "Healthy" of the second veltan falls back to Unknown without an error.
  EXPECT_EQ(v[0].health, VeltanHealthStatus::Warning);
  EXPECT_EQ(v[0].family_id(), "f1");
  // A position is split into two number properties, with the integer 1 stored as 1.0. A null
  // position adds neither.
  EXPECT_EQ(v[0].properties.at("position_x"), PropertyValue(1.0));
  EXPECT_EQ(v[0].properties.at("position_y"), PropertyValue(2.5));
  EXPECT_EQ(v[1].health, VeltanHealthStatus::Unknown);
  EXPECT_EQ(v[1].properties.count("position_x"), 0u);
  EXPECT_EQ(v[0].last_seen, v[1].last_seen);
  EXPECT_GT(v[0].last_seen, 0u);
  EXPECT_EQ(provider.get_metadata().endpoint, "scenario://local");

  // The text stops inside the veltan object, right after its status, so a case can append one more
  // member and then close all brackets.
  const std::string base = R"({"ecosystem":{"veltans":[{"id":"a","name":"A","type":"t","family":"f","status":"s")";
  const std::pair<std::string, std::string> failures[] = {
      {"{}", "missing field `ecosystem`"},
      {R"({"ecosystem":{"veltans":[{"id":"a","name":"A","type":"t","status":"s"}]}})", "missing field `family`"},
      {base + R"(,"position":{"x":1}}]}})", "missing field `y`"},
      {R"({"ecosystem":{"veltans":[{"id":7,"name":"A","type":"t","family":"f","status":"s"}]}})", "invalid type"},
      {base + R"(,"id":"b"}]}})", "duplicate field `id`"},
      {"{", "Scenario parse error: Failed to parse scenario JSON: "},
  };
  for (const auto& [text, part] : failures) {
    const auto e = load_error(text, false);
    EXPECT_NE(e.find(part), std::string::npos) << text << " gave " << e;
    // Finding the prefix at index 0 means the message starts with it, so each failure carries the
    // same lead-in whatever its detail.
    EXPECT_EQ(e.rfind("Scenario parse error: Failed to parse scenario JSON: ", 0), 0u) << e;
  }
  // An ecosystem without "veltans" is accepted here and gives an empty list, whereas the dynamic
  // reader rejects it.
  EXPECT_EQ(run_async(ScenarioVisualizationProvider::from_file(write_file(dir, R"({"ecosystem":{}})")).get_topology()).size(), 0u);
}

TEST(ScenarioProvider, UnreadableFile) {
  TempDir dir;
  if (const auto e = orvane::testing::catch_error<DiscoveryError>(
          [&] { ScenarioVisualizationProvider::from_file(dir.file("missing.json")); })) {
    EXPECT_EQ(e->kind(), DiscoveryError::Kind::FileRead);
    EXPECT_EQ(std::string(e->what()), "Failed to read file: " + dir.file("missing.json").string());
  }
  // The byte 0xff cannot occur in UTF-8, and it is reported as a failure to read the file, not as
  // a JSON error.
  EXPECT_EQ(load_error("{\"ecosystem\":{\"x\":\"\xff\"}}", true).rfind("Failed to read file: ", 0), 0u);
}

TEST(ScenarioProvider, HubOrRingTopology) {
  // The first veltan of type "sorvenne" becomes the hub and gets an edge to each veltan with a
  // different id. The second "h" is left out because it shares the hub's id, and "d" is an
  // ordinary target although it has the hub type too.
  const std::vector<orvane::core::VeltanInfo> hub = {veltan("a", "gpu"), veltan("h", "sorvenne"), veltan("c", "x"),
                                                     veltan("h", "y"), veltan("d", "sorvenne")};
  EXPECT_EQ(edge_texts(scenario_topology(hub, true)),
            (std::vector<std::string>{"h>a:coordination", "h>c:coordination", "h>d:coordination"}));
  // Without a hub each veltan points to the next and the last one back to the first.
  EXPECT_EQ(edge_texts(scenario_topology({veltan("a", "x"), veltan("b", "x")}, false)),
            (std::vector<std::string>{"a>b:peer", "b>a:peer"}));
  // A ring of one would point to itself; the flag decides whether that edge is kept (true) or
  // dropped (false).
  EXPECT_EQ(edge_texts(scenario_topology({veltan("a", "x")}, true)), (std::vector<std::string>{"a>a:peer"}));
  EXPECT_TRUE(scenario_topology({veltan("a", "x")}, false).empty());
  EXPECT_TRUE(scenario_topology({}, true).empty());
}

TEST(DynamicScenarioProvider, DefaultsAndProperties) {
  TempDir dir;
  // The three entries cover an empty object, one with wrongly typed and null values, and one that
  // brings its own family_id.
  const auto p = write_file(dir, R"({"version":"2.0.0","name":"Lab","edges":[],"ecosystem":{"veltans":[
    {},
    {"id":5,"name":"B","type":"gpu","status":"critical","family":"f1","capabilities":["a",1,null,"b"],
     "meta":{"a":null,"b":true},"note":null,"position":{"x":1,"y":2}},
    {"id":"c","family_id":"kept"}]}})");
  auto provider = DynamicScenarioProvider::from_file(p);
  EXPECT_EQ(provider.version(), "2.0.0");
  EXPECT_EQ(provider.name(), "Lab");
  EXPECT_EQ(provider.get_metadata().name, "Dynamic Scenario: Lab");
  // Top-level fields that the provider does not interpret stay reachable by name.
  ASSERT_NE(provider.get_field("edges"), nullptr);
  auto v = run_async(provider.get_veltans());
  ASSERT_EQ(v.size(), 3u);
  // Missing values are filled in, with the zero-based position in the array making the default id
  // and name distinct.
  EXPECT_EQ(v[0].id, "veltan-0");
  EXPECT_EQ(v[0].name, "Unknown Veltan 0");
  EXPECT_EQ(v[0].veltan_type, "Unknown");
  EXPECT_EQ(v[0].endpoint, "scenario://dynamic");
  EXPECT_TRUE(v[0].properties.empty());
  // The id 5 is a number, not a string, so the veltan at index 1 gets the default id. The original
  // value is not lost: it stays among the properties as 5.0.
  EXPECT_EQ(v[1].id, "veltan-1");
  EXPECT_EQ(v[1].health, VeltanHealthStatus::Critical);
  EXPECT_EQ(v[1].capabilities, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v[1].properties.at("id"), PropertyValue(5.0));
  // The capabilities field keeps only strings, while the property of the same name also keeps the
  // number and drops just the null.
  EXPECT_EQ(v[1].properties.at("capabilities"), PropertyValue(PropertyValue::Array{"a", 1.0, "b"}));
  // "family" is also stored as family_id, and the original key stays beside it.
  EXPECT_EQ(v[1].properties.at("family_id"), PropertyValue("f1"));
  EXPECT_EQ(v[1].properties.at("family"), PropertyValue("f1"));
  // Nulls are dropped inside nested objects as well, so only "b" is left of "meta".
  PropertyValue::Object meta;
  meta.emplace("b", PropertyValue(true));
  EXPECT_EQ(v[1].properties.at("meta"), PropertyValue(meta));
  EXPECT_EQ(v[1].properties.count("note"), 0u);
  // The position stays one object property here; the strict reader splits it into position_x and
  // position_y.
  EXPECT_EQ(v[1].properties.count("position_x"), 0u);
  EXPECT_NE(v[1].properties.at("position").if_object(), nullptr);
  EXPECT_EQ(v[2].properties.at("family_id"), PropertyValue("kept"));
  // No type here is the hub type, so three veltans make a ring of three edges.
  EXPECT_EQ(edge_texts(run_async(provider.get_topology())).size(), 3u);

  auto plain = DynamicScenarioProvider::from_file(write_file(dir, R"({"ecosystem":{"veltans":[{"id":"x"}]}})"));
  EXPECT_FALSE(plain.version());
  // A scenario without a name is itself called "Dynamic Scenario", which then follows the fixed
  // prefix of the same words.
  EXPECT_EQ(plain.get_metadata().name, "Dynamic Scenario: Dynamic Scenario");
  // For a single veltan this provider yields no edge to itself.
  EXPECT_TRUE(run_async(plain.get_topology()).empty());
}

TEST(DynamicScenarioProvider, LoadFailures) {
  // A field of the wrong type is reported as missing, as with an array for "ecosystem" or an
  // object for "veltans". One bad entry fails the whole load, and its number counts from zero: the
  // 5 after {"id":"a"} is Veltan 1.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "Scenario parse error: Missing 'ecosystem' field in scenario"},
      {R"({"ecosystem":[]})", "Scenario parse error: Missing 'ecosystem' field in scenario"},
      {R"({"ecosystem":{}})", "Scenario parse error: Missing 'veltans' array in ecosystem"},
      {R"({"ecosystem":{"veltans":{}}})", "Scenario parse error: Missing 'veltans' array in ecosystem"},
      {R"({"ecosystem":{"veltans":[{"id":"a"},5]}})", "Scenario parse error: Veltan 1 is not an object"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(load_error(text, true), want) << text;
  const auto e = load_error("[1]", true);
  EXPECT_EQ(e.rfind("Scenario parse error: ", 0), 0u) << e;
  // Text that is not JSON gets a longer lead-in than a wrong structure, because the parser's own
  // error is wrapped in the scenario error.
  EXPECT_EQ(load_error("{", true).rfind("Scenario parse error: JSON error: Failed to parse dynamic data from JSON: ", 0), 0u)
      << load_error("{", true);
}
