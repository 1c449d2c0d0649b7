// What other services push into the window: timed notifications and the latest content per panel.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

namespace {
constexpr std::string_view kTarget = "orvane_ui::app::motor_state";
}

// An entry without a duration never expires. The limit itself still counts as alive: with 5000 ms
// the entry is kept at 5000 elapsed and expires at 5001. A time at or before the creation returns
// early, so a negative span never reaches the unsigned cast, where it would turn into a huge age.
bool NotificationEntry::is_expired(SteadyTime now) const {
  if (!duration_ms) return false;
  if (now <= created_at) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - created_at).count();
  return static_cast<std::uint64_t>(elapsed) > *duration_ms;
}

void NotificationQueue::push(std::string level, std::string message, std::optional<std::uint64_t> duration_ms,
                             SteadyTime now) {
  // A flood must not grow the window's memory: the oldest toast gives way.
  while (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({duration_ms, std::move(level), std::move(message), now});
}

void NotificationQueue::drain_expired(SteadyTime now) {
  std::erase_if(entries_, [now](const NotificationEntry& e) { return e.is_expired(now); });
}

// An index past the end is ignored.
void NotificationQueue::dismiss(std::size_t index) {
  if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Levels match exactly, case included; any other text gets the "i" of plain information.
std::string_view notification_marker(std::string_view level) {
  if (level == "error") return "!!";
  if (level == "warn") return "!";
  if (level == "success") return "OK";
  return "i";
}

std::string panel_key(const PanelId& panel) { return interaction::awareness::debug_text(panel); }

bool PanelContentStore::update(const PanelId& panel, std::optional<std::string> title,
                               core::serial::JsonValue content, SteadyTime now) {
  std::string key = panel_key(panel);
  // Measured before the map is touched, so refused content leaves the panel's earlier entry in
  // place.
  const std::size_t bytes = interaction::awareness::panel_content_bytes(content);
  if (bytes > kMaxContentBytes) {
    core::log::warn(kTarget, "Panel content for {} refused: {} bytes of JSON, at most {}", key, bytes,
                    kMaxContentBytes);
    return false;
  }
  auto it = entries_.find(key);
  // Only a new key can evict: replacing a known panel's content does not grow the map, even when
  // it is full.
  if (it == entries_.end() && entries_.size() >= kCapacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.updated_at < b.second.updated_at;
    });
    entries_.erase(oldest);
  }
  // The whole entry is replaced, so an update without a title drops the earlier title.
  entries_[std::move(key)] = PanelContent{std::move(title), std::move(content), now};
  return true;
}

// The pointer leads into the store; a later update may overwrite or evict what it shows.
const PanelContent* PanelContentStore::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace orvane::ui::app
