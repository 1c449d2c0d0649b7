/*
 * Composes panels into one dashboard scene and checks the grid arithmetic and the node names,
 * first with five equal bar charts, then with no panels. The expected sizes fit cells of 400 by
 * 300, gaps of 20 and a title band of 40.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/dashboard.hpp"

namespace orvane::compiler {
namespace {

using scene::Primitive;
using types::DataBinding;

TEST(Dashboard, GridLayout) {
  std::vector<DataBinding> five(5, DataBinding(DataBinding::Bar{"b", "<Bar>", {"a", "b"}, {1, 2}, ""}));
  DashboardConfig config;
  config.layout.value = DashboardLayout::Grid{2};
  config.title = "Board";
  const ComposedDashboard d = build_dashboard(five, config);
  EXPECT_EQ(d.columns, 2u);
  EXPECT_EQ(d.rows, 3u);
  EXPECT_EQ(d.panel_count, 5u);
  const auto* bg = d.scene.get("root")->primitives[0].get_if<Primitive::Rect>();
  // Two columns make 2 * 400 + 20 = 820; three rows and the title make 40 + 3 * 300 + 2 * 20 =
  // 980.
  EXPECT_EQ(bg->width, 820.0);
  EXPECT_EQ(bg->height, 980.0);
  EXPECT_EQ(d.scene.get("root")->primitives[1].get_if<Primitive::Text>()->x, 410.0);
  // Panels count from 0, so panel_4 opens the third row at 40 + 2 * (300 + 20) = 680.
  EXPECT_EQ(d.scene.get("panel_4")->transform, scene::Transform2D::translation(0, 680));
  EXPECT_EQ(d.scene.get("panel_4")->label, "<Bar>");
  // The chart fills its card below the heading, in proportion.
  const scene::Transform2D& t = d.scene.get("panel_4_content")->transform;
  EXPECT_EQ(t.a, t.d);
  EXPECT_GT(t.a, 0.675);
  EXPECT_FALSE(d.scene.get("panel_4_content")->primitives.empty());
  EXPECT_FALSE(d.scene.check_structure());

  config.layout.value = DashboardLayout::Grid{0};  // counted as one column
  EXPECT_EQ(build_dashboard(five, config).columns, 1u);
  config.layout.value = DashboardLayout::SingleColumn{};
  EXPECT_EQ(build_dashboard(five, config).rows, 5u);
}

TEST(Dashboard, Empty) {
  DashboardConfig config;
  ComposedDashboard d = build_dashboard({}, config);
  EXPECT_EQ(d.columns, 0u);
  const auto* bg = d.scene.get("root")->primitives[0].get_if<Primitive::Rect>();
  EXPECT_EQ(bg->width, 0.0);
  EXPECT_EQ(bg->height, 0.0);
  config.title = "";
  d = build_dashboard({}, config);
  // With no rows the height is 40 - 20 = 20. The width sum of -20 is held at 0 for the background
  // but still centres the title at -10.
  EXPECT_EQ(d.scene.get("root")->primitives[0].get_if<Primitive::Rect>()->height, 20.0);
  EXPECT_EQ(d.scene.get("root")->primitives[1].get_if<Primitive::Text>()->x, -10.0);
}

}  // namespace
}  // namespace orvane::compiler
