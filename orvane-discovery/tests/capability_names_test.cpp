/*
 * Pins the wire names of the visualization capabilities and the search for a capability list in
 * replies of several shapes. Both tests walk a table, so a new name or shape is one more row.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/discovery/capability_names.hpp"

namespace orvane::discovery {
namespace {

using nlohmann::json;
using List = std::vector<std::string>;

// Holds to_string and the stream operator to the same literal, so that the two cannot drift apart.
TEST(CapabilityNames, EachDisplaysAsItsWireName) {
  const std::pair<VisualizationCapability, const char*> cases[] = {
      {VisualizationCapability::VeltanProvider, "visualization.veltan-provider"},
      {VisualizationCapability::TopologyProvider, "visualization.topology-provider"},
      {VisualizationCapability::TelemetryProvider, "visualization.telemetry-provider"},
      {VisualizationCapability::HealthProvider, "visualization.health-provider"},
  };
  for (const auto& [cap, name] : cases) {
    EXPECT_EQ(to_string(cap), name);
    std::ostringstream os;
    os << cap;
    EXPECT_EQ(os.str(), name);
  }
}

// The rows cover lists directly under capabilities or result and lists nested one level deeper.
// Elements without a usable name are dropped, as 5, null, [1] and true are in the first row, while
// duplicates stay.
TEST(CapabilityNames, ResponsesGiveTheFirstArrayCandidate) {
  const std::pair<const char*, List> cases[] = {
      {R"({"capabilities": ["a", 5, {"name": "b"}, null, [1], true]})", {"a", "b"}},
      {R"({"capabilities": {"list": ["x"]}})", {"x"}},
      {R"({"result": {"capabilities": ["y"]}})", {"y"}},
      {R"({"result": {"capabilities": {"list": ["w"]}}})", {"w"}},
      {R"({"result": ["z"]})", {"z"}},
      // An empty array is still the first candidate: later ones are not looked at.
      {R"({"capabilities": [], "result": ["z"]})", {}},
      // Candidates that are not arrays are passed over.
      {R"({"capabilities": "a", "result": {"capabilities": 3}})", {}},
      {R"({"capabilities": {"list": 1}, "result": ["r"]})", {"r"}},
      // Element objects: the first present of name, capability, id decides.
      {R"({"capabilities": [{"name": 5, "id": "q"}, {"id": "q"}, {"capability": "c", "id": "q"}, {}]})", {"q", "c"}},
      {R"({"capabilities": ["d", "d"]})", {"d", "d"}},
      {R"(["a"])", {}},
      {R"("capabilities")", {}},
      {"null", {}},
  };
  for (const auto& [text, want] : cases) {
    // The reply text is printed on failure, since the row is not otherwise identified.
    EXPECT_EQ(parse_capabilities_from_response(json::parse(text)), want) << text;
  }
}

}  // namespace
}  // namespace orvane::discovery
