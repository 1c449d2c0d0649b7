#pragma once
// Small constructors shared by the built-in scene builders.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/builtin/scenes.hpp"
#include "orvane/scene/primitive.hpp"

namespace orvane::builtin::parts {

inline scene::StrokeStyle stroke(scene::Color c, float width, scene::LineCap cap = scene::LineCap::Round,
                                 scene::LineJoin join = scene::LineJoin::Round) {
  return scene::StrokeStyle{c, width, cap, join};
}

inline scene::prim::Text text(double x, double y, std::string content, double size, scene::Color color,
                              scene::AnchorPoint anchor, bool bold = false, bool italic = false) {
  scene::prim::Text t;
  t.x = x;
  t.y = y;
  t.content = std::move(content);
  t.font_size = size;
  t.color = color;
  t.anchor = anchor;
  t.bold = bold;
  t.italic = italic;
  return t;
}

inline scene::prim::Rect rect(double x, double y, double w, double h, double radius, std::optional<scene::Color> fill,
                              std::optional<scene::StrokeStyle> line, std::optional<std::string> data_id = {}) {
  scene::prim::Rect r;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.corner_radius = radius;
  r.fill = fill;
  r.stroke = line;
  r.data_id = std::move(data_id);
  return r;
}

/// The dark page these scenes' pale colours are made for, drawn first so that the SVG reads the
/// same opened alone as on a dark page.
inline scene::SceneNode dark_ground(double w = 800, double h = 600) {
  return scene::SceneNode("background").with_primitive(rect(0, 0, w, h, 0, rgba8(30, 30, 46), std::nullopt));
}

/// `share` of the colour (r, g, b) laid over that dark page, opaque: a band or box drawn in it
/// keeps its hue and stays dark enough for the pale text written on it.
inline scene::Color on_dark(int r, int g, int b, double share) {
  auto mix = [share](int c, int ground) { return static_cast<int>(c * share + ground * (1.0 - share) + 0.5); };
  return rgba8(mix(r, 30), mix(g, 30), mix(b, 46));
}

inline scene::prim::Point point(double x, double y, double radius, std::optional<scene::Color> fill,
                                std::optional<scene::StrokeStyle> line, std::optional<std::string> data_id = {}) {
  scene::prim::Point p;
  p.x = x;
  p.y = y;
  p.radius = radius;
  p.fill = fill;
  p.stroke = line;
  p.data_id = std::move(data_id);
  return p;
}

inline scene::prim::Line line(scene::Point2D a, scene::Point2D b, scene::StrokeStyle s,
                              std::optional<std::string> data_id = {}) {
  scene::prim::Line l;
  l.points = {a, b};
  l.stroke = s;
  l.data_id = std::move(data_id);
  return l;
}

inline render::Animation scale(std::string node, double from, double to, double duration, render::Easing easing,
                               double delay) {
  return render::Animation{render::AnimationTarget{render::target::Scale{std::move(node), from, to}}, duration, easing,
                           delay};
}

inline render::Animation opacity(std::string node, float from, float to, double duration, render::Easing easing,
                                 double delay) {
  return render::Animation{render::AnimationTarget{render::target::Opacity{std::move(node), from, to}}, duration,
                           easing, delay};
}

}  // namespace orvane::builtin::parts
