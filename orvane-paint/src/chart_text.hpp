#pragma once
// A line of text laid out as one area of the panel and drawn through the painter, so that it
// shows in the journal like every other shape of a chart.

#include <algorithm>
#include <string>
#include <string_view>

#include "orvane/desktop/ui.hpp"

namespace orvane::paint::detail {

inline void chart_label(desktop::Ui& ui, std::string_view id, const std::string& text, float size,
                        desktop::Color32 color, desktop::TextStyle style = desktop::TextStyle::Regular) {
  desktop::Painter p = ui.painter();
  desktop::Vec2 s = p.text_size(text, size, style);
  desktop::Response r = ui.allocate(id, {std::max(s.x, 1.0f), std::max(s.y, 1.0f)});
  p.text(r.rect.min, desktop::Anchor::LeftTop, text, size, color, style);
}

}  // namespace orvane::paint::detail
