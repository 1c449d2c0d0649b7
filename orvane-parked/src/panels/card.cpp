/*
 * Holds the drawing code common to the panels: a framed clickable card, a filter row, a fixed
 * panel layout and a list that draws just the rows in view. Selection, filter value, search text
 * and row height stay with the calling panel and come in by reference, so a click or measurement
 * changes the caller's state within the same frame. A panel calls list_panel, and its list
 * callback runs clipped_list with a function that draws one card.
 */
#include "card.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/widgets.hpp"
#include "orvane/parked/panels/device_panel.hpp"
#include "orvane/parked/panels/veltan_panel.hpp"

namespace orvane::ui::panels::detail {

namespace w = desktop::widgets;

Card draw_card(desktop::Ui& ui, std::string_view id, bool selected, const std::function<void(desktop::Ui&)>& body) {
  const desktop::Color32 fill = selected ? desktop::Color32{44, 76, 122, 255} : desktop::Color32{34, 34, 40, 255};
  Card c;
  w::id_scope(ui, id, [&](desktop::Ui& u) {
    u.frame([&](desktop::Ui& inner) { w::column(inner, body); }, fill, fill, kCardMargin, true);
    c.rect = w::last_item_rect();
    // The area comes from the frame just drawn, so sensing has to follow it. The shared name
    // "card" is told apart by the id scope around it.
    c.response = u.interact("card", c.rect);
  });
  if (desktop::Journal* j = ui.journal())
    j->add(nlohmann::json{{"kind", "card"},
                          {"id", std::string(id)},
                          {"selected", selected},
                          {"rect", {c.rect.min.x, c.rect.min.y, c.rect.max.x, c.rect.max.y}}}
               .dump());
  return c;
}

void toggle_selection(std::optional<std::string>& selected, const std::string& id) {
  if (selected == id)
    selected.reset();
  else
    selected = id;
}

template <class E>
void filter_row(desktop::Ui& ui, E& current, std::span<const std::pair<std::string_view, E>> items) {
  w::row(ui, [&](desktop::Ui& u) {
    w::text(u, "Filter:");
    for (const auto& [label, value] : items)
      if (w::selectable(u, label, current == value)) current = value;
  });
}
// The template's body is visible in this source file alone, so a further filter enum needs its own
// instantiation here to link.
template void filter_row(desktop::Ui&, DeviceFilter&, std::span<const std::pair<std::string_view, DeviceFilter>>);
template void filter_row(desktop::Ui&, HealthFilter&, std::span<const std::pair<std::string_view, HealthFilter>>);

void list_panel(desktop::Ui& ui, const ListLayout& l, std::string& search) {
  w::column(ui, [&](desktop::Ui& u) {
    w::heading(u, l.heading);
    w::separator(u);
    l.filter(u);
    w::space(u, 8);
    w::row(u, [&](desktop::Ui& r) {
      w::text(r, "🔍");
      w::text_field(r, l.search_id, search);
    });
    w::space(u, 8);
    l.stats(u);
    w::space(u, 8);
    w::scroll_area(u, l.list_id, {0, 0}, l.list);
  });
}

void clipped_list(desktop::Ui&, std::size_t count, float& item_height, const std::function<void(std::size_t)>& draw) {
  // Rows out of sight are stepped over as one space, found by arithmetic on the row height, so
  // a frame costs the rows in sight, whatever the list's length. The first row, drawn while the
  // height is still unknown, gives it.
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  std::size_t i = 0;
  if (count > 0 && item_height <= gap) {
    const float top = ImGui::GetCursorPosY();
    draw(0);
    item_height = std::max(item_height, ImGui::GetCursorPosY() - top);
    i = 1;
    if (item_height <= gap) {  // rows that take no height: nothing to step over
      for (; i < count; ++i) draw(i);
      return;
    }
  }
  const auto skip = [&](std::size_t rows) {
    // ImGui adds the item spacing after the dummy, and item_height already includes it once per
    // row. With height 60 and gap 4, ten rows need a dummy of 596, which moves the cursor by 600.
    if (rows > 0) ImGui::Dummy(ImVec2(1, static_cast<float>(rows) * item_height - gap));
  };
  const float start = ImGui::GetCursorScreenPos().y;
  const ImVec2 clip_min = ImGui::GetWindowDrawList()->GetClipRectMin();
  const ImVec2 clip_max = ImGui::GetWindowDrawList()->GetClipRectMax();
  const auto row_at = [&](float y) {
    const double r = std::floor((y - start) / item_height);
    // Adding i back accounts for a first row drawn above start. With i = 0, start at -900, height
    // 60 and a clip area from 100 to 500, the edges fall in rows 16 and 23, so rows 16 to 23 are
    // drawn.
    return static_cast<std::size_t>(std::clamp(r, 0.0, static_cast<double>(count - i))) + i;
  };
  // Keeping last between first and count stops the unsigned subtraction in the closing skip from
  // wrapping.
  const std::size_t first = row_at(clip_min.y), last = std::max(first, std::min(count, row_at(clip_max.y) + 1));
  skip(first - i);
  for (std::size_t k = first; k < last; ++k) {
    const float top = ImGui::GetCursorPosY();
    draw(k);
    item_height = std::max(item_height, ImGui::GetCursorPosY() - top);
  }
  skip(count - last);
}

void warn_refused(std::string_view target, std::string_view what, std::size_t refused) {
  if (refused > 0)
    core::log::warn(target, "⚠️ {} list full ({} entries): {} not added", what, kMaxListEntries, refused);
}

std::string percent_text(double fraction) {
  // NaN and infinity have no whole-number form, so they show as 0%. Finite values aren't clamped:
  // 1.5 gives 150%.
  double f = std::isfinite(fraction) ? fraction : 0.0;
  return std::to_string(static_cast<long long>(std::lround(f * 100))) + "%";
}

}  // namespace orvane::ui::panels::detail
