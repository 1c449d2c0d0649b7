/*
 * Pins how discovery settings become service entries and how capability names are compared. TOML
 * text goes through parse_config_services, whose entries are held first against the output of a
 * Python reader over a folder of fixtures, then against hand-written entries and faults. Search
 * paths are computed under a chosen environment, because they depend on it. The capability checks
 * pair inputs with results: matching offered to wanted names, forming an mDNS service type, and
 * pulling names out of an RPC result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "orvane/livelink/discovery_config.hpp"
#include "run_command.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::livelink {
namespace {

using orvane::livelink_tests::run_command;

TEST(DiscoveryConfig, FixturesReadAsPythonReadsThem) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_LIVELINK_FIXTURES)) {
    ++files;
    const auto services = parse_config_services(testing::slurp(entry.path()));
    std::string ours;
    for (const auto& s : services) {
      // Four slots per row, with null standing for an absent protocol, so a missing one stays
      // distinct from an empty string.
      nlohmann::json row = {s.name, s.capability, s.endpoint, nullptr};
      if (s.protocol) row[3] = *s.protocol;
      // Compact output with non-ASCII text left unescaped; the comparison below is on exact text,
      // so the Python reader has to print the same form, one array per line.
      ours += row.dump(-1, ' ', false) + "\n";
    }
    EXPECT_EQ(ours, run_command("/usr/bin/python3 " ORVANE_LIVELINK_TOML_READER " " + entry.path().string()))
        << entry.path();
  }
  // An empty fixture folder would let the loop pass without comparing anything.
  EXPECT_GE(files, 4u);
}

TEST(DiscoveryConfig, EntriesAndFaults) {
  // Elements after the fourth are ignored, whereas the three-element row further down is an error.
  const auto array_form = parse_config_services(R"(services = [["n", "c", "e", "p", "extra"]])");
  ASSERT_EQ(array_form.size(), 1u);
  EXPECT_EQ(array_form[0], (ConfigServiceEntry{"n", "c", "e", "p"}));
  // A repeated name does not merge or replace entries; both stay, in file order.
  const auto twice = parse_config_services("[[services]]\nname='x'\ncapability='c'\nendpoint='1'\n"
                                           "[[services]]\nname='x'\ncapability='c'\nendpoint='2'\n");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[1].endpoint, "2");
  EXPECT_TRUE(parse_config_services("").empty());

  struct Bad {
    const char* text;
    const char* message;
  };
  // Builds a header of 60,001 key parts, far past the limit of 128, so the limit has to stop the
  // parser before nesting depth can exhaust the stack.
  std::string deep = "[[services";
  for (int i = 0; i < 60'000; ++i) deep += ".a";
  deep += "]]\n";
  for (const auto& c : std::vector<Bad>{
           {"[[services]]\nname='a'\ncapability='c'\nendpoint='e'\n[[services]]\nname='b'\nendpoint='e'\n",
            "missing field `capability` at line 5"},
           {"[[services]]\nname='a'\ncapability='c'\nendpoint=5\n", "invalid type: integer, expected a string for `endpoint`"},
           {"[[services]]\nname={x=1}\ncapability='c'\nendpoint='e'\n", "invalid type: table, expected a string for `name`"},
           {"services = 3\n", "invalid type: integer, expected a sequence for `services`"},
           {"services = [['a', 'b', 'c']]\n", "invalid length 3, expected struct ConfigServiceEntry with 4 elements"},
           {"services = [1]\n", "invalid type: integer, expected struct ConfigServiceEntry"},
           {"[[services]\n", "at line 1"},
           {"services = []\nservices = []\n", "at line 2"},
           {deep.c_str(), "key nested more than 128 levels deep at line 1"},
       }) {
    try {
      (void)parse_config_services(c.text);
      ADD_FAILURE() << c.text;
    } catch (const DiscoveryConfigError& e) {
      // A substring search lets a row give only the part that matters, such as the line number of
      // a syntax error.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(DiscoveryConfig, SearchPaths) {
  EXPECT_EQ(testing::in_child({{"XDG_CONFIG_HOME", "/cfg"}},
                              [] {
                                std::string out;
                                for (const auto& p : discovery_config_paths()) out += p.string() + ";";
                                return out;
                              }),
            "/cfg/orvane/discovery.toml;config/discovery.toml;");
  // With no variables passed in, the user-level path drops out and just the relative one is left.
  EXPECT_EQ(testing::in_child({}, [] {
              std::string out;
              for (const auto& p : discovery_config_paths()) out += p.string() + ";";
              return out;
            }),
            "config/discovery.toml;");
}

TEST(Capabilities, MatchingRule) {
  struct Case {
    const char* offered;
    const char* wanted;
    bool match;
  };
  // Containment counts in both directions and even inside a word: "io" is found in "audio".
  // Swapping dot and dash is accepted for "ui.render", but "a.b-c" against "a-b.c" would need
  // swaps both ways at once and fails. Letter case matters.
  for (const auto& c : std::vector<Case>{{"ui.render", "ui-render", true},
                                         {"ui-render", "ui.render", true},
                                         {"render", "ui.render", true},
                                         {"ui.render", "render", true},
                                         {"io", "audio", true},
                                         {"audio", "audio", true},
                                         {"a.b-c", "a-b.c", false},
                                         {"UI.render", "ui.render", false},
                                         {"gpu", "ui.render", false},
                                         // An empty text is inside every text, yet asks for nothing.
                                         {"", "", false},
                                         {"", "x", false},
                                         {"x", "", false}})
    EXPECT_EQ(capability_matches(c.offered, c.wanted), c.match) << c.offered << " / " << c.wanted;
  EXPECT_FALSE(service_matches_capability({}, "ui"));
  EXPECT_TRUE(service_matches_capability({"gpu", "ui.render"}, "ui"));

  // The "-provider" suffix is added to the exact lowercase word alone, is not doubled when already
  // there, and other names pass through unchanged, dots included.
  EXPECT_EQ(mdns_service_type_for_capability("visualization"), "_visualization-provider._tcp.local");
  EXPECT_EQ(mdns_service_type_for_capability("visualization-provider"), "_visualization-provider._tcp.local");
  EXPECT_EQ(mdns_service_type_for_capability("gpu.compute"), "_gpu.compute._tcp.local");
  EXPECT_EQ(mdns_service_type_for_capability("Visualization"), "_Visualization._tcp.local");
  EXPECT_EQ(mdns_service_type_for_capability(""), "_._tcp.local");

  using nlohmann::json;
  using V = std::vector<std::string>;
  EXPECT_EQ(extract_capabilities_from_rpc_result(json{{"capabilities", {"a", 1, "b"}}}), (V{"a", "b"}));
  EXPECT_EQ(extract_capabilities_from_rpc_result(json{{"capabilities", "x"}, {"methods", {"m"}}}), (V{"m"}));
  // An empty "capabilities" array is a valid answer and hides "methods"; a value of the wrong
  // type, as in the line above, falls through to "methods".
  EXPECT_EQ(extract_capabilities_from_rpc_result(json{{"capabilities", json::array()}, {"methods", {"m"}}}), V{});
  EXPECT_EQ(extract_capabilities_from_rpc_result(json::array({"z", nullptr})), (V{"z"}));
  EXPECT_EQ(extract_capabilities_from_rpc_result(json(5)), V{});
}

}  // namespace
}  // namespace orvane::livelink
