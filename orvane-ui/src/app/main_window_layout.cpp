/*
 * Works out positions and widths for the window without drawing anything, and merges channel
 * snapshots by id. The width sharing folds panels from the end of the list until the rest fit,
 * then divides the room left. The selection shift first brings a rectangle into view, then tries
 * to move it clear of a covered part. The functions keep no state and do not call each other.
 */
#include <algorithm>
#include <cmath>

#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {

// A known id is replaced in place and keeps its position, a new one is appended, and entries
// missing from fresh stay. If fresh repeats an id, the later snapshot wins.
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
  // Capped at the wanted width, so a panel that asks for less than its least is not widened.
  auto least = [&](std::size_t i) { return std::min(claims[i].least, claims[i].wanted); };
  std::size_t open = n;  // claims [0, open) stay unfolded
  // Width taken when the first open claims shrink to their least and the others are strips; claims
  // therefore come in order of priority, the last folding first.
  auto need = [&] {
    float sum = static_cast<float>(n - open) * kFoldedWidth;
    for (std::size_t i = 0; i < open; ++i) sum += least(i);
    return sum;
  };
  while (open > 0 && need() > budget) --open;
  const float room = budget - static_cast<float>(n - open) * kFoldedWidth;
  float wanted = 0, least_sum = 0;
  for (std::size_t i = 0; i < open; ++i) wanted += claims[i].wanted, least_sum += least(i);
  // With room 500, wanted 300 + 400 and least 200 + 200, t is 100 / 300 and the widths become
  // about 233 and 267. The second test avoids dividing by zero.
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

desktop::Vec2 selection_shift(desktop::Rect extent, desktop::Rect area, std::optional<desktop::Rect> covered, float margin) {
  using desktop::Rect, desktop::Vec2;
  // The margin is dropped where it would leave no area inside it.
  const Rect inner = area.width() > 2 * margin && area.height() > 2 * margin ? area.expand(-margin) : area;
  // Along one axis: the step that brings [lo, hi] inside [min, max], or centres it there.
  const auto fit = [](float lo, float hi, float min, float max) {
    // Too long to fit: [0, 300] in [0, 100] moves by -100 and sticks out equally at both ends.
    if (hi - lo > max - min) return (min + max - lo - hi) / 2;
    if (lo < min) return min - lo;
    if (hi > max) return max - hi;
    return 0.0f;
  };
  const Vec2 in_area{fit(extent.min.x, extent.max.x, inner.min.x, inner.max.x),
                     fit(extent.min.y, extent.max.y, inner.min.y, inner.max.y)};
  if (!covered) return in_area;
  const Rect keep_off = covered->expand(margin);
  const auto moved = [&](Vec2 d) { return Rect{extent.min + d, extent.max + d}; };
  const auto clear = [&](const Rect& r) {
    return r.max.x <= keep_off.min.x || r.min.x >= keep_off.max.x || r.max.y <= keep_off.min.y || r.min.y >= keep_off.max.y;
  };
  if (clear(moved(in_area))) return in_area;
  // Beside the window on one of its four sides, where that stays inside the area; the nearest.
  const Vec2 sides[] = {{keep_off.max.x - extent.min.x, in_area.y}, {keep_off.min.x - extent.max.x, in_area.y},
                        {in_area.x, keep_off.max.y - extent.min.y}, {in_area.x, keep_off.min.y - extent.max.y}};
  std::optional<Vec2> best;
  for (const Vec2 d : sides) {
    const Rect r = moved(d);
    // The tolerance keeps float rounding from rejecting a rectangle that lies exactly on the edge.
    const bool inside = r.min.x >= inner.min.x - 0.01f && r.max.x <= inner.max.x + 0.01f && r.min.y >= inner.min.y - 0.01f &&
                        r.max.y <= inner.max.y + 0.01f;
    if (inside && (!best || std::hypot(d.x, d.y) < std::hypot(best->x, best->y))) best = d;
  }
  // When no side has room, the selection stays in the area though partly covered.
  return best.value_or(in_area);
}

}  // namespace orvane::ui::app
