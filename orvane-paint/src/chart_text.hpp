#pragma once
// A line of text laid out as one area of the panel and drawn through the painter, so that it
// shows in the journal like every other shape of a chart. Like the kit's labels, a colour that
// would not read on the surface under it is drawn lighter or darker.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::paint::detail {

inline desktop::Color32 on_surface(const desktop::Ui& ui, desktop::Color32 color) {
  const auto surface = ui.surface();
  return surface ? desktop::readable_on(color, *surface) : color;
}

inline void chart_label(desktop::Ui& ui, std::string_view id, const std::string& text, float size,
                        desktop::Color32 color, desktop::TextStyle style = desktop::TextStyle::Regular) {
  desktop::Painter p = ui.painter();
  desktop::Vec2 s = p.text_size(text, size, style);
  desktop::Response r = ui.allocate(id, {std::max(s.x, 1.0f), std::max(s.y, 1.0f)});
  p.text(r.rect.min, desktop::Anchor::LeftTop, text, size, on_surface(ui, color), style);
}

struct TextPiece {
  std::string text;
  float size = 14;
  desktop::Color32 color{248, 248, 242, 255};
  desktop::TextStyle style = desktop::TextStyle::Regular;
};

/// Texts side by side on their common baseline, 8 points apart, laid out as one area of the panel
/// that is `extra` wider than the texts (for a shape after them); returns the area.
inline desktop::Rect text_row(desktop::Ui& ui, std::string_view id, const std::vector<TextPiece>& pieces,
                              desktop::Vec2 extra = {0, 0}) {
  constexpr float kGap = 8;
  desktop::Painter p = ui.painter();
  desktop::Vec2 size{0, 0};
  std::vector<desktop::Vec2> sizes;
  for (const auto& piece : pieces) {
    desktop::Vec2 s = p.text_size(piece.text, piece.size, piece.style);
    sizes.push_back(s);
    size.x += s.x + (size.x > 0 ? kGap : 0);
    size.y = std::max(size.y, s.y);
  }
  if (extra.x > 0) size.x += extra.x + (size.x > 0 ? kGap : 0);
  size.y = std::max(size.y, extra.y);
  desktop::Response r = ui.allocate(id, {std::max(size.x, 1.0f), std::max(size.y, 1.0f)});
  float x = r.rect.min.x;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    p.text({x, r.rect.max.y}, desktop::Anchor::LeftBottom, pieces[i].text, pieces[i].size,
           on_surface(ui, pieces[i].color), pieces[i].style);
    x += sizes[i].x + kGap;
  }
  return r.rect;
}

}  // namespace orvane::paint::detail
