#pragma once
// Which panels want keyboard and pointer input, in priority order, and which one has the focus.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::desktop {

struct FocusPreferences {
  bool wants_keyboard = false;
  bool wants_mouse = false;
  bool exclusive = false;
  std::uint8_t priority = 0;
};

class FocusManager {
 public:
  /// Places the id after every panel of equal or higher priority. Registering an id again
  /// replaces its entry, so it never stands twice in the order.
  void register_panel(std::string id, FocusPreferences prefs);
  void unregister_panel(std::string_view id);
  /// Replaces a registered panel's preferences and re-sorts stably; unknown ids are ignored.
  void update_preferences(std::string_view id, FocusPreferences prefs);
  void set_focus(std::string id) { focused_panel_ = std::move(id); }

  std::optional<std::string_view> exclusive_panel() const;
  bool has_exclusive_panel() const;
  std::vector<std::string_view> mouse_interested_panels() const;
  std::vector<std::string_view> keyboard_interested_panels() const;

  const std::vector<std::string>& panel_order() const { return panel_order_; }
  const std::optional<std::string>& focused_panel() const { return focused_panel_; }

 private:
  const FocusPreferences* find(std::string_view id) const;
  std::vector<std::string> panel_order_;
  std::optional<std::string> focused_panel_;
  std::unordered_map<std::string, FocusPreferences> preferences_;
};

}  // namespace orvane::desktop
