/*
 * Shows how fresh live dashboard data is, through a badge that is waiting, live or stale and
 * through the metric rows, graph headers and connection lines around it. Two clocks are in use:
 * LiveNow's wall time gives the age and staleness of data, while monotonic time drives the pulse
 * and the connection ages. LiveMetric::update marks its badge as updated, and the render methods
 * then work out text and colour afresh from the LiveNow they are given.
 */
#include "orvane/ui/dashboards/live_data.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "orvane/core/base/number_text.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
using desktop::Color32;

namespace {
constexpr Color32 kLiveGrey{160, 160, 160, 255};
constexpr Color32 kDarkGrey{96, 96, 96, 255};
constexpr Color32 kLive{0, 200, 100, 255};
constexpr Color32 kDown{200, 50, 50, 255};

double seconds(MonoClock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

// The unit is chosen before rounding: 90 gives "1.5m ago", while 59.97 still counts as seconds and
// prints "60.0s ago". A negative age reads "Just now".
std::string format_age_for_display(double age) {
  if (age < 1.0) return "Just now";
  if (age < 60.0) return fmt::format("{:.1f}s ago", age);
  if (age < 3600.0) return fmt::format("{:.1f}m ago", age / 60.0);
  return fmt::format("{:.1f}h ago", age / 3600.0);
}

std::string format_metric_value(double value, std::optional<std::string_view> unit) {
  std::string v = core::number_text(value);
  if (unit) v += *unit;
  return v;
}

// The order of the tests matters: without data the age means nothing, and stale data must not
// reach the live cases however small its age.
BadgeDisplayState badge_display_state(double age, bool stale, bool has_data) {
  if (!has_data) return {"Waiting for data", "WAITING", Color32::rgb(128, 128, 128)};
  if (stale) return {fmt::format("Data is {} (stale)", format_age_for_display(age)), "STALE", Color32::rgb(200, 140, 0)};
  // LiveBadge::render compares against this exact label to decide whether to pulse, so the two
  // strings have to change together.
  if (age < 1.0) return {"Just now", "● LIVE", kLive};
  return {format_age_for_display(age), "LIVE", kLive};
}

// The sine moves the factor between 0.4 and 1.0, so g runs from about 72 to 180 and the result
// from about 147 to 255, which the modulo leaves unchanged. One pulse lasts pi seconds.
std::uint8_t live_pulse_green(double t) {
  double g = std::clamp((0.7 + 0.3 * std::sin(2.0 * t)) * 180.0, 0.0, 255.0);
  return static_cast<std::uint8_t>((static_cast<int>(std::floor(g)) + 75) % 256);
}

LiveBadge::LiveBadge(std::string source, double update_interval, MonoClock::time_point created_)
    : indicator{std::move(source), 0.0, update_interval, false}, created(created_), last_drawn(created_) {}

void LiveBadge::render(desktop::Ui& ui, LiveNow now) {
  double age = indicator.age_seconds(now.wall);
  BadgeDisplayState st = badge_display_state(age, indicator.is_stale(now.wall), indicator.has_data);
  Color32 c = st.color;
  // Counting from created on the monotonic clock keeps the pulse even when the wall clock is
  // adjusted.
  if (st.label == "● LIVE") c = Color32::rgb(0, live_pulse_green(seconds(now.mono - created)), 50);
  w::text(ui, st.label, 11, c, true);
  last_drawn = now.mono;
}

void LiveBadge::render_full(desktop::Ui& ui, LiveNow now) {
  w::row(ui, [&](desktop::Ui& ui) {
    render(ui, now);
    w::text(ui, fmt::format("  {} • {}", indicator.age_string(now.wall), indicator.source), 10, kLiveGrey);
  });
}

void LiveBadge::render_with_timestamp(desktop::Ui& ui, LiveNow now) {
  w::row(ui, [&](desktop::Ui& ui) {
    render(ui, now);
    w::text(ui, fmt::format("  {}", indicator.age_string(now.wall)), 10, kLiveGrey);
  });
}

LiveMetric::LiveMetric(std::string label_, std::string source, double update_interval, MonoClock::time_point created)
    : label(std::move(label_)), badge(std::move(source), update_interval, created) {}

// Value and unit are replaced together, so passing no unit drops the earlier one. now_wall must
// come from the same clock as LiveNow::wall.
void LiveMetric::update(std::string value_, std::optional<std::string> unit_, double now_wall) {
  value = std::move(value_);
  unit = std::move(unit_);
  badge.mark_updated(now_wall);
}

void LiveMetric::render(desktop::Ui& ui, LiveNow now) {
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, label, 12, kLiveGrey);
    w::space(ui, 5);
    w::text(ui, unit ? value + *unit : value, 14, std::nullopt, true);
    w::space(ui, 5);
    badge.render(ui, now);
  });
}

void LiveMetric::render_large(desktop::Ui& ui, LiveNow now) {
  w::column(ui, [&](desktop::Ui& ui) {
    w::text(ui, label, 11, kLiveGrey);
    w::space(ui, 2);
    std::string shown = value;
    if (unit) {
      double v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      // The whole text has to parse: "12.5" is used, but "12 ms" stops at the space and is shown
      // as 0 plus the unit.
      if (r.ec != std::errc() || r.ptr != value.data() + value.size()) v = 0;
      shown = format_metric_value(v, *unit);
    }
    w::text(ui, shown, 20, std::nullopt, true);
    w::space(ui, 2);
    badge.render(ui, now);
  });
}

LiveGraphHeader::LiveGraphHeader(std::string title_, std::string source, double update_interval,
                                 MonoClock::time_point created)
    : title(std::move(title_)), badge(std::move(source), update_interval, created) {}

void LiveGraphHeader::render(desktop::Ui& ui, LiveNow now) {
  w::row(ui, [&](desktop::Ui& ui) {
    w::heading(ui, title, 16);
    w::space(ui, 10);
    badge.render(ui, now);
    if (show_interval)
      w::text(ui, fmt::format("  ⟳ {:.1f}s", badge.indicator.update_interval), 10, kDarkGrey);
  });
}

void LiveGraphHeader::render_compact(desktop::Ui& ui, LiveNow now) {
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, title, 14, std::nullopt, true);
    w::space(ui, 5);
    badge.render(ui, now);
  });
}

void ConnectionStatus::render(desktop::Ui& ui, MonoClock::time_point now) const {
  const Color32 c = connected ? kLive : kDown;
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, connected ? "●" : "○", 14, c);
    w::text(ui, connected ? "Connected" : "Disconnected", 12, c);
    w::text(ui, fmt::format("• {}", target), 10, kLiveGrey);
  });
  if (last_connected) {
    double elapsed = seconds(now - *last_connected);
    // The floor lets 59.9 through, which prints as "60s ago"; from 60 on the line is left out.
    if (static_cast<long long>(std::floor(elapsed)) < 60)
      w::text(ui, fmt::format("  Last connected: {:.0f}s ago", elapsed), 9, kDarkGrey);
  }
}

void ConnectionStatus::render_compact(desktop::Ui& ui) const {
  w::text(ui, connected ? "●" : "○", 12, connected ? kLive : kDown);
}

void render_timestamp(desktop::Ui& ui, MonoClock::time_point at, MonoClock::time_point now) {
  w::text(ui, format_age_for_display(seconds(now - at)), 10, kLiveGrey);
}

// Ages and the pulse are computed only while drawing, so they stand still until another frame
// comes.
void request_live_updates(desktop::Ui& ui) { ui.request_repaint_after(0.1); }

std::string default_connection_target() { return core::constants::network::default_quenmar_connection_target(); }

}  // namespace orvane::ui::dashboards
