#pragma once
// A button painted as a filled frame with its label centred, sensing clicks and drags; the
// palette's entries and the property panel's Apply and Reset are drawn with it.

#include <string_view>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::canvas {

struct FramedButton {
  float text_size = 14.0f;
  desktop::Color32 text_color{255, 255, 255, 255};
  desktop::Color32 fill{74, 144, 226, 255};
  desktop::Vec2 min_size{0, 0};
  bool full_width = false;  // as wide as the available width
};

/// Journal: the frame as a rect with its fill, the label as a text.
desktop::Response framed_button(desktop::Ui& ui, std::string_view id, std::string_view label, const FramedButton& style);

}  // namespace orvane::ui::canvas
