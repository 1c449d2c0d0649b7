/*
 * Keeps a list of devices current from UI events and draws it as searchable cards that can be
 * selected and dragged. apply_ui_events is where devices_ changes, and it raises revision_ after
 * each batch; refresh_view then passes the list, revision, filter and search text to view_, which
 * supplies the statistics and the rows to draw. Those rows are indices into devices_, so the view
 * is refreshed before they are used. Drawing a card changes no device: a click alters the selected
 * id, and a drag offers the device's id to a drop target.
 */
#include "orvane/parked/panels/device_panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "card.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::panels {

namespace {
namespace w = desktop::widgets;
using livelink::Device;
using livelink::DeviceStatus;
constexpr std::string_view kTarget = "orvane_ui::device_panel";

struct StatusLook {
  std::string_view text;
  desktop::Color32 color;
};
StatusLook status_look(DeviceStatus s) {
  switch (s) {
    case DeviceStatus::Online: return {"● Online", detail::kGreen};
    case DeviceStatus::Offline: return {"● Offline", detail::kGrey};
    case DeviceStatus::Busy: return {"● Busy", detail::kYellow};
    // Error shares the final return with values outside the enumeration, so the function returns a
    // look for whatever it is given.
    case DeviceStatus::Error: break;
  }
  return {"● Error", detail::kRed};
}

// The pointer leads into the vector and holds until the list grows or loses an entry, so look it
// up anew for each event.
Device* first_with_id(std::vector<Device>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.id == id; });
  return it == list.end() ? nullptr : &*it;
}
}  // namespace

// The counters are independent: a device both online and assigned raises all three, so online and
// assigned can add up to more than total.
DeviceStats compute_device_stats(std::span<const Device> devices) {
  DeviceStats s;
  for (const Device& d : devices) {
    ++s.total;
    if (d.status == DeviceStatus::Online) ++s.online;
    if (d.assigned_to) ++s.assigned;
  }
  return s;
}

// The assignment filter is applied before the text search. Both sides of the search are lowered,
// so "GPU" finds a device whose id is "gpu-1" whatever its name; an empty search keeps all that
// passed the filter.
bool device_passes(const Device& d, DeviceFilter filter, std::string_view search) {
  if (filter == DeviceFilter::Available && d.assigned_to) return false;
  if (filter == DeviceFilter::Assigned && !d.assigned_to) return false;
  if (search.empty()) return true;
  std::string q = desktop::lower_text(search);
  return desktop::lower_text(d.name).find(q) != std::string::npos ||
         desktop::lower_text(d.id).find(q) != std::string::npos;
}

desktop::Color32 usage_color(double usage) {
  // The limits are exclusive: exactly 0.9 is yellow and exactly 0.7 is green. The service cards
  // colour their load by the same rule.
  if (usage > 0.9) return detail::kRed;
  if (usage > 0.7) return detail::kYellow;
  return detail::kGreen;
}

std::string_view device_icon(livelink::DeviceType t) {
  using livelink::DeviceType;
  switch (t) {
    case DeviceType::GPU: return "🎮";
    case DeviceType::CPU: return "🧠";
    case DeviceType::Storage: return "💾";
    case DeviceType::Network: return "🌐";
    case DeviceType::Memory: return "🔲";
    case DeviceType::Other: break;
  }
  return "❓";
}

DevicePanel::DevicePanel() : created_at_(std::chrono::steady_clock::now()) {
  core::log::info(kTarget, "🖥️ Creating device panel");
}

// Looks the id up on each call, because the selection is stored as an id and not as a pointer that
// list changes would break. The result is null without a selection or a matching device, and
// should not be kept past the next batch of events.
const Device* DevicePanel::selected_device() const {
  if (!selected_device_id) return nullptr;
  for (const Device& d : devices_)
    if (d.id == *selected_device_id) return &d;
  return nullptr;
}

// Applies the events in order, so a later one sees the effect of an earlier one. Discovery of a
// known id replaces the whole record, its status and assignment included. Status, usage and
// assignment events for an unknown id do nothing.
void DevicePanel::apply_ui_events(std::vector<UIEvent> events) {
  std::size_t refused = 0;
  for (UIEvent& e : events) {
    if (auto* ev = std::get_if<DeviceDiscovered>(&e)) {
      core::log::info(kTarget, "📥 Device discovered: {}", ev->device.name);
      // The name is logged above because the record is moved from here.
      if (!detail::upsert(devices_, std::move(ev->device))) ++refused;
    } else if (auto* ev = std::get_if<DeviceRemoved>(&e)) {
      core::log::info(kTarget, "📤 Device removed: {}", ev->device_id);
      std::erase_if(devices_, [&](const Device& d) { return d.id == ev->device_id; });
      // Without this, a device that later returned under the same id would come back already
      // selected.
      if (selected_device_id == ev->device_id) selected_device_id.reset();
    } else if (auto* ev = std::get_if<DeviceStatusChanged>(&e)) {
      if (Device* d = first_with_id(devices_, ev->device_id)) {
        core::log::debug(kTarget, "🔄 Device {} status changed to {}", ev->device_id, livelink::to_string(ev->status));
        d->status = ev->status;
      }
    } else if (auto* ev = std::get_if<DeviceUsageChanged>(&e)) {
      if (Device* d = first_with_id(devices_, ev->device_id)) d->resource_usage = ev->usage;
    } else if (auto* ev = std::get_if<DeviceAssigned>(&e)) {
      if (Device* d = first_with_id(devices_, ev->device_id)) {
        core::log::info(kTarget, "✅ Device {} assigned to {}", ev->device_id, ev->veltan_id);
        d->assigned_to = ev->veltan_id;
      }
    } else if (auto* ev = std::get_if<DeviceUnassigned>(&e)) {
      if (Device* d = first_with_id(devices_, ev->device_id)) {
        core::log::info(kTarget, "❌ Device {} unassigned", ev->device_id);
        d->assigned_to.reset();
      }
    }
  }
  detail::warn_refused(kTarget, "Device", refused);
  // Raised once per batch, even if no event changed anything.
  ++revision_;
}

void DevicePanel::render_filter_bar(desktop::Ui& ui) {
  static constexpr std::array<std::pair<std::string_view, DeviceFilter>, 3> items{
      {{"All", DeviceFilter::All}, {"Available", DeviceFilter::Available}, {"Assigned", DeviceFilter::Assigned}}};
  detail::filter_row<DeviceFilter>(ui, filter, items);
}

void DevicePanel::refresh_view() {
  view_.refresh(std::span<const Device>(devices_), revision_, filter, search_query, device_passes,
                [](std::span<const Device> all) { return compute_device_stats(all); });
}

void DevicePanel::render_stats(desktop::Ui& ui) {
  refresh_view();
  const DeviceStats& s = view_.stats;
  w::row(ui, [&](desktop::Ui& u) {
    w::text(u, "Total: " + std::to_string(s.total));
    w::separator(u);
    w::text(u, "Online: " + std::to_string(s.online), w::kBodySize, detail::kGreen);
    w::separator(u);
    w::text(u, "Assigned: " + std::to_string(s.assigned));
  });
}

void DevicePanel::render_device_card(desktop::Ui& ui, const Device& d) {
  const bool selected = selected_device_id == d.id;
  detail::Card card = detail::draw_card(ui, "device:" + d.id, selected, [&](desktop::Ui& u) {
    w::row(u, [&](desktop::Ui& r) {
      const float right = r.available_rect().max.x;  // the card's right edge, before the row moves on
      w::text(r, device_icon(d.device_type), 20);
      w::column(r, [&](desktop::Ui& c) {
        w::text(c, d.name, w::kBodySize, std::nullopt, true);
        w::row(c, [&](desktop::Ui& s) {
          StatusLook look = status_look(d.status);
          w::text(s, look.text, w::kBodySize, look.color);
          if (d.assigned_to) {
            w::separator(s);
            w::text(s, "→ " + *d.assigned_to);
          }
        });
      });
      // The usage bar ends the card's margin inside its right edge, as the service cards' badges do.
      constexpr float kBarWidth = 120;
      // Fills the space between the text and the bar. With the card's right edge at 500 and the
      // text ending at 200, the space is 500 - 8 - 120 - 200 = 172. Text ending at 400 would give
      // -28, so the margin of 8 takes over and the bar starts further right.
      w::space(r, std::max(detail::kCardMargin, right - detail::kCardMargin - kBarWidth - w::last_item_rect().max.x));
      w::progress_bar(r, static_cast<float>(d.resource_usage), "", usage_color(d.resource_usage), kBarWidth);
    });
  });
  // Changes the selected id and leaves devices_ alone, so d stays valid for the lines below. The
  // card was already filled by the old selection; the new one shows in the next frame.
  if (card.response.clicked_primary()) detail::toggle_selection(selected_device_id, d.id);
  ui.drag_source(card.response, kDraggedDevice, d.id, d.name);
  w::hover_text(ui, "Drag to assign to a veltan");
  // Drawn within the row callback, so clipped_list counts this space as part of the card's height.
  w::space(ui, 4);
}

void DevicePanel::ui(desktop::Ui& ui) {
  detail::list_panel(ui,
                     {"🖥️ Devices", "device_search", "device_list", [&](desktop::Ui& u) { render_filter_bar(u); },
                      [&](desktop::Ui& u) { render_stats(u); },
                      [&](desktop::Ui& list) {
                        refresh_view();
                        const std::vector<std::size_t>& shown = view_.rows;
                        if (shown.empty()) w::text(list, "No devices found", w::kBodySize, detail::kGrey);
                        // card_height_ outlives the frame, so the height measured in one frame
                        // places the rows of the next.
                        detail::clipped_list(list, shown.size(), card_height_,
                                             [&](std::size_t i) { render_device_card(list, devices_[shown[i]]); });
                      }},
                     search_query);
}

}  // namespace orvane::ui::panels
