// The main window's toasts and the merge of its own channels into the proprioception record.

#include <gtest/gtest.h>

#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {
namespace {

TEST(MainWindowLayout, ToastsStackFromTheTopAndFitNarrowWindows) {
  const auto slots = toast_layout(300, 7);
  ASSERT_EQ(slots.size(), kToastsShown);
  const float ys[] = {40, 88, 136, 184, 232};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_FLOAT_EQ(slots[i].pos.y, ys[i]);
    EXPECT_FLOAT_EQ(slots[i].width, 260);
    EXPECT_FLOAT_EQ(slots[i].pos.x, 20);
  }
  EXPECT_FLOAT_EQ(toast_layout(1400, 1).at(0).width, 400);
  EXPECT_FLOAT_EQ(toast_layout(1400, 1).at(0).pos.x, 500);
  EXPECT_TRUE(toast_layout(1400, 0).empty());
}

TEST(MainWindowLayout, ToastLooksByExactLevel) {
  const std::pair<const char*, const char*> cases[] = {
      {"error", "!!"}, {"warn", "!"}, {"success", "OK"}, {"info", "i"}, {"warning", "i"}, {"Error", "i"}};
  for (const auto& [level, icon] : cases) EXPECT_STREQ(toast_look(level).icon, icon) << level;
  EXPECT_EQ(toast_look("warning").background, (desktop::Color32{40, 55, 80, 255}));
}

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

}  // namespace
}  // namespace orvane::ui::app
