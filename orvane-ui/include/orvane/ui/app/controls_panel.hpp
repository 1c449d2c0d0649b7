#pragma once
// The left side panel: the mouse controls, the health legend, auto-refresh and animation.

#include <chrono>
#include <cstdint>

#include "orvane/desktop/palette.hpp"

namespace orvane::desktop {
class Ui;
}
namespace orvane::paint {
class Visual2DRenderer;
}

namespace orvane::ui::app {

struct ControlsPanelState {
  bool& auto_refresh;
  float& refresh_interval;         // seconds, kept within 1..60
  // The wall-clock time of the last refresh: a time stays true on a frame left on screen, where
  // an age would stop at the frame that drew it.
  std::chrono::system_clock::time_point last_refresh;
  bool& show_animation;
  paint::Visual2DRenderer& renderer;  // its `show_animation` follows the checkbox when the user changes it
};

/// Draws the panel; true when "Refresh Now" was clicked in this frame.
bool render_controls_panel(desktop::Ui& ui, const desktop::ColorPalette& palette, desktop::FontSize font_size,
                           ControlsPanelState state);

}  // namespace orvane::ui::app
