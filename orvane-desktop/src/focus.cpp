/*
 * Keeps the registered panels in focus order, highest priority first, and answers which of them
 * want the mouse, the keyboard or exclusive focus. The order lives in one list and the preferences
 * in a map under the same ids; registering, updating and removing keep the two in step, and most
 * queries walk the list and look each id up. The views handed out point at the list's strings, so
 * they must not be kept across such a change.
 */
#include "orvane/desktop/focus.hpp"

#include <algorithm>

namespace orvane::desktop {

const FocusPreferences* FocusManager::find(std::string_view id) const {
  auto it = preferences_.find(std::string(id));
  return it == preferences_.end() ? nullptr : &it->second;
}

void FocusManager::register_panel(std::string id, FocusPreferences prefs) {
  std::erase(panel_order_, id);
  // Stops at the first panel of lower priority: a 5 added to 9, 5, 1 lands just before the 1, so a
  // panel registered again goes behind its equals.
  auto pos = std::find_if(panel_order_.begin(), panel_order_.end(), [&](const std::string& other) {
    const FocusPreferences* p = find(other);
    return p == nullptr || p->priority < prefs.priority;
  });
  panel_order_.insert(pos, id);
  preferences_[std::move(id)] = prefs;
}

void FocusManager::unregister_panel(std::string_view id) {
  std::erase(panel_order_, id);
  preferences_.erase(std::string(id));
  if (focused_panel_ && *focused_panel_ == id) focused_panel_.reset();
}

void FocusManager::update_preferences(std::string_view id, FocusPreferences prefs) {
  auto it = preferences_.find(std::string(id));
  if (it == preferences_.end()) return;
  it->second = prefs;
  auto priority = [&](const std::string& p) {
    const FocusPreferences* f = find(p);
    return f ? f->priority : std::uint8_t{0};
  };
  // Stable, so panels of equal priority keep their places.
  std::stable_sort(panel_order_.begin(), panel_order_.end(),
                   [&](const std::string& a, const std::string& b) { return priority(a) > priority(b); });
}

// Of several exclusive panels, the first in focus order wins.
std::optional<std::string_view> FocusManager::exclusive_panel() const {
  for (const auto& id : panel_order_)
    if (const FocusPreferences* p = find(id); p && p->exclusive) return std::string_view(id);
  return std::nullopt;
}

bool FocusManager::has_exclusive_panel() const {
  return std::any_of(preferences_.begin(), preferences_.end(), [](const auto& kv) { return kv.second.exclusive; });
}

std::vector<std::string_view> FocusManager::mouse_interested_panels() const {
  std::vector<std::string_view> out;
  for (const auto& id : panel_order_)
    if (const FocusPreferences* p = find(id); p && p->wants_mouse) out.push_back(id);
  return out;
}

std::vector<std::string_view> FocusManager::keyboard_interested_panels() const {
  std::vector<std::string_view> out;
  for (const auto& id : panel_order_)
    if (const FocusPreferences* p = find(id); p && p->wants_keyboard) out.push_back(id);
  return out;
}

}  // namespace orvane::desktop
