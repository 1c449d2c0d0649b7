#pragma once
// The services (veltans) of the orchestration runtime as cards: health filter, search, statistics,
// selection, and the drop side of a device drag, which asks for the assignment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/parked/events/event_handler.hpp"
#include "orvane/parked/panels/list_view.hpp"
#include "orvane/parked/panels/ui_events.hpp"

namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::panels {

enum class HealthFilter : std::uint8_t { All, Healthy, Degraded, Offline };

struct VeltanStats {
  std::size_t total = 0, healthy = 0, degraded = 0, offline = 0;
  bool operator==(const VeltanStats&) const = default;
};

VeltanStats compute_veltan_stats(std::span<const livelink::Veltan> veltans);
/// The health filter, then the case-insensitive search over the name, the id, then each capability.
bool veltan_passes(const livelink::Veltan& v, HealthFilter filter, std::string_view search);

/// Applies events in order. A discovered id already listed replaces its entry in place (the list
/// keeps at most kMaxListEntries); removal clears a matching selection; assignments move the
/// device id into the veltan's `assigned_devices` (and out of every other veltan's).
void apply_veltan_events(std::vector<livelink::Veltan>& veltans, std::optional<std::string>& selected_id,
                         std::vector<UIEvent> events);

class VeltanPanel {
 public:
  /// A device dropped on a card goes to `handler` as DeviceAssigned, in a task on `runtime`.
  VeltanPanel(events::SharedEventHandler handler, std::shared_ptr<core::Runtime> runtime);

  void ui(desktop::Ui& ui);
  void apply_events(std::vector<UIEvent> events) {
    apply_veltan_events(veltans, selected_id, std::move(events));
    ++revision_;
  }
  const livelink::Veltan* selected_veltan() const;
  VeltanStats compute_veltan_stats() const { return panels::compute_veltan_stats(veltans); }

  std::vector<livelink::Veltan> veltans;
  std::string search_text;
  std::optional<std::string> selected_id;
  HealthFilter filter = HealthFilter::All;

 private:
  void render_filter_bar(desktop::Ui& ui);
  void render_stats(desktop::Ui& ui);
  void refresh_view();
  void render_veltan_card(desktop::Ui& ui, const livelink::Veltan& v);

  events::SharedEventHandler handler_;
  std::shared_ptr<core::Runtime> runtime_;
  float card_height_ = 0;  // measured, so that cards out of sight only take their space
  std::uint64_t revision_ = 0;  // raised by every batch of events
  ListView<HealthFilter, VeltanStats> view_;
};

}  // namespace orvane::ui::panels
