/*
 * Keeps the list of veltans current from UI events and draws it as searchable cards that can be
 * selected and that accept dragged devices. apply_veltan_events changes the list and the selected
 * id given to it, and refresh_view turns the list, filter and search text into statistics and row
 * indices for drawing. A drop does not edit the list: it hands a DeviceAssigned event to the
 * handler through the runtime, and the cards' device counts change when such an event reaches
 * apply_veltan_events. Row indices refer to veltans, so the view is refreshed before they are
 * used.
 */
#include "orvane/parked/panels/veltan_panel.hpp"

#include <algorithm>
#include <array>

#include "card.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/parked/panels/device_panel.hpp"

namespace orvane::ui::panels {

namespace {
namespace w = desktop::widgets;
using livelink::Health;
using livelink::Veltan;
constexpr std::string_view kStateTarget = "orvane_ui::veltan_panel::state";
constexpr std::string_view kRenderTarget = "orvane_ui::veltan_panel::render";

// Returns a pointer into the vector, or null for an unknown id. It must not be kept once entries
// are added or removed.
Veltan* first_with_id(std::vector<Veltan>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Veltan& v) { return v.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Removes every copy of the id and does nothing if the veltan doesn't hold it.
void drop_device(Veltan& v, const std::string& device) { std::erase(v.assigned_devices, device); }
}  // namespace

// Unknown health counts in the total alone, so the other three may fall short of it: four healthy
// veltans and one unknown give a total of 5 and a healthy count of 4.
VeltanStats compute_veltan_stats(std::span<const Veltan> veltans) {
  VeltanStats s;
  for (const Veltan& v : veltans) {
    ++s.total;
    if (v.health == Health::Healthy) ++s.healthy;
    if (v.health == Health::Degraded) ++s.degraded;
    if (v.health == Health::Offline) ++s.offline;
  }
  return s;
}

// A veltan must pass the health filter before its text is looked at. One of unknown health passes
// under All alone.
bool veltan_passes(const Veltan& v, HealthFilter filter, std::string_view search) {
  switch (filter) {
    case HealthFilter::All: break;
    case HealthFilter::Healthy: if (v.health != Health::Healthy) return false; break;
    case HealthFilter::Degraded: if (v.health != Health::Degraded) return false; break;
    case HealthFilter::Offline: if (v.health != Health::Offline) return false; break;
  }
  if (search.empty()) return true;
  const std::string q = desktop::lower_text(search);
  auto has = [&](std::string_view t) { return desktop::lower_text(t).find(q) != std::string::npos; };
  // A match in the name, the id or a single capability is enough, ignoring case.
  return has(v.name) || has(v.id) || std::any_of(v.capabilities.begin(), v.capabilities.end(), has);
}

// Works on the list and selection passed in and applies the events in order. Health and load
// events for an unknown id are skipped; discovery of a known id replaces the whole record, its
// device list included.
void apply_veltan_events(std::vector<Veltan>& veltans, std::optional<std::string>& selected_id,
                         std::vector<UIEvent> events) {
  std::size_t refused = 0;
  for (UIEvent& e : events) {
    if (auto* ev = std::get_if<VeltanDiscovered>(&e)) {
      core::log::info(kStateTarget, "📥 Veltan discovered: {}", ev->veltan.name);
      // Cuts an oversized device list to its first kMaxListEntries before storing it, the same
      // limit the assignment branch keeps when it appends.
      if (ev->veltan.assigned_devices.size() > kMaxListEntries) ev->veltan.assigned_devices.resize(kMaxListEntries);
      if (!detail::upsert(veltans, std::move(ev->veltan))) ++refused;
    } else if (auto* ev = std::get_if<VeltanRemoved>(&e)) {
      core::log::info(kStateTarget, "📤 Veltan removed: {}", ev->veltan_id);
      std::erase_if(veltans, [&](const Veltan& v) { return v.id == ev->veltan_id; });
      // Clears a selection that would otherwise name a veltan no longer in the list.
      if (selected_id == ev->veltan_id) selected_id.reset();
    } else if (auto* ev = std::get_if<VeltanHealthChanged>(&e)) {
      if (Veltan* v = first_with_id(veltans, ev->veltan_id)) {
        core::log::debug(kStateTarget, "🔄 Veltan {} health changed to {}", ev->veltan_id, livelink::to_string(ev->health));
        v->health = ev->health;
      }
    } else if (auto* ev = std::get_if<VeltanLoadChanged>(&e)) {
      if (Veltan* v = first_with_id(veltans, ev->veltan_id)) v->load = ev->load;
    } else if (auto* ev = std::get_if<DeviceAssigned>(&e)) {
      // A device serves one veltan: it leaves the others' lists.
      Veltan* target = first_with_id(veltans, ev->veltan_id);
      // If device d1 is in A's list and is assigned to B, A loses it here and B gains it below.
      // With an unknown veltan id target is null, so the comparison holds for each entry and the
      // device leaves every list.
      for (Veltan& v : veltans)
        if (&v != target) drop_device(v, ev->device_id);
      // The search makes a repeated assignment harmless: the id stays once, in its old place. A
      // target whose list is full is left as it is.
      if (target && std::find(target->assigned_devices.begin(), target->assigned_devices.end(), ev->device_id) ==
                        target->assigned_devices.end() &&
          target->assigned_devices.size() < kMaxListEntries)
        target->assigned_devices.push_back(ev->device_id);
    } else if (auto* ev = std::get_if<DeviceUnassigned>(&e)) {
      // Goes by the device id alone, so it works whichever veltan holds the device.
      for (Veltan& v : veltans) drop_device(v, ev->device_id);
    }
  }
  detail::warn_refused(kStateTarget, "Veltan", refused);
}

// Either pointer may be empty; the panel still draws, and a drop then ends in a warning.
VeltanPanel::VeltanPanel(events::SharedEventHandler handler, std::shared_ptr<core::Runtime> runtime)
    : handler_(std::move(handler)), runtime_(std::move(runtime)) {
  core::log::info("orvane_ui::veltan_panel", "🌸 Creating veltan panel");
}

// Null when nothing is selected or the id has no entry. The pointer leads into veltans, so use it
// before the list changes.
const Veltan* VeltanPanel::selected_veltan() const {
  if (!selected_id) return nullptr;
  for (const Veltan& v : veltans)
    if (v.id == *selected_id) return &v;
  return nullptr;
}

void VeltanPanel::render_filter_bar(desktop::Ui& ui) {
  // The label Error selects veltans whose health is Offline, matching the Error count in the
  // statistics row.
  static constexpr std::array<std::pair<std::string_view, HealthFilter>, 4> items{{{"All", HealthFilter::All},
                                                                                    {"Healthy", HealthFilter::Healthy},
                                                                                    {"Degraded", HealthFilter::Degraded},
                                                                                    {"Error", HealthFilter::Offline}}};
  detail::filter_row<HealthFilter>(ui, filter, items);
}

void VeltanPanel::refresh_view() {
  view_.refresh(std::span<const Veltan>(veltans), revision_, filter, search_text, veltan_passes,
                [](std::span<const Veltan> all) { return panels::compute_veltan_stats(all); });
}

void VeltanPanel::render_stats(desktop::Ui& ui) {
  refresh_view();
  const VeltanStats& s = view_.stats;
  w::row(ui, [&](desktop::Ui& u) {
    w::text(u, "Total: " + std::to_string(s.total));
    w::separator(u);
    w::text(u, "Healthy: " + std::to_string(s.healthy), w::kBodySize, detail::kGreen);
    w::separator(u);
    w::text(u, "Degraded: " + std::to_string(s.degraded), w::kBodySize, detail::kYellow);
    w::separator(u);
    w::text(u, "Error: " + std::to_string(s.offline), w::kBodySize, detail::kRed);
  });
}

void VeltanPanel::render_veltan_card(desktop::Ui& ui, const Veltan& v) {
  const bool selected = selected_id == v.id;
  detail::Card card = detail::draw_card(ui, "veltan:" + v.id, selected, [&](desktop::Ui& u) {
    w::row(u, [&](desktop::Ui& r) {
      w::text(r, v.name, 16, std::nullopt, true);
      switch (v.health) {
        case Health::Healthy: w::right_text(r, "● Healthy", w::kBodySize, detail::kGreen, detail::kCardMargin); break;
        case Health::Degraded: w::right_text(r, "● Degraded", w::kBodySize, detail::kYellow, detail::kCardMargin); break;
        case Health::Offline: w::right_text(r, "● Offline", w::kBodySize, detail::kRed, detail::kCardMargin); break;
        case Health::Unknown: w::right_text(r, "● Unknown", w::kBodySize, detail::kGrey, detail::kCardMargin); break;
      }
    });
    w::row(u, [&](desktop::Ui& r) {
      w::text(r, "Load:");
      // Only the text is clamped; the bar and its colour take the load as reported. A load of 1.3
      // reads 100% and is red.
      w::progress_bar(r, static_cast<float>(v.load), detail::percent_text(std::clamp(v.load, 0.0, 1.0)),
                      usage_color(v.load), 160);
    });
    w::row(u, [&](desktop::Ui& r) {
      w::text(r, "Capabilities:");
      w::text(r, std::to_string(v.capabilities.size()));
    });
    w::row(u, [&](desktop::Ui& r) {
      w::text(r, "Devices:");
      if (v.assigned_devices.empty())
        w::text(r, "None", w::kBodySize, detail::kGrey);
      else
        w::text(r, std::to_string(v.assigned_devices.size()));
    });
  });
  if (card.response.clicked_primary()) detail::toggle_selection(selected_id, v.id);
  // Comes after draw_card because the drop area is the finished card's rectangle. It takes the
  // kDraggedDevice kind, which the device cards offer with the device's id as payload.
  desktop::DropResponse drop = ui.drop_target("veltan:" + v.id, card.rect, kDraggedDevice);
  if (drop.hovered) {
    desktop::Painter fg = ui.foreground_painter();
    fg.rect_stroke(card.rect.expand(2), 4, 2, desktop::Color32{173, 216, 230, 255});
    // The pointer position is optional, so the hint is drawn only when there is one. At (200, 300)
    // its top left corner lands at (214, 282), beside the pointer.
    if (auto at = ui.input().pointer)
      fg.text(*at + desktop::Vec2(14, -18), desktop::Anchor::LeftTop, "Drop device here to assign to " + v.name, 13,
              desktop::Color32{230, 230, 235, 255});
  }
  if (drop.dropped) {
    core::log::info(kRenderTarget, "🎯 Device {} dropped on veltan {}", *drop.dropped, v.id);
    // The tests run left to right, so the runtime is dereferenced only once it is known to exist.
    // A missing handler, a missing runtime and a refused hand-over all end in the same warning,
    // and the veltan's device list is untouched in each case.
    if (!handler_ || !runtime_ || !events::hand_over(*runtime_, handler_, DeviceAssigned{*drop.dropped, v.id}))
      core::log::warn(kRenderTarget, "⚠ Device {} not assigned to {}: no event handler is running", *drop.dropped, v.id);
  }
  // Part of the height clipped_list measures for a card, so skipped cards keep their spacing too.
  w::space(ui, 4);
}

void VeltanPanel::ui(desktop::Ui& ui) {
  detail::list_panel(ui,
                     {"🌸 Veltans", "veltan_search", "veltan_list", [&](desktop::Ui& u) { render_filter_bar(u); },
                      [&](desktop::Ui& u) { render_stats(u); },
                      [&](desktop::Ui& list) {
                        // Filter and search are drawn above the list, so changes made there in
                        // this frame are already in the values passed on here.
                        refresh_view();
                        const std::vector<std::size_t>& shown = view_.rows;
                        if (shown.empty()) w::text(list, "No veltans found", w::kBodySize, detail::kGrey);
                        detail::clipped_list(list, shown.size(), card_height_,
                                             [&](std::size_t i) { render_veltan_card(list, veltans[shown[i]]); });
                      }},
                     search_text);
}

}  // namespace orvane::ui::panels
