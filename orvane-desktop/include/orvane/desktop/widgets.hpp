#pragma once
// The toolkit's everyday widgets as the dashboards and windows use them: texts, buttons,
// switches, drop-downs, sliders, progress bars, rows and columns, group boxes, scroll areas,
// hover texts, disabled scopes, striped tables, read-only text boxes, the clipboard and
// closable windows. Each widget writes one journal entry with its
// "kind", its text, its state and the rectangle it took, so headless frames can be checked and
// clicked without a window.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::desktop::widgets {

/// Text sizes of the toolkit's styles, in points.
constexpr float kBodySize = 14.0f, kHeadingSize = 18.0f, kSmallSize = 11.0f;

/// A text drawn as text (never as a format string), in the toolkit's colour when none is given;
/// `strong` is bold. Journal: {"kind":"label","text","size","color"?,"strong"?}.
void text(Ui& ui, std::string_view s, float size = kBodySize, std::optional<Color32> color = std::nullopt,
          bool strong = false);
/// A label placed at the right end of the current line, `margin` points inside the right edge of
/// the width available (where there is room; else right after the item before it).
void right_text(Ui& ui, std::string_view s, float size = kBodySize, std::optional<Color32> color = std::nullopt,
                float margin = 0.0f);
/// The same in the monospace font (journaled with "mono":true).
/// One line cut to the width available, ending with "…" and showing the whole text on hover when
/// it was cut: for names, ids and paths of any length.
void fitted_text(Ui& ui, std::string_view s, float size = kBodySize, std::optional<Color32> color = std::nullopt,
                 TextStyle style = TextStyle::Regular);
/// Text wrapped at the edge of the area it is in (between words).
void wrapped_text(Ui& ui, std::string_view s, float size = kBodySize, std::optional<Color32> color = std::nullopt);
void mono_text(Ui& ui, std::string_view s, float size = kBodySize, std::optional<Color32> color = std::nullopt);
void heading(Ui& ui, std::string_view s, float size = kHeadingSize, std::optional<Color32> color = std::nullopt);

/// A push button; true in the frame it was clicked. `small` uses tighter padding.
bool button(Ui& ui, std::string_view label, bool small = false);
/// A checkbox bound to `value`; true when a click changed it. Disabled: drawn greyed, never changes.
bool checkbox(Ui& ui, std::string_view label, bool& value, bool enabled = true);
/// A selectable label; true when clicked.
bool selectable(Ui& ui, std::string_view label, bool selected);
/// A drop-down whose closed face shows `items[index]`; a click on an item sets `index` and
/// returns true.
bool combo(Ui& ui, std::string_view label, std::span<const std::string> items, std::size_t& index);
/// A one-line text field bound to `value` (at most `kMaxFieldBytes`; 0 width: the toolkit's);
/// true when an edit changed it. Journal: {"kind":"text_field","id","text","focused"}.
constexpr std::size_t kMaxFieldBytes = 256;
bool text_field(Ui& ui, std::string_view id, std::string& value, float width = 0);
/// A text field of several lines (at most `kMaxAreaBytes`; 0 width: all that is available).
/// Journal: {"kind":"text_area","id","text","focused"}.
constexpr std::size_t kMaxAreaBytes = 4096;
bool text_area(Ui& ui, std::string_view id, std::string& value, Vec2 size = {0, 80});
/// A box showing `s` (wrapped, scrolled to its end) that cannot be edited; `height` points high.
/// Journal: {"kind":"text_box","id","text"}.
void text_box(Ui& ui, std::string_view id, std::string_view s, float height);
/// A horizontal slider of `value` between `min` and `max`; true when dragged to a new value.
bool slider(Ui& ui, std::string_view label, float& value, float min, float max);
/// A bar filled to `fraction` (clamped to 0..1) with a text on it.
/// `width` 0 takes the width available.
void progress_bar(Ui& ui, float fraction, std::string_view overlay, std::optional<Color32> fill = std::nullopt,
                  float width = 0);
/// Reserves `size` in the current layout (also in a row) and reports the pointer on it.
Response allocate(Ui& ui, std::string_view id, Vec2 size);
/// A turning arc of `radius` points, moved by the frame clock.
/// `step`: the seconds between its frames; 0 turns it at every frame the window can draw.
void spinner(Ui& ui, float radius = 8.0f, double step = 0.0);

/// A horizontal line in a column, a vertical one in a row.
void separator(Ui& ui);
/// Empty space: vertical in a column, horizontal in a row.
void space(Ui& ui, float points);

/// Items laid out left to right, centred vertically on the first item's line.
void row(Ui& ui, const std::function<void(Ui&)>& body);
/// Items laid out top to bottom (also inside a row).
void column(Ui& ui, const std::function<void(Ui&)>& body);
/// A framed box as wide as the available width.
void group_box(Ui& ui, const std::function<void(Ui&)>& body);
/// An area of `size` (0 along an axis: all that is available) whose content scrolls vertically.
void scroll_area(Ui& ui, std::string_view id, Vec2 size, const std::function<void(Ui&)>& body);
/// A fixed-size column with its own layout (a child area that does not scroll).
void sized_column(Ui& ui, std::string_view id, Vec2 size, const std::function<void(Ui&)>& body);
/// Two columns over all the available height: the left one `fraction` of the available width,
/// a vertical separator, the right one the rest.
void split_columns(Ui& ui, std::string_view id, float fraction, const std::function<void(Ui&)>& left,
                   const std::function<void(Ui&)>& right);
/// Everything drawn inside carries a distinct id, so repeated labels (one "📋" per service) don't clash.
void id_scope(Ui& ui, std::string_view key, const std::function<void(Ui&)>& body);

/// Draws `body` greyed and deaf to the pointer unless `enabled`.
void enabled_scope(Ui& ui, bool enabled, const std::function<void(Ui&)>& body);

struct TableColumn {
  std::string title;
  float width = 0;  // 0: a share of what the fixed columns leave
};
struct TableCell {
  std::string text;
  std::optional<Color32> color;
};
/// Striped rows, resizable columns and a strong header row; only the rows in sight are drawn,
/// each cell journaled as a label.
void striped_table(Ui& ui, std::string_view id, std::span<const TableColumn> columns,
                   const std::vector<std::vector<TableCell>>& rows, float header_height = 20, float row_height = 18);

/// Shows `s` while the pointer rests on the item drawn last.
void hover_text(Ui& ui, std::string_view s);
/// The rectangle of the item drawn last.
Rect last_item_rect();

/// Called with each widget's kind, text and rectangle as it is drawn, journal or not (window
/// tests learn where to click from it); none by default.
using WidgetObserver = std::function<void(std::string_view kind, std::string_view text, Rect rect)>;
void set_widget_observer(WidgetObserver observer);

/// Puts a text on the system clipboard. Journal: {"kind":"clipboard","text"}.
void set_clipboard(Ui& ui, std::string_view s);
std::string clipboard_text();

/// A movable window with a close button in its title bar, shown while `open`; the button clears it.
void closable_window(Ui& ui, std::string_view title, bool& open, Vec2 default_pos, Vec2 default_size,
                     const std::function<void(Ui&)>& body);

}  // namespace orvane::desktop::widgets
