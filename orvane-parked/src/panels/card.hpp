#pragma once
// What the device and service cards share: the framed card that senses clicks and drags, the
// list-wide replace-or-append of a record by id, and the filter rows.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/parked/panels/ui_events.hpp"

namespace orvane::ui::panels::detail {

inline constexpr desktop::Color32 kGreen{0, 255, 0, 255}, kYellow{255, 255, 0, 255}, kRed{255, 0, 0, 255},
    kGrey{160, 160, 160, 255};

/// The inner margin of a card on every side; a badge at a row's right end keeps it too.
inline constexpr float kCardMargin = 8.0f;

struct Card {
  desktop::Response response;
  desktop::Rect rect;
};

/// A framed card as wide as the space available (selection fill or faint fill) whose whole area senses the pointer; journaled as
/// {"kind":"card","id","selected","rect"}.
Card draw_card(desktop::Ui& ui, std::string_view id, bool selected, const std::function<void(desktop::Ui&)>& body);

/// Clicking a selected card clears the selection; clicking another selects it.
void toggle_selection(std::optional<std::string>& selected, const std::string& id);

/// One row of selectable labels, the one equal to `current` shown selected; a click sets it.
template <class E>
void filter_row(desktop::Ui& ui, E& current, std::span<const std::pair<std::string_view, E>> items);

/// Replaces the entry with the same id in place, else appends while the list has room; false when
/// the list was full.
template <class T>
bool upsert(std::vector<T>& list, T item) {
  for (T& e : list)
    if (e.id == item.id) {
      e = std::move(item);
      return true;
    }
  if (list.size() >= kMaxListEntries) return false;
  list.push_back(std::move(item));
  return true;
}
/// One WARN for the entries a batch of events could not add.
void warn_refused(std::string_view target, std::string_view what, std::size_t refused);

/// A list panel top to bottom: heading, separator, filter row, 8 points, the search row ("🔍" and
/// a field bound to `search`), 8 points, statistics row, 8 points, the list in a scroll area.
struct ListLayout {
  std::string_view heading, search_id, list_id;
  std::function<void(desktop::Ui&)> filter, stats, list;
};
void list_panel(desktop::Ui& ui, const ListLayout& layout, std::string& search);

/// Draws `count` list items top to bottom; once an item's height is known, items outside the
/// visible area only take their space, so long lists cost little per frame.
void clipped_list(desktop::Ui& ui, std::size_t count, float& item_height, const std::function<void(std::size_t)>& draw);

/// `"{}%"` of a fraction, rounded.
std::string percent_text(double fraction);

}  // namespace orvane::ui::panels::detail
