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

std::vector<SideShare> share_side_width(float window_width, std::span<const SideClaim> claims) {
  const float central = std::min(window_width, std::max(window_width * kCentralShare, kCentralLeast));
  const float budget = std::max(0.0f, window_width - central);
  const std::size_t n = claims.size();
  auto least = [&](std::size_t i) { return std::min(claims[i].least, claims[i].wanted); };
  std::size_t open = n;  // claims [0, open) stay unfolded
  auto need = [&] {
    float sum = static_cast<float>(n - open) * kFoldedWidth;
    for (std::size_t i = 0; i < open; ++i) sum += least(i);
    return sum;
  };
  while (open > 0 && need() > budget) --open;
  const float room = budget - static_cast<float>(n - open) * kFoldedWidth;
  float wanted = 0, least_sum = 0;
  for (std::size_t i = 0; i < open; ++i) wanted += claims[i].wanted, least_sum += least(i);
  const float t = wanted <= room || wanted <= least_sum ? 1.0f : (room - least_sum) / (wanted - least_sum);
  std::vector<SideShare> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= open) {
      out.push_back({kFoldedWidth, true});
      continue;
    }
    out.push_back({least(i) + (claims[i].wanted - least(i)) * t, false});
  }
  return out;
}

}  // namespace orvane::ui::app
