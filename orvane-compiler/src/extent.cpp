/*
 * Measures the box that a scene's marks cover and points a camera at it. Each primitive is reduced
 * to a few points in its own coordinates, which its world transform carries into the scene before
 * they widen one running box. The resulting box, when there is one, can then be handed with a
 * margin to the camera step, which fits an orthographic view around it.
 */
#include "orvane/compiler/extent.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::compiler {

namespace {

using scene::AnchorPoint;
using scene::Primitive;

struct Grow {
  // Starts inside out, so the first point sets all four sides, and a box that got no point is
  // still recognisable by left > right.
  ContentBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  void add(double x, double y) {
    // A point with one bad coordinate is dropped whole; an infinite one would otherwise stretch
    // the box without limit.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    box.left = std::min(box.left, x);
    box.right = std::max(box.right, x);
    box.top = std::min(box.top, y);
    box.bottom = std::max(box.bottom, y);
  }
};

/// Characters of a UTF-8 text.
std::size_t chars_of(const std::string& s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
  // once.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void add_text(Grow& g, const scene::Transform2D& w, const Primitive::Text& t) {
  // About 0.6 of the size per character, as the axes measure their labels.
  const double width = 0.6 * t.font_size * static_cast<double>(chars_of(t.content)), height = t.font_size;
  // Moves from the anchor to the top left corner; left and top anchors need no shift. Five
  // characters of size 10 centred at (100, 50) measure 30 by 10 and span 85 to 115 and 45 to 55.
  double x0 = t.x, y0 = t.y;
  switch (t.anchor) {
    case AnchorPoint::TopCenter: case AnchorPoint::Center: case AnchorPoint::BottomCenter: x0 -= width / 2; break;
    case AnchorPoint::TopRight: case AnchorPoint::CenterRight: case AnchorPoint::BottomRight: x0 -= width; break;
    default: break;
  }
  switch (t.anchor) {
    case AnchorPoint::CenterLeft: case AnchorPoint::Center: case AnchorPoint::CenterRight: y0 -= height / 2; break;
    case AnchorPoint::BottomLeft: case AnchorPoint::BottomCenter: case AnchorPoint::BottomRight: y0 -= height; break;
    default: break;
  }
  for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x0 + width, y0 + height}}) {
    const scene::Point2D p = w.apply(x, y);
    g.add(p.x, p.y);
  }
}

}  // namespace

std::optional<ContentBox> content_box(const scene::SceneGraph& graph) {
  Grow g;
  graph.for_each_flat([&](const scene::FlatPrimitive& e) {
    const scene::Transform2D& w = e.world;
    const auto corner = [&](double x, double y) {
      const scene::Point2D p = w.apply(x, y);
      g.add(p.x, p.y);
    };
    // A kind of primitive without a branch below adds nothing to the box.
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, Primitive::Point>) {
            corner(p.x - p.radius, p.y - p.radius);
            corner(p.x + p.radius, p.y + p.radius);
          } else if constexpr (std::is_same_v<T, Primitive::Arc>) {
            // The swept part only: a half-circle gauge leaves the lower half empty.
            const double half = p.stroke ? p.stroke->width / 2.0 : 0.0;
            // One full turn already reaches every direction, so a longer sweep is cut to keep the
            // 65 samples close together. From pi to 2 pi, sample 32 falls exactly on the topmost
            // point.
            const double sweep = std::clamp(p.end_angle - p.start_angle, -2.0 * M_PI, 2.0 * M_PI);
            for (int i = 0; i <= 64; ++i) {
              const double t = p.start_angle + sweep * i / 64.0;
              for (const double r : {p.radius - half, p.radius + half}) corner(p.cx + r * std::cos(t), p.cy + r * std::sin(t));
            }
            if (p.fill) corner(p.cx, p.cy);
          } else if constexpr (std::is_same_v<T, Primitive::Rect> || std::is_same_v<T, Primitive::Texture>) {
            corner(p.x, p.y);
            corner(p.x + p.width, p.y + p.height);
          } else if constexpr (std::is_same_v<T, Primitive::Line> || std::is_same_v<T, Primitive::Polygon>) {
            for (const scene::Point2D& q : p.points) corner(q.x, q.y);
          } else if constexpr (std::is_same_v<T, Primitive::BezierPath>) {
            corner(p.start.x, p.start.y);
            for (const auto& s : p.segments) {
              // A Bezier curve stays within the hull of its end and control points, so these bound
              // it without sampling, though the box may be larger than the curve.
              corner(s.cp1.x, s.cp1.y);
              corner(s.cp2.x, s.cp2.y);
              corner(s.end.x, s.end.y);
            }
          } else if constexpr (std::is_same_v<T, Primitive::Text>) {
            add_text(g, w, p);
          }
        },
        e.primitive->value);
  });
  // True when no finite point was added. A single point passes, as a box of zero size.
  if (!(g.box.left <= g.box.right) || !(g.box.top <= g.box.bottom)) return std::nullopt;
  return g.box;
}

// Leaves a perspective camera alone and replaces any other. The view is at least 1 unit each way,
// so a box without area still gives a usable projection.
void carry_extent(scene::SceneGraph& graph, const ContentBox& box, double margin) {
  if (graph.camera && std::holds_alternative<scene::Projection::Perspective>(graph.camera->projection.kind)) return;
  const double w = std::max(box.right - box.left + 2 * margin, 1.0), h = std::max(box.bottom - box.top + 2 * margin, 1.0);
  scene::Camera camera;
  camera.projection = scene::Projection::Orthographic{w, h, -1.0, 1.0};
  // Scene y grows downward; negating y and z together turns the camera half way round the x axis
  // instead of mirroring the picture.
  camera.transform.matrix[5] = -1.0;
  camera.transform.matrix[10] = -1.0;
  // For a box 0 to 100 wide and margin 10, w is 120 and the centre is -10 + 60 = 50.
  camera.transform.matrix[12] = box.left - margin + w / 2.0;
  camera.transform.matrix[13] = box.top - margin + h / 2.0;
  graph.camera = camera;
}

}  // namespace orvane::compiler
