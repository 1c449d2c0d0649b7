/*
 * Draws a chart anew each frame from what the caller's body puts into an empty PlotContent. The
 * bounds are fitted to that data, then shifted and scaled by the pan and zoom remembered between
 * frames, and one mapping from data to screen serves the grid, the series and the hover search.
 * Input is applied after the mapping is fixed, so a drag, a wheel turn or a reset shows on the
 * next frame. Paint order is background, grid, frame, bars, vertical lines, polylines and points,
 * later ones covering earlier ones.
 */
#include "orvane/desktop/plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace orvane::desktop {

namespace {
// Kept in the ui's memory under the plot's id. Pan is an offset from the fitted centre and zoom a
// factor on the fitted span, so the view follows data that grows; the defaults mean the plain fit.
struct View {
  double zoom = 1.0;      // > 1: closer
  double pan_x = 0, pan_y = 0;  // in data units
  bool has_wheel = false;       // clicked into, until a click elsewhere
};

// NaN and infinities are skipped, so one bad sample cannot spoil the axis. Both ends are tested
// for each value, because the first one has to set both.
void widen(double& lo, double& hi, double v) {
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}
}  // namespace

PlotBounds Plot::auto_bounds(const PlotContent& c, const std::vector<double>& include_x,
                             const std::vector<double>& include_y) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The ends start crossed, so a low end still above the high one later means that no finite value
  // came.
  double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;
  for (const auto& l : c.lines)
    for (Vec2 p : l.points) widen(x0, x1, p.x), widen(y0, y1, p.y);
  for (const auto& s : c.points)
    for (Vec2 p : s.points) widen(x0, x1, p.x), widen(y0, y1, p.y);
  for (const auto& b : c.bars)
    for (Vec2 p : b.bars) {
      widen(x0, x1, p.x - b.bar_width / 2);
      widen(x0, x1, p.x + b.bar_width / 2);
      // Bars stand on zero, so zero must be in view. A bar at x = 3 of width 0.8 and height 5 asks
      // for 2.6 to 3.4 across and 0 to 5 up.
      widen(y0, y1, 0.0);
      widen(y0, y1, p.y);
    }
  for (const auto& v : c.vlines) widen(x0, x1, v.x);
  for (double x : include_x) widen(x0, x1, x);
  for (double y : include_y) widen(y0, y1, y);
  if (x0 > x1) x0 = 0, x1 = 1;
  if (y0 > y1) y0 = 0, y1 = 1;
  // A zero span would make the mapping in `show` divide by zero. A lone value of 5 gets 4.5 to
  // 5.5, and 4.45 to 5.55 with the margin.
  if (x1 - x0 <= 0) x0 -= 0.5, x1 += 0.5;
  if (y1 - y0 <= 0) y0 -= 0.5, y1 += 0.5;
  double mx = (x1 - x0) * 0.05, my = (y1 - y0) * 0.05;
  return {x0 - mx, x1 + mx, y0 - my, y1 + my};
}

PlotResult Plot::show(Ui& ui, const std::function<void(PlotContent&)>& body) const {
  PlotContent content;
  body(content);
  Rect avail = ui.available_rect();
  // Without a positive width the plot fills what is available, but takes at least 50; the height
  // is used as given.
  Vec2 size{size_.x > 0 ? size_.x : std::max(50.0f, avail.width()), size_.y};
  PlotResult out;
  out.response = ui.allocate(id_, size);
  const Response& r = out.response;
  // A reference into the memory: the changes made to it below are what the next frame starts from.
  View& view = ui.memory().get<View>(ui.id(id_ + "##plot-view"));

  const float left = y_title_.empty() ? 36.0f : 52.0f, bottom = x_title_.empty() ? 18.0f : 32.0f;
  Rect frame = r.rect;
  Rect area{{frame.min.x + left, frame.min.y + 4}, {frame.max.x - 6, frame.max.y - bottom}};
  PlotBounds b = auto_bounds(content, include_x_, include_y_);
  double cx = (b.min_x + b.max_x) / 2 + view.pan_x, cy = (b.min_y + b.max_y) / 2 + view.pan_y;
  // Half spans: a fitted width of 10 at zoom 2 shows 5 units around the centre.
  double hw = (b.max_x - b.min_x) / 2 / view.zoom, hh = (b.max_y - b.min_y) / 2 / view.zoom;
  b = {cx - hw, cx + hw, cy - hh, cy + hh};
  // Screen y grows downwards, so the y axis is measured up from the area's lower edge.
  auto to_screen = [&](double x, double y) {
    return Vec2{static_cast<float>(area.min.x + (x - b.min_x) / (b.max_x - b.min_x) * area.width()),
                static_cast<float>(area.max.y - (y - b.min_y) / (b.max_y - b.min_y) * area.height())};
  };

  if (pan_ && r.dragged && area.width() > 0 && area.height() > 0) {
    // Pixels become data units at the current zoom: 50 px on a 500 px area showing 20 units moves
    // the centre by 2. The signs differ because only y is flipped on screen, and the data follows
    // the pointer both ways.
    view.pan_x -= r.drag_delta.x / area.width() * (b.max_x - b.min_x);
    view.pan_y += r.drag_delta.y / area.height() * (b.max_y - b.min_y);
  }
  const ImGuiIO& io = ImGui::GetIO();
  if (r.clicked[0] || r.clicked[1] || r.clicked[2] || r.drag_started) view.has_wheel = true;
  else if (!r.hovered && (io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2])) view.has_wheel = false;
  // In a panel that scrolls the wheel scrolls the panel, passing over a chart on the way; a chart
  // clicked into, or a modifier held, takes it to zoom and keeps the panel where it is.
  const FrameInput& in = ui.input();
  const bool takes_wheel =
      zoom_ && r.hovered && (view.has_wheel || in.ctrl || in.alt || in.super || ImGui::GetScrollMaxY() <= 0);
  // Claimed while the pointer rests here, not only when the wheel turns: ImGui consults the
  // previous frame's flag before it scrolls a window.
  if (takes_wheel) ImGui::GetCurrentContext()->HoveredIdUsingMouseWheel = true;
  if (takes_wheel && in.scroll.y != 0)
    view.zoom = std::clamp(view.zoom * (1.0 + 0.002 * in.scroll.y), 0.01, 1000.0);
  // Comes after pan and zoom so that the reset wins over them. It also gives the wheel back to the
  // panel.
  if (r.double_clicked) view = View{};
  out.bounds = b;

  Painter p = ui.painter(frame);
  p.rect_filled(area, 0, background_);
  const Color32 axis{90, 90, 100, 255}, grid{45, 45, 52, 255}, label{170, 170, 180, 255};
  for (int i = 0; i <= 4; ++i) {
    double x = b.min_x + (b.max_x - b.min_x) * i / 4, y = b.min_y + (b.max_y - b.min_y) * i / 4;
    Vec2 sx = to_screen(x, b.min_y), sy = to_screen(b.min_x, y);
    p.line_segment({sx.x, area.min.y}, {sx.x, area.max.y}, 1, grid);
    p.line_segment({area.min.x, sy.y}, {area.max.x, sy.y}, 1, grid);
    // Centred under its line, but kept inside the frame: the last one would cross its edge.
    const std::string x_tick = fmt::format("{:.3g}", x);
    const float half = p.text_size(x_tick, 10).x / 2;
    // The inner max keeps the upper limit from falling below the lower one in a frame narrower
    // than the label, which std::clamp does not allow.
    const float tick_x = std::clamp(sx.x, frame.min.x + half, std::max(frame.min.x + half, frame.max.x - half));
    p.text({tick_x, area.max.y + 2}, Anchor::CenterTop, x_tick, 10, label);
    p.text({area.min.x - 3, sy.y}, Anchor::RightCenter, fmt::format("{:.3g}", y), 10, label);
  }
  p.rect_stroke(area, 0, 1, axis);
  if (!x_title_.empty()) p.text({area.center().x, frame.max.y - 1}, Anchor::CenterBottom, x_title_, 11, label);
  if (!y_title_.empty()) p.text({frame.min.x + 1, area.min.y}, Anchor::LeftTop, y_title_, 11, label);

  // Zoomed or panned data may lie outside the area; the clip keeps it off the tick labels and
  // titles.
  Painter inner = p.with_clip(area);
  for (const auto& bars : content.bars)
    for (Vec2 bar : bars.bars) {
      Vec2 a = to_screen(bar.x - bars.bar_width / 2, 0), c = to_screen(bar.x + bars.bar_width / 2, bar.y);
      // The corners are sorted because a negative bar hangs below its baseline.
      inner.rect_filled({{std::min(a.x, c.x), std::min(a.y, c.y)}, {std::max(a.x, c.x), std::max(a.y, c.y)}}, 0,
                        bars.color);
    }
  // Named lines say their names down the plot's top, a row each, so that neighbours stay apart.
  float name_y = area.min.y + 2;
  for (const auto& v : content.vlines) {
    Vec2 s = to_screen(v.x, b.min_y);
    inner.line_segment({s.x, area.min.y}, {s.x, area.max.y}, v.width, v.color);
    if (v.name.empty()) continue;
    const Rect named = inner.text({s.x + 3, name_y}, Anchor::LeftTop, v.name, 10, v.color);
    name_y = named.max.y + 1;
  }
  for (const auto& l : content.lines) {
    // Points that are not finite are left out without a break: the line joins their neighbours.
    std::vector<Vec2> pts;
    pts.reserve(l.points.size());
    for (Vec2 q : l.points)
      if (std::isfinite(q.x) && std::isfinite(q.y)) pts.push_back(to_screen(q.x, q.y));
    inner.polyline(pts, l.width, l.color);
  }
  for (const auto& s : content.points)
    for (Vec2 q : s.points)
      if (std::isfinite(q.x) && std::isfinite(q.y)) inner.circle_filled(to_screen(q.x, q.y), s.radius, s.color);

  // Hover read-out: the nearest point of any series within 12 points of the pointer.
  if (r.hover_pos && area.contains(*r.hover_pos)) {
    // Starts at the reach and shrinks with each hit. The test is strict, so at equal distance the
    // series looked at first keeps the read-out.
    float best = 12.0f;
    std::optional<std::pair<std::string, Vec2>> near;
    auto consider = [&](const std::string& name, Vec2 q) {
      float d = distance(to_screen(q.x, q.y), *r.hover_pos);
      if (d < best) best = d, near = std::make_pair(name, q);
    };
    for (const auto& l : content.lines)
      for (Vec2 q : l.points) consider(l.name, q);
    for (const auto& s : content.points)
      for (Vec2 q : s.points) consider(s.name, q);
    for (const auto& bars : content.bars)
      for (Vec2 q : bars.bars) consider(bars.name, q);
    // A vertical line is measured across only, so it answers along its whole height; the y it
    // reports is the bottom of the view.
    for (const auto& v : content.vlines)
      if (!v.name.empty() && std::fabs(to_screen(v.x, b.min_y).x - r.hover_pos->x) < best) {
        best = std::fabs(to_screen(v.x, b.min_y).x - r.hover_pos->x);
        near = std::make_pair(v.name, Vec2{v.x, static_cast<float>(b.min_y)});
      }
    if (near) {
      out.hover = hover_ ? hover_(near->first, near->second.x, near->second.y)
                         : fmt::format("{}{}x = {:.3}\ny = {:.3}", near->first, near->first.empty() ? "" : "\n",
                                       near->second.x, near->second.y);
      std::string shown = display_text(*out.hover);
      // Passed through "%s" so that a percent sign in a name is not read as a format.
      ImGui::SetTooltip("%s", shown.c_str());
    }
  }
  return out;
}

}  // namespace orvane::desktop
