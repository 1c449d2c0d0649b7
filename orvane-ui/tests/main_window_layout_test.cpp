// The merge of the window's own channels into the proprioception record, and the step that keeps
// a selected node in the graph's area.

#include <gtest/gtest.h>

#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {
namespace {

// Order matters as well as content: "b" keeps its place while its count goes from 1 to 5, the new
// "c" goes to the end, and "a" stays though the incoming list lacks it.
TEST(MainWindowLayout, ChannelMergeReplacesInPlaceAndKeepsVanishedOnes) {
  auto snap = [](std::string id, std::uint64_t n) {
    core::ChannelSnapshot s;
    s.id = std::move(id);
    s.signals_in = s.signals_out = n;
    return s;
  };
  std::vector<core::ChannelSnapshot> list = {snap("a", 1), snap("b", 1)};
  merge_channel_snapshots(list, {snap("b", 5), snap("c", 1)});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[1].signals_in, 5u);
  EXPECT_EQ(list[2].id, "c");
}

TEST(MainWindowLayout, SelectionShiftTakesTheLeastStepIntoTheAreaAndBesideTheWindowOverIt) {
  using desktop::Rect, desktop::Vec2;
  const Rect area{{0, 0}, {400, 300}};
  const Rect stats{{10, 10}, {230, 170}};
  // The wanted shifts include the margin of 5 passed below. An extent ending at 420 in an area 400
  // wide must end at 395, hence -25. Under the window, whose right edge is 230, a left edge at 200
  // must reach 235, hence 35; going below would take 175 - 100 = 75.
  struct Case {
    const char* what;
    Rect extent, area;
    // Empty when no window lies over the area, so that just the area's edges count.
    std::optional<Rect> covered;
    Vec2 want;
  } cases[] = {
      {"inside already", {{100, 100}, {150, 150}}, area, std::nullopt, {0, 0}},
      {"past the right edge", {{380, 100}, {420, 150}}, area, std::nullopt, {-25, 0}},
      {"past the left and top", {{-10, -20}, {30, 20}}, area, std::nullopt, {15, 25}},
      {"wider than the area: centred", {{-100, 100}, {600, 150}}, area, std::nullopt, {-50, 0}},
      {"under the window: beside it, right is nearer", {{200, 100}, {260, 160}}, area, stats, {35, 0}},
      {"under the window: below is nearer", {{100, 150}, {160, 180}}, area, stats, {0, 25}},
      {"clear of the window already", {{300, 100}, {350, 150}}, area, stats, {0, 0}},
      {"no room beside the window: only into the area", {{100, 150}, {140, 210}}, Rect{{0, 0}, {240, 200}}, stats, {0, -15}},
  };
  for (const Case& c : cases) {
    const Vec2 got = selection_shift(c.extent, c.area, c.covered, 5);
    EXPECT_NEAR(got.x, c.want.x, 0.01f) << c.what;
    EXPECT_NEAR(got.y, c.want.y, 0.01f) << c.what;
  }
}

}  // namespace
}  // namespace orvane::ui::app
