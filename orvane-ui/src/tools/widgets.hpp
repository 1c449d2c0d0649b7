#pragma once
// What the tool windows and the entropy window need beyond the kit's widgets: a single-line text
// field, a scope that disables what it draws, a striped table and a read-only text box, each
// journaled like the kit's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::widgets {

inline constexpr desktop::Color32 kGrey{160, 160, 160, 255};

/// A single-line field bound to `value` (at most `max_bytes`), `width` points wide; true when
/// it changed. Journal: {"kind":"text_field","id","text"}.
bool text_field(desktop::Ui& ui, std::string_view id, std::string& value, float width, std::size_t max_bytes = 256);
/// Puts the next item on the line of the previous one (outside the kit's rows).
void same_line(float gap = -1);
/// Draws `body` greyed and deaf to the pointer unless `enabled`.
void enabled_scope(desktop::Ui& ui, bool enabled, const std::function<void(desktop::Ui&)>& body);
/// A box showing `s` that cannot be edited; `height` points high, the text wrapped.
/// Journal: {"kind":"text_box","text"}.
void read_only_box(desktop::Ui& ui, std::string_view id, std::string_view s, float height);

struct Column {
  std::string title;
  float width = 0;  // 0: a share of what the fixed columns leave
};
struct Cell {
  std::string text;
  std::optional<desktop::Color32> color;
};
/// Striped rows, resizable columns, a strong header row; only the visible rows are drawn.
void table(desktop::Ui& ui, std::string_view id, const std::vector<Column>& columns,
           const std::vector<std::vector<Cell>>& rows, float header_height = 20, float row_height = 18);

}  // namespace orvane::ui::widgets
