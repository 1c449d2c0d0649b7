// The merge of the window's own channels into the proprioception record.

#include <gtest/gtest.h>

#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {
namespace {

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
