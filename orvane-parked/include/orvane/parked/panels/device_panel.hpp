#pragma once
// The orchestration runtime's devices as cards: filter by assignment, search, select, and drag a
// card onto a service card to assign the device.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/parked/panels/list_view.hpp"
#include "orvane/parked/panels/ui_events.hpp"

namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::panels {

/// The drag payload type of a device card; its value is the device id.
inline constexpr std::string_view kDraggedDevice = "orvane.device";

enum class DeviceFilter : std::uint8_t { All, Available, Assigned };

struct DeviceStats {
  std::size_t total = 0, online = 0, assigned = 0;
  bool operator==(const DeviceStats&) const = default;
};

DeviceStats compute_device_stats(std::span<const livelink::Device> devices);
/// The filter, then the case-insensitive search over the name, else the id.
bool device_passes(const livelink::Device& d, DeviceFilter filter, std::string_view search);
/// Green up to 0.7, yellow up to 0.9, red above (a value that is not a number is green).
desktop::Color32 usage_color(double usage);
/// The glyph of a device kind ("🎮" for a GPU, ...).
std::string_view device_icon(livelink::DeviceType t);

class DevicePanel {
 public:
  DevicePanel();

  void ui(desktop::Ui& ui);
  /// Applies events in order: a discovered id already listed replaces its entry in place; the
  /// list keeps at most kMaxListEntries devices.
  void apply_ui_events(std::vector<UIEvent> events);
  const livelink::Device* selected_device() const;
  const std::vector<livelink::Device>& devices() const { return devices_; }

  std::string search_query;
  std::optional<std::string> selected_device_id;
  DeviceFilter filter = DeviceFilter::All;

 private:
  void render_filter_bar(desktop::Ui& ui);
  void render_stats(desktop::Ui& ui);
  void refresh_view();
  void render_device_card(desktop::Ui& ui, const livelink::Device& d);

  std::vector<livelink::Device> devices_;
  desktop::SteadyTime created_at_;
  float card_height_ = 0;  // measured, so that cards out of sight only take their space
  std::uint64_t revision_ = 0;  // raised by every batch of events
  ListView<DeviceFilter, DeviceStats> view_;
};

}  // namespace orvane::ui::panels
