#pragma once
// The timeline view: one swim lane per service, one marker per interaction joining its sender's
// lane to its receiver's, placed by time and coloured by outcome, with the details of a selected
// event and a CSV export of the events that pass the filters. Drawing never changes the view:
// `render` returns the user's intents and `apply_intents` carries them out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::views {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class EventStatus : std::uint8_t { Success, Failure, InProgress, Timeout };
std::string_view status_text(EventStatus s);
std::string_view status_icon(EventStatus s);
desktop::Color32 status_color(EventStatus s);

struct TimelineEvent {
  std::string id, from, to, event_type;
  Timestamp timestamp{};
  std::optional<double> duration_ms;
  EventStatus status = EventStatus::Success;
  std::optional<std::string> payload_summary;
};

namespace timeline_intent {
struct ZoomIn {};
struct ZoomOut {};
struct ToggleDetails {};
struct SelectEvent {
  std::string id;
};
struct ClearSelection {};
struct ClearEvents {};
struct ExportCsv {};
}  // namespace timeline_intent
using TimelineIntent =
    std::variant<timeline_intent::ZoomIn, timeline_intent::ZoomOut, timeline_intent::ToggleDetails,
                 timeline_intent::SelectEvent, timeline_intent::ClearSelection, timeline_intent::ClearEvents,
                 timeline_intent::ExportCsv>;

struct EventDetailDisplay {
  std::string status_text, from, to, event_type, time_text;
  std::optional<std::string> duration_text, payload;
  std::string_view status_icon;
};

class TimelineView {
 public:
  /// Events kept; past it the oldest go.
  static constexpr std::size_t kMaxEvents = 10'000;

  /// Inserts by timestamp after any equal ones; the list is in that order whenever it is read.
  void add_event(TimelineEvent e);
  void clear();
  void set_veltan_filter(std::optional<std::string> f) { veltan_filter_ = std::move(f); }
  void set_event_type_filter(std::optional<std::string> f) { event_type_filter_ = std::move(f); }
  void set_time_range(std::optional<Timestamp> start, std::optional<Timestamp> end) {
    time_start_ = start;
    time_end_ = end;
  }
  std::size_t filtered_event_count() const;
  std::vector<std::string> event_ids_ordered() const;
  std::vector<const TimelineEvent*> filtered_events() const;

  std::vector<TimelineIntent> render(desktop::Ui& ui) const;
  std::vector<TimelineIntent> render_timeline(desktop::Ui& ui) const;
  void apply_intents(std::span<const TimelineIntent> intents);

  /// Where the export goes: "<data dir>/orvane/exports/timeline_events.csv" unless set.
  std::optional<std::filesystem::path> export_path;
  /// Writes the filtered events; the error text when it failed (also logged).
  std::optional<std::string> export_csv() const;

  /// Oldest first, at most kMaxEvents.
  const std::vector<TimelineEvent>& events() const;
  const std::optional<std::string>& selected_event() const { return selected_event_; }
  float zoom() const { return zoom_; }
  bool show_details() const { return show_details_; }

 private:
  bool passes(const TimelineEvent& e) const;
  void put_in_order() const;
  // In order up to `sorted_`, then the events added since, in the order they came.
  mutable std::vector<TimelineEvent> events_;
  mutable std::size_t sorted_ = 0;
  std::optional<std::string> selected_event_, event_type_filter_, veltan_filter_;
  std::optional<Timestamp> time_start_, time_end_;
  float zoom_ = 1.0f;
  bool show_details_ = true;
};

namespace timeline {
/// Every service named as sender or receiver, once each, in byte order.
std::vector<std::string> get_veltans(std::span<const TimelineEvent* const> events);
std::map<std::string, std::size_t> build_veltan_lanes(std::span<const TimelineEvent* const> events);
float time_to_x(double t, double start, double end, float width);
EventDetailDisplay prepare_event_detail(const TimelineEvent& e);
std::string escape_csv(std::string_view s);
/// RFC 3339 in UTC with "+00:00" and 3, 6 or 9 fraction digits only when needed.
std::string rfc3339(Timestamp t);
std::string format_events_csv(std::span<const TimelineEvent* const> events);
}  // namespace timeline

}  // namespace orvane::ui::views
