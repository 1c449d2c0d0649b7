/*
 * Pins which server-sent payloads parse_sse_data turns into an EcosystemEvent and which give
 * nullopt. One table feeds payloads through the parser and compares the whole optional, so both
 * the chosen variant and its field values are checked. Malformed input is expected to yield
 * nullopt, not an exception.
 */
#include <gtest/gtest.h>

#include "orvane/livelink/ecosystem_event.hpp"

namespace orvane::livelink {
namespace {

TEST(EcosystemEvent, ReadsTaggedObjectsAndArraysOnly) {
  // Shared by several rows, to show that member order, the array form and extra members lead to
  // the same event.
  const EcosystemEvent health = HealthChanged{"v1", "ok", "bad"};
  struct Case {
    const char* payload;
    std::optional<EcosystemEvent> want;
  };
  // The array form needs the tag plus exactly one value per field: four elements for
  // HealthChanged, neither three nor five. Objects may carry unknown members, even "family":7,
  // which is a field of another event, but a repeated tag or field is refused. An integer trust
  // level reads as 1.0, while the string "1" does not. Whitespace may follow the JSON text; other
  // characters may not.
  const std::vector<Case> cases = {
      {R"({"type":"HealthChanged","veltan_id":"v1","previous":"ok","current":"bad"})", health},
      {R"({"current":"bad","previous":"ok","veltan_id":"v1","type":"HealthChanged"})", health},
      {R"(["HealthChanged","v1","ok","bad"])", health},
      {R"(["HealthChanged","v1","ok"])", std::nullopt},
      {R"(["HealthChanged","v1","ok","bad","x"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"type":"healthchanged","veltan_id":"v1","previous":"ok","current":"bad"})", std::nullopt},
      {R"({"veltan_id":"v1","previous":"ok","current":"bad"})", std::nullopt},
      {R"({"type":"HealthChanged","type":"HealthChanged","veltan_id":"v1","previous":"ok","current":"bad"})",
       std::nullopt},
      {R"({"type":"HealthChanged","veltan_id":"v1","veltan_id":"v2","previous":"ok","current":"bad"})", std::nullopt},
      {R"({"type":"HealthChanged","veltan_id":"v1","previous":null,"current":"bad"})", std::nullopt},
      {R"({"type":"HealthChanged","veltan_id":"v1","current":"bad"})", std::nullopt},
      {R"({"type":"HealthChanged","veltan_id":"v1","previous":"ok","current":"bad","ts":5,"family":7})", health},
      {R"({"type":"TrustUpdated","from":"a","to":"b","trust_level":1})", TrustUpdated{"a", "b", 1.0}},
      {R"({"type":"TrustUpdated","from":"a","to":"b","trust_level":-0.5})", TrustUpdated{"a", "b", -0.5}},
      {R"({"type":"TrustUpdated","from":"a","to":"b","trust_level":"1"})", std::nullopt},
      {R"({"type":"VeltanDiscovered","veltan_id":"v","name":"n","capabilities":[]})", VeltanDiscovered{"v", "n", {}}},
      {R"({"type":"VeltanDiscovered","veltan_id":"v","name":"n","capabilities":["a",1]})", std::nullopt},
      {R"({"type":"TopologyChanged","veltan_id":"v","change":"edge added"})", TopologyChanged{"v", "edge added"}},
      {R"(["FamilyJoined","v","f"])", FamilyJoined{"v", "f"}},
      {"{\"type\":\"FamilyJoined\",\"veltan_id\":\"v\",\"family\":\"f\"} \t\r\n", FamilyJoined{"v", "f"}},
      {R"({"type":"FamilyJoined","veltan_id":"v","family":"f"} x)", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"("HealthChanged")", std::nullopt},
      {R"({"type":5})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sse_data(c.payload), c.want) << c.payload;
  // The name reported for an event is the same spelling as its tag on the wire.
  EXPECT_EQ(event_type(health), "HealthChanged");
}

}  // namespace
}  // namespace orvane::livelink
