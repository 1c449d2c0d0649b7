#pragma once
// Widgets that show live values with how fresh they are: a badge (waiting, live, stale), a
// labelled metric, a live graph's header, a connection status, and their text helpers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::dashboards {

using MonoClock = std::chrono::steady_clock;

/// The two clocks a live widget reads: the wall clock (seconds since the epoch) for ages and
/// the monotonic clock for the pulse. Tests pass their own.
struct LiveNow {
  double wall = desktop::wall_clock_seconds();
  MonoClock::time_point mono = MonoClock::now();
};

std::string format_age_for_display(double age_seconds);
/// The value in shortest plain decimal, followed directly by the unit when there is one.
std::string format_metric_value(double value, std::optional<std::string_view> unit);

struct BadgeDisplayState {
  std::string detail;
  std::string_view label;
  desktop::Color32 color;
};
BadgeDisplayState badge_display_state(double age_seconds, bool stale, bool has_data);

/// The green channel of the "● LIVE" pulse, `t` seconds after the badge was made.
std::uint8_t live_pulse_green(double t);

class LiveBadge {
 public:
  LiveBadge(std::string source, double update_interval, MonoClock::time_point created = MonoClock::now());
  void mark_updated(double now_wall = desktop::wall_clock_seconds()) { indicator.mark_updated(now_wall); }
  void render(desktop::Ui& ui, LiveNow now = {});
  void render_full(desktop::Ui& ui, LiveNow now = {});
  void render_with_timestamp(desktop::Ui& ui, LiveNow now = {});

  desktop::LiveIndicator indicator;
  /// The pulse runs from here; a clock read at each draw would restart it every frame.
  MonoClock::time_point created;
  MonoClock::time_point last_drawn;
};

class LiveMetric {
 public:
  LiveMetric(std::string label, std::string source, double update_interval,
             MonoClock::time_point created = MonoClock::now());
  void update(std::string value, std::optional<std::string> unit, double now_wall = desktop::wall_clock_seconds());
  void render(desktop::Ui& ui, LiveNow now = {});
  void render_large(desktop::Ui& ui, LiveNow now = {});

  std::string label;
  std::string value = "0";
  LiveBadge badge;
  std::optional<std::string> unit;
};

class LiveGraphHeader {
 public:
  LiveGraphHeader(std::string title, std::string source, double update_interval,
                  MonoClock::time_point created = MonoClock::now());
  void mark_updated(double now_wall = desktop::wall_clock_seconds()) { badge.mark_updated(now_wall); }
  void render(desktop::Ui& ui, LiveNow now = {});
  void render_compact(desktop::Ui& ui, LiveNow now = {});

  std::string title;
  LiveBadge badge;
  bool show_interval = true;
};

struct ConnectionStatus {
  std::string target;
  std::optional<MonoClock::time_point> last_connected;
  bool connected = false;

  void mark_connected(MonoClock::time_point now = MonoClock::now()) {
    connected = true;
    last_connected = now;
  }
  void render(desktop::Ui& ui, MonoClock::time_point now = MonoClock::now()) const;
  void render_compact(desktop::Ui& ui) const;
};

/// The age of a monotonic instant, in the age text, size 10, grey.
void render_timestamp(desktop::Ui& ui, MonoClock::time_point at, MonoClock::time_point now = MonoClock::now());
/// Asks for the next frame within 100 ms so ages keep moving without input.
void request_live_updates(desktop::Ui& ui);
std::string default_connection_target();

}  // namespace orvane::ui::dashboards
