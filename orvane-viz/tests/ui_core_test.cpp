// The trust and family texts, the node summary and the errors of the interface core.
#include "orvane/viz/ui_core.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>


namespace orvane::viz {
namespace {

// The properties are assigned after VeltanInfo is built, and the third position component stays
// empty, so each node is two-dimensional. The name derives from the id: "a" gives "a-name".
core::Node node(std::string id, core::VeltanHealthStatus health, core::PropertyMap props, float x, float y) {
  core::Node n;
  n.info = core::VeltanInfo(id, id + "-name", "t", "", {}, health, 0);
  n.info.properties = std::move(props);
  n.position = {x, y, std::nullopt};
  return n;
}

TEST(UiCore, NodeSummaryWithTrustAndFamilyTexts) {
  using H = core::VeltanHealthStatus;
  // Each node picks different edge cases: trust above and below the range 0 to 255, a family that
  // is not a string, non-finite coordinates, no properties, and trust given as text.
  const std::vector<core::Node> nodes = {
      node("a", H::Healthy, {{"trust_level", core::PropertyValue(300)}, {"family_id", core::PropertyValue("fam")}}, 1.5f, -2.0f),
      node("b", H::Warning, {{"trust_level", core::PropertyValue(-4)}, {"family_id", core::PropertyValue(7)}}, NAN, INFINITY),
      node("c", H::Critical, {}, 0.1f, 0.0f),
      node("d", H::Unknown, {{"trust_level", core::PropertyValue("high")}}, 0.0f, 0.0f),
  };
  const auto out = nodes_to_json(nodes);
  ASSERT_EQ(out.size(), 4u);
  // Comparing the whole dump also pins the key set: trust 300 is clamped to 255 and written as a
  // string, and the empty third coordinate adds no "z".
  EXPECT_EQ(out[0].dump(),
            R"({"family":"fam","health":100,"health_status":"Healthy","id":"a","name":"a-name","position":{"x":1.5,"y":-2.0},"trust":"255"})");
  EXPECT_EQ(out[1]["trust"], "0");
  EXPECT_EQ(out[1]["family"], "unknown");
  // JSON has no NaN or infinity, so both must serialise as null.
  EXPECT_EQ(out[1]["position"].dump(), R"({"x":null,"y":null})");
  EXPECT_EQ(out[1]["health"], 75);
  EXPECT_EQ(out[2]["health"], 25);
  EXPECT_EQ(out[2]["position"]["x"].get<double>(), static_cast<double>(0.1f));  // widened, not re-rounded
  EXPECT_EQ(out[2]["trust"], "unknown");
  EXPECT_EQ(out[3]["health"], 50);
  EXPECT_EQ(out[3]["health_status"], "Unknown");
  // Text where a number is expected reads the same as the absent property of node "c".
  EXPECT_EQ(out[3]["trust"], "unknown");
  EXPECT_TRUE(nodes_to_json({}).empty());
}

// EXPECT_STREQ compares characters, not pointers; each temporary error lives until its full
// expression ends, so what() stays readable.
TEST(UiCore, ErrorTexts) {
  EXPECT_STREQ(UiCoreError::graph_lock_poisoned().what(), "graph lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(UiCoreError::graph_lock_poisoned().kind(), UiCoreError::Kind::GraphLockPoisoned);
  EXPECT_STREQ(UiCoreError::interactive_not_supported("svg").what(), "Interactive mode not supported for svg");
  EXPECT_STREQ(UiCoreError::pixmap_creation(640, 0).what(), "Failed to create pixmap 640x0");
  EXPECT_STREQ(UiCoreError::png_encode("short write").what(), "PNG encode failed: short write");
  EXPECT_STREQ(UiCoreError::canvas_export_unsupported().what(), "Canvas UI only supports binary export (PNG)");
  EXPECT_STREQ(UiCoreError::json("bad").what(), "JSON error: bad");
  // The system's message wording varies by platform, so the expected text is built from the same
  // error code.
  EXPECT_EQ(std::string(UiCoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)).what()),
            "IO error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace orvane::viz
