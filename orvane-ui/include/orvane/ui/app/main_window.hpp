#pragma once
// Beside `OrvaneApp::render_all_panels`: how the window's own channels join the proprioception record.

#include <optional>
#include <span>
#include <vector>

#include "orvane/core/model/signal_channel.hpp"
#include "orvane/desktop/geometry.hpp"

namespace orvane::ui::app {

/// Each fresh snapshot replaces the entry of the same id in place or is appended; entries whose
/// channel is gone stay.
void merge_channel_snapshots(std::vector<core::ChannelSnapshot>& list, const std::vector<core::ChannelSnapshot>& fresh);

/// A side panel's claim on the window's width.
struct SideClaim {
  float wanted;  // the user's width, or the panel's default
  float least;   // below this the panel folds to its header strip
};
struct SideShare {
  float width;
  bool folded;
};
/// A folded panel's strip.
inline constexpr float kFoldedWidth = 28;
/// The central area keeps this share of the window's width, and at least this many points.
inline constexpr float kCentralShare = 0.35f;
inline constexpr float kCentralLeast = 320;

/// The widths of the open side panels, `claims` in the order they keep their room (the last gives
/// way first): all as wanted when that leaves the central area its share; else the last ones
/// fold until the rest fit at their least widths, and those share the room between their least
/// and wanted widths alike.
std::vector<SideShare> share_side_width(float window_width, std::span<const SideClaim> claims);

/// How far to move the graph's view so that `extent` (what is painted of the selected node) lies
/// inside `area` less `margin`, and clear of `covered` (a window over the graph) where the area
/// leaves room beside it: by the least step, none when it lies so already. An extent wider or
/// taller than the area is centred on it.
desktop::Vec2 selection_shift(desktop::Rect extent, desktop::Rect area, std::optional<desktop::Rect> covered, float margin);

}  // namespace orvane::ui::app
