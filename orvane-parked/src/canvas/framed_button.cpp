/*
 * Allocates a clickable area sized to the larger of the style's minimum and the label plus
 * padding, then paints over it: a label 100 by 14 asks for 116 by 22.
 */
#include "framed_button.hpp"

#include <algorithm>

#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::canvas {

desktop::Response framed_button(desktop::Ui& ui, std::string_view id, std::string_view label, const FramedButton& style) {
  desktop::Painter p = ui.painter();
  const desktop::Vec2 text = p.text_size(label, style.text_size);
  desktop::Vec2 size{std::max(style.min_size.x, text.x + 16.0f), std::max(style.min_size.y, text.y + 8.0f)};
  // Full width only widens, so a longer label keeps its size.
  if (style.full_width) size.x = std::max(size.x, ui.available_rect().width());
  const desktop::Response r = desktop::widgets::allocate(ui, id, size);
  p.rect_filled(r.rect, 4.0f, style.fill);
  p.text(r.rect.center(), desktop::Anchor::Center, label, style.text_size, style.text_color);
  return r;
}

}  // namespace orvane::ui::canvas
