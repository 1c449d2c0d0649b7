#pragma once
// The main window's layout helpers beside `OrvaneApp::render_all_panels`: where the notification
// toasts go and how they look, and how the window's own channels join the proprioception record.

#include <cstddef>
#include <string_view>
#include <vector>

#include "orvane/core/model/signal_channel.hpp"
#include "orvane/desktop/geometry.hpp"

namespace orvane::ui::app {

/// Toasts shown at once; the rest wait their turn.
inline constexpr std::size_t kToastsShown = 5;

struct ToastSlot {
  desktop::Vec2 pos;
  float width = 0;
};
/// The first `count` (at most five) toasts: width min(screen − 40, 400), centred, 48 apart from y 40.
std::vector<ToastSlot> toast_layout(float screen_width, std::size_t count);

struct ToastLook {
  const char* icon;
  desktop::Color32 background;
  desktop::Color32 text;
};
/// "error", "warn" and "success" have their own look; any other level (also "info") the last.
ToastLook toast_look(std::string_view level);

/// Each fresh snapshot replaces the entry of the same id in place or is appended; entries whose
/// channel is gone stay.
void merge_channel_snapshots(std::vector<core::ChannelSnapshot>& list, const std::vector<core::ChannelSnapshot>& fresh);

}  // namespace orvane::ui::app
