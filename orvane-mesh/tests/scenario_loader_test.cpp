/*
 * Checks how scenario JSON is loaded from text and from files, and what is derived from it
 * afterwards. Small documents are assembled around a list of nodes, loaded, and then queried for
 * their domain, bindings and thresholds. Failures must arrive as ScenarioError, with one kind for
 * text that does not parse into a scenario and another for files that cannot be read as text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/mesh/scenario_loader.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"

namespace {
using namespace orvane::mesh;

// `extra` is pasted in front of the "ecosystem" key, so a non-empty value has to end with its own
// comma, as in "domain":"Custom",.
std::string with_nodes(const std::string& nodes, const std::string& extra = "") {
  return R"({"name":"n","description":"d",)" + extra + R"("ecosystem":{"veltans":[)" + nodes + "]}}";
}

TEST(ScenarioLoader, MinimalAndInference) {
  auto s = LoadedScenario::from_json(with_nodes(""));
  EXPECT_EQ(s.version, "");
  EXPECT_FALSE(s.domain);
  EXPECT_TRUE(s.all_bindings().empty());
  EXPECT_EQ(s.inferred_domain(), "measurement");

  struct Case { std::string families; std::string extra; std::string_view want; };
  // Node order decides between families: Welmoor gives "agriculture" when it comes first, but not
  // when it follows Istrelle. The family need not be spelled exactly. An explicit domain overrides
  // the families even when it is an empty string, whereas null counts as absent and leaves the
  // choice to them.
  const std::vector<Case> cases{
      {R"({"id":"a","name":"a"},{"id":"b","name":"b","family":"morvit"},{"id":"c","name":"c","family":"Istrelle"},{"id":"d","name":"d","family":"Welmoor"})", "", "measurement"},
      {R"({"id":"a","name":"a","family":"Welmoor"},{"id":"c","name":"c","family":"Istrelle"})", "", "agriculture"},
      {R"({"id":"a","name":"a","family":" Welmoor"},{"id":"c","name":"c","family":"welmoor"})", "", "agriculture"},
      {R"({"id":"a","name":"a","family":"Welmoor"})", R"("domain":"Custom",)", "Custom"},
      {R"({"id":"a","name":"a","family":"Welmoor"})", R"("domain":"",)", ""},
      {R"({"id":"a","name":"a","family":"Crendal"})", R"("domain":null,)", "neural"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadedScenario::from_json(with_nodes(c.families, c.extra)).inferred_domain(), c.want);
}

TEST(ScenarioLoader, ChannelsEdgesAndErrors) {
  // Loading is lenient about content it does not need: the unknown key "skip" is passed over, node
  // "b" has no channels, and the edge may point to "zz", which no node has.
  auto s = LoadedScenario::from_json(with_nodes(
      R"({"id":"a","name":"a","health":255,"skip":{"x":[1]},"data_channels":[{"channel_type":"bar","id":"b1","label":"","categories":[],"values":[],"unit":""},{"channel_type":"bar","id":"b2","label":"","categories":[],"values":[],"unit":""}]},
         {"id":"b","name":"b"},
         {"id":"c","name":"c","data_channels":[{"channel_type":"bar","id":"b3","label":"","categories":[],"values":[],"unit":""}],
          "clinical_ranges":[{"label":"l","min":0,"max":1,"status":"normal"}]})",
      R"("edges":[{"from":"a","to":"zz","type":"t"}],)"));
  auto all = s.all_bindings();
  ASSERT_EQ(all.size(), 3u);
  // Channels are flattened in node order and, within a node, in channel order: b1 and b2 from "a",
  // then b3 from "c".
  EXPECT_EQ(all[0].get().id(), "b1");
  EXPECT_EQ(all[2].get().id(), "b3");
  EXPECT_EQ(s.all_thresholds().size(), 1u);
  EXPECT_EQ(s.ecosystem.veltans[0].health, 255);
  // The edge's "type" key does not feed this field, which therefore keeps its empty default.
  EXPECT_EQ(s.edges.at(0).edge_type, "");

  // The faults, in order: missing description, ecosystem and veltans; health outside 0 to 255,
  // written with a fraction or as a string; a null label; a numeric version; text after the
  // document; and a byte order mark before it.
  for (const std::string& bad :
       {std::string(R"({"name":"n","ecosystem":{"veltans":[]}})"), std::string(R"({"name":"n","description":"d"})"),
        std::string(R"({"name":"n","description":"d","ecosystem":{}})"),
        with_nodes(R"({"id":"a","name":"a","health":256})"), with_nodes(R"({"id":"a","name":"a","health":-1})"),
        with_nodes(R"({"id":"a","name":"a","health":50.0})"), with_nodes(R"({"id":"a","name":"a","health":"1"})"),
        with_nodes("", R"("edges":[{"from":"a","to":"b","label":null}],)"),
        with_nodes("", R"("version":1,)"), with_nodes("") + " x", "\xEF\xBB\xBF" + with_nodes("")}) {
    SCOPED_TRACE(bad);
    if (const auto e = orvane::testing::catch_error<ScenarioError>([&] { LoadedScenario::from_json(bad); })) {
      EXPECT_EQ(e->kind(), ScenarioError::Kind::Json);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(e->what()).rfind("failed to parse scenario JSON: ", 0), 0u);
    }
  }
  if (const auto e = orvane::testing::catch_error<ScenarioError>(
          [&] { LoadedScenario::from_json(R"({"name":"n","ecosystem":{"veltans":[]}})"); }, true)) {
    EXPECT_NE(std::string(e->what()).find("missing field `description`"), std::string::npos) << e->what();
  }
}

TEST(ScenarioLoader, FileErrors) {
  orvane::testing::TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. The expected kind is Io, so the encoding is judged as
  // part of reading the file, not as a JSON fault.
  std::ofstream(dir.file("bad.json"), std::ios::binary) << "{\"name\":\"\xff\"}";
  for (auto p : {dir.file("bad.json"), dir.file("missing.json"), dir.path()}) {
    if (const auto e = orvane::testing::catch_error<ScenarioError>([&] { LoadedScenario::from_file(p); })) {
      EXPECT_EQ(e->kind(), ScenarioError::Kind::Io);
    }
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(dir.file("ok.json")) << with_nodes("");
  EXPECT_EQ(LoadedScenario::from_file(dir.file("ok.json")).name, "n");
}

}  // namespace
