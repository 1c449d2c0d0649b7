#include <algorithm>

#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {

void merge_channel_snapshots(std::vector<core::ChannelSnapshot>& list, const std::vector<core::ChannelSnapshot>& fresh) {
  for (const core::ChannelSnapshot& s : fresh) {
    auto it = std::find_if(list.begin(), list.end(), [&](const core::ChannelSnapshot& e) { return e.id == s.id; });
    if (it != list.end())
      *it = s;
    else
      list.push_back(s);
  }
}

}  // namespace orvane::ui::app
