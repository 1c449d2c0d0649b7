/*
 * Keeps a capped list of events in time order and draws it with one horizontal lane per name and a
 * vertical line joining the two ends of each event. Added events are first appended and are put in
 * order when the list is next read or has grown to twice the cap. Drawing is const and reports
 * clicks as intents; apply_intents then makes the changes, so the state stays fixed while a frame
 * is drawn. The lanes come from the whole list, while the lines, the counter and the CSV export
 * follow the filters.
 */
#include "orvane/parked/views/timeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/base/number_text.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::views {

namespace w = desktop::widgets;
namespace log = core::log;
using desktop::Color32;
using desktop::Vec2;
namespace ti = timeline_intent;

namespace {
constexpr const char* kTarget = "orvane_ui::timeline_view::view";

// Floor rounds towards the earlier millisecond, for times before 1970 too, so later times never
// give a smaller value.
double millis(Timestamp t) {
  return static_cast<double>(std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count());
}

// Creates each missing directory of `dir` with mode 0700 (existing ones stay as they are).
std::error_code make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error code is ignored on purpose of the test: a path that can't be examined counts as
  // missing and mkdir then reports the real reason.
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Parents come first, since mkdir creates one level. The root is its own parent, so the
  // comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto e = make_private_dirs(dir.parent_path())) return e;
  // EEXIST counts as success because another process may create the directory between the test
  // above and this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}
}  // namespace

std::string_view status_text(EventStatus s) {
  // The status value is the index, so the entries must follow the order of the enumerators. A new
  // status needs an entry here and in the icon and colour tables below.
  static constexpr std::string_view k[] = {"Success", "Failure", "InProgress", "Timeout"};
  return k[static_cast<int>(s)];
}
std::string_view status_icon(EventStatus s) {
  static constexpr std::string_view k[] = {"✅", "❌", "⏳", "⏱️"};
  return k[static_cast<int>(s)];
}
Color32 status_color(EventStatus s) {
  static constexpr Color32 k[] = {{76, 175, 80, 255}, {244, 67, 54, 255}, {255, 152, 0, 255}, {156, 39, 176, 255}};
  return k[static_cast<int>(s)];
}

// ---- helpers ----

namespace timeline {

std::vector<std::string> get_veltans(std::span<const TimelineEvent* const> events) {
  // Views avoid a copy for each repeated name. They point into the events, which outlive the set,
  // and the return builds real strings from them in byte order without duplicates.
  std::set<std::string_view> names;
  for (const auto* e : events) {
    names.insert(e->from);
    names.insert(e->to);
  }
  return {names.begin(), names.end()};
}

// Lane numbers follow the sorted names and not the order of arrival: events b to a and a to c give
// a=0, b=1, c=2. A new name can therefore shift the lanes after it.
std::map<std::string, std::size_t> build_veltan_lanes(std::span<const TimelineEvent* const> events) {
  std::map<std::string, std::size_t> lanes;
  std::size_t i = 0;
  for (auto& name : get_veltans(events)) lanes.emplace(std::move(name), i++);
  return lanes;
}

// Times outside the range are clamped to its ends, and an empty or reversed range gives 0 instead
// of a division by zero. With start 10, end 20 and width 200, t=15 gives 100.
float time_to_x(double t, double start, double end, float width) {
  if (end - start <= 0) return 0;
  return width * static_cast<float>(std::clamp((t - start) / (end - start), 0.0, 1.0));
}

std::string rfc3339(Timestamp t) {
  // Floor keeps the remainder at or above zero before 1970 as well. The remainder's count is read
  // as nanoseconds, so Timestamp must have that resolution.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  long long nanos = (t - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 250,000,000 ns gives
    // .250 and 1,500,000 ns gives .001500. A whole second gets no fraction.
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  // gmtime_r breaks the time down in UTC, so the offset is constant.
  return out + "+00:00";
}

EventDetailDisplay prepare_event_detail(const TimelineEvent& e) {
  EventDetailDisplay d;
  d.status_text = status_text(e.status);
  d.from = e.from;
  d.to = e.to;
  d.event_type = e.event_type;
  auto secs = std::chrono::floor<std::chrono::seconds>(e.timestamp);
  // The cast drops what lies below a millisecond, so 0.9999 s shows as .999 and can't carry into
  // the seconds printed beside it.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.timestamp - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  d.time_text = fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  // An absent duration leaves the text unset, and the details column then omits the row.
  if (e.duration_ms) d.duration_text = fmt::format("{:.2f}ms", *e.duration_ms);
  d.payload = e.payload_summary;
  d.status_icon = status_icon(e.status);
  return d;
}

// Quotes are added when the text holds a comma, a quote or a line break, and inner quotes are
// doubled: a"b becomes "a""b". Other text passes unchanged.
std::string escape_csv(std::string_view s) {
  if (s.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string format_events_csv(std::span<const TimelineEvent* const> events) {
  std::string out = "id,from,to,event_type,timestamp,duration_ms,status,payload_summary\n";
  for (const auto* e : events) {
    // The order must match the header line above. A missing duration or payload becomes an empty
    // field, so the number of columns stays the same in each row.
    const std::string fields[] = {e->id,
                                  e->from,
                                  e->to,
                                  e->event_type,
                                  rfc3339(e->timestamp),
                                  e->duration_ms ? core::number_text(*e->duration_ms) : std::string(),
                                  std::string(status_text(e->status)),
                                  e->payload_summary.value_or("")};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i) out += ',';
      out += escape_csv(fields[i]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace timeline

// ---- the view ----

void TimelineView::add_event(TimelineEvent e) {
  // The event lies beyond the first sorted_ entries until the next put_in_order, so code inside
  // the class should read through events() and not events_ directly.
  events_.push_back(std::move(e));
  // Appended events are put in place in batches: one sort of the batch and one merge cost far
  // less than shifting the list at every insert, and give the same order.
  if (events_.size() >= 2 * kMaxEvents) put_in_order();
}

// Restores order and cap from within const readers, so even a read can move events and invalidate
// pointers taken earlier. Threads that share a view need a lock for reads too.
void TimelineView::put_in_order() const {
  // sorted_ counts the leading events already in order; when it equals the size, nothing was
  // appended and the call costs one comparison.
  if (sorted_ == events_.size()) return;
  const auto by_time = [](const TimelineEvent& a, const TimelineEvent& b) { return a.timestamp < b.timestamp; };
  const auto mid = events_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  // Stable both: equal timestamps keep the order they came in, as inserting after equal ones would.
  std::stable_sort(mid, events_.end(), by_time);
  // Both halves are sorted by now. With times 1, 4 in place and 3, 2 appended, the batch becomes
  // 2, 3 and the merge gives 1, 2, 3, 4.
  std::inplace_merge(events_.begin(), mid, events_.end(), by_time);
  // Trimming must follow the merge, as the front then holds the oldest events. A late arrival with
  // an old timestamp can be dropped at once.
  if (events_.size() > kMaxEvents) events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - kMaxEvents));
  sorted_ = events_.size();
}

const std::vector<TimelineEvent>& TimelineView::events() const {
  put_in_order();
  return events_;
}

void TimelineView::clear() {
  events_.clear();
  // Must be reset with the list: a count larger than the size would place mid past the end at the
  // next ordering.
  sorted_ = 0;
  selected_event_.reset();
}

// All set filters must agree. The name filter accepts either end of the event, and both time
// limits are inclusive.
bool TimelineView::passes(const TimelineEvent& e) const {
  if (event_type_filter_ && e.event_type != *event_type_filter_) return false;
  if (veltan_filter_ && e.from != *veltan_filter_ && e.to != *veltan_filter_) return false;
  if (time_start_ && e.timestamp < *time_start_) return false;
  if (time_end_ && e.timestamp > *time_end_) return false;
  return true;
}

// The pointers refer to the stored events and last until the list is next changed or reordered, so
// use them within the frame.
std::vector<const TimelineEvent*> TimelineView::filtered_events() const {
  std::vector<const TimelineEvent*> out;
  for (const auto& e : events())
    if (passes(e)) out.push_back(&e);
  return out;
}

std::size_t TimelineView::filtered_event_count() const {
  // Whichever events() call runs first does the ordering; the second finds nothing to do, so both
  // iterators belong to the same state.
  return static_cast<std::size_t>(std::count_if(events().begin(), events().end(), [&](const auto& e) { return passes(e); }));
}

std::vector<std::string> TimelineView::event_ids_ordered() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.id);
  return out;
}

std::vector<TimelineIntent> TimelineView::render_timeline(desktop::Ui& ui) const {
  std::vector<TimelineIntent> intents;
  desktop::Rect avail = ui.available_rect();
  desktop::Response resp = w::allocate(ui, "timeline_canvas", avail.size());
  desktop::Rect R = resp.rect;
  desktop::Painter p = ui.painter(R);
  p.rect_filled(R, 0, Color32::rgb(20, 20, 25));
  std::vector<const TimelineEvent*> all;
  for (const auto& e : events()) all.push_back(&e);
  // Built from the unfiltered list, so a change of filter hides lines without moving the lanes.
  auto lanes = timeline::build_veltan_lanes(all);
  if (lanes.empty()) {
    p.text(R.center(), desktop::Anchor::Center, "No events to display", 16, Color32::rgb(160, 160, 160));
    return intents;
  }
  // One extra share leaves room above the first lane and below the last: three lanes in a height
  // of 400 lie at 100, 200 and 300.
  float h = R.height() / static_cast<float>(lanes.size() + 1);
  auto lane_y = [&](std::size_t i) { return R.min.y + h * static_cast<float>(i + 1); };
  for (const auto& [name, i] : lanes) {
    float y = lane_y(i);
    p.line_segment({R.min.x + 100, y}, {R.max.x, y}, 1, Color32::rgb(50, 50, 60));
    p.text({R.min.x + 50, y}, desktop::Anchor::Center, name, 12, Color32::rgb(255, 255, 255), desktop::TextStyle::Mono);
  }
  auto shown = filtered_events();
  if (shown.empty()) return intents;
  // The filtered list keeps time order, so its first and last entries bound the axis, which
  // stretches to whatever the filters let through.
  double start = millis(shown.front()->timestamp), end = millis(shown.back()->timestamp), span = end - start;
  std::optional<Vec2> click;
  if (resp.clicked_primary()) click = resp.interact_pos;
  for (const auto* e : shown) {
    auto a = lanes.find(e->from), b = lanes.find(e->to);
    if (a == lanes.end() || b == lanes.end()) continue;
    // A single event, or several in the same millisecond, has no span and goes to the left end of
    // the axis.
    double t = span <= 0 ? 0.0 : std::clamp((millis(e->timestamp) - start) / span, 0.0, 1.0);
    // The first 100 pixels belong to the names, as in the lane lines above. In a canvas 500 wide,
    // an event halfway through the span lies 300 from the left.
    float x = R.min.x + 100 + static_cast<float>(t) * (R.width() - 100);
    float y0 = lane_y(a->second), y1 = lane_y(b->second);
    Color32 c = status_color(e->status);
    p.line_segment({x, y0}, {x, y1}, 2, c);
    p.circle_filled({x, y0}, 4, c);
    p.circle_filled({x, y1}, 4, c);
    // The margin of 4 gives an event from a name to itself an 8 by 8 target, although its line has
    // no length.
    desktop::Rect hit{{x - 4, std::min(y0, y1) - 4}, {x + 4, std::max(y0, y1) + 4}};
    // One click can hit several overlapping events. Each adds an intent, and as they are applied
    // in order the latest event ends up selected.
    if (click && hit.contains(*click)) intents.emplace_back(std::in_place_type<ti::SelectEvent>, ti::SelectEvent{e->id});
  }
  return intents;
}

std::vector<TimelineIntent> TimelineView::render(desktop::Ui& ui) const {
  std::vector<TimelineIntent> intents;
  w::row(ui, [&](desktop::Ui& ui) {
    w::heading(ui, "📊 Timeline View");
    w::separator(ui);
    w::text(ui, "Zoom:");
    if (w::button(ui, "➖")) intents.emplace_back(std::in_place_type<ti::ZoomOut>);
    w::text(ui, fmt::format("{:.0f}%", zoom_ * 100.0f));
    if (w::button(ui, "➕")) intents.emplace_back(std::in_place_type<ti::ZoomIn>);
    w::separator(ui);
    w::text(ui, fmt::format("Events: {}/{}", filtered_event_count(), events().size()));
    w::separator(ui);
    if (w::button(ui, show_details_ ? "Hide Details" : "Show Details")) intents.emplace_back(std::in_place_type<ti::ToggleDetails>);
    w::separator(ui);
    if (w::button(ui, "Export CSV")) intents.emplace_back(std::in_place_type<ti::ExportCsv>);
    if (w::button(ui, "Clear")) intents.emplace_back(std::in_place_type<ti::ClearEvents>);
  });
  w::separator(ui);
  auto append = [&](std::vector<TimelineIntent> more) {
    for (auto& i : more) intents.push_back(std::move(i));
  };
  if (show_details_ && selected_event_) {
    // Kept apart and appended after the columns, so closing the details comes after any selection
    // made in the same frame.
    std::vector<TimelineIntent> detail;
    w::split_columns(
        ui, "timeline", 0.7f, [&](desktop::Ui& ui) { append(render_timeline(ui)); },
        [&](desktop::Ui& ui) {
        w::heading(ui, "Event Details");
        w::separator(ui);
        const auto& all = events();
        // Searched among all events, so a selected event stays readable when a filter hides it. An
        // id that has left the list gives a column with just its heading.
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.id == *selected_event_; });
        if (it == all.end()) return;
        EventDetailDisplay d = timeline::prepare_event_detail(*it);
        auto line = [&](std::string_view left, std::string_view right) {
          w::row(ui, [&](desktop::Ui& ui) {
            w::text(ui, left);
            w::space(ui, 10);
            w::text(ui, right);
          });
          w::space(ui, 8);
        };
        w::row(ui, [&](desktop::Ui& ui) {
          w::text(ui, "Status:");
          w::space(ui, 10);
          w::text(ui, d.status_icon);
          w::text(ui, d.status_text);
        });
        w::space(ui, 8);
        line("From:", d.from);
        line("To:", d.to);
        line("Type:", d.event_type);
        line("Time:", d.time_text);
        if (d.duration_text) line("Duration:", *d.duration_text);
        if (d.payload) line("Payload:", *d.payload);
        w::space(ui, 16);
        if (w::button(ui, "Close Details")) detail.emplace_back(std::in_place_type<ti::ClearSelection>);
        });
    append(std::move(detail));
  } else {
    append(render_timeline(ui));
  }
  return intents;
}

// Intents take effect in the order given. The last branch takes each type not named before it,
// here ExportCsv, whose error text is dropped because export_csv already logs it.
void TimelineView::apply_intents(std::span<const TimelineIntent> intents) {
  for (const auto& intent : intents) {
    std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          // Steps multiply by 1.2 and stop at the limits: from 9 the next step would be 10.8 and
          // becomes 10.
          if constexpr (std::is_same_v<T, ti::ZoomIn>) zoom_ = std::min(zoom_ * 1.2f, 10.0f);
          else if constexpr (std::is_same_v<T, ti::ZoomOut>) zoom_ = std::max(zoom_ / 1.2f, 0.1f);
          else if constexpr (std::is_same_v<T, ti::ToggleDetails>) show_details_ = !show_details_;
          else if constexpr (std::is_same_v<T, ti::SelectEvent>) selected_event_ = i.id;
          else if constexpr (std::is_same_v<T, ti::ClearSelection>) selected_event_.reset();
          else if constexpr (std::is_same_v<T, ti::ClearEvents>) clear();
          else (void)export_csv();
        },
        intent);
  }
}

// Returns the error text on failure and nullopt on success, so a value means that the export
// failed. The rows are the filtered events.
std::optional<std::string> TimelineView::export_csv() const {
  std::filesystem::path target;
  if (export_path) {
    target = *export_path;
  } else {
    try {
      target = core::platform_dirs::data_dir() / "orvane" / "exports" / "timeline_events.csv";
    } catch (const std::exception& e) {
      log::error(kTarget, "CSV export failed: {}", e.what());
      return std::string(e.what());
    }
  }
  std::string text = timeline::format_events_csv(filtered_events());
  // The directory must exist before the file can be written in it; a failure here returns before
  // the target is touched.
  if (auto ec = make_private_dirs(target.parent_path())) {
    log::error(kTarget, "CSV export failed: {}", ec.message());
    return ec.message();
  }
  core::detail::AtomicWriteError err{};
  if (!core::detail::write_file_atomic(target, target.parent_path() / ".timeline_events.csv", text, err)) {
    log::error(kTarget, "CSV export failed: {}", err.code.message());
    return err.code.message();
  }
  log::info(kTarget, "CSV exported to {}", target.string());
  return std::nullopt;
}

}  // namespace orvane::ui::views
