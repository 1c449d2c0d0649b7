/*
 * Paints a scene graph as a chart in a panel at most 500 units wide. paint_flat_scene takes
 * flattened items: fit_scene_box derives a scale and a corner from their origins, a Mapper per
 * item turns item coordinates into panel ones, and paint_item draws by primitive type.
 * draw_binding_via_scene compiles a data binding and takes that same path when the fitted camera
 * is the neutral one; otherwise it hands the graph to paint_scene with a camera fitted to the
 * panel.
 */
#include "orvane/paint/scene_chart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "chart_text.hpp"

namespace orvane::paint {

using desktop::Color32;
using desktop::Vec2;
using scene::Point2D;
using scene::Primitive;

namespace {

// Applies the world transform, then scales about min and shifts to origin. With an identity
// transform, origin (10, 20), s = 2 and min (5, 5), the point (8, 6) lands on (16, 22).
struct Mapper {
  // Held by reference, so the transform must outlive the mapper.
  const scene::Transform2D& t;
  Vec2 origin;
  double s;
  Point2D min;
  Vec2 operator()(double x, double y) const {
    Point2D q = t.apply(x, y);
    // min is subtracted in double before the cast, so large coordinates close together keep their
    // distance.
    return {origin.x + static_cast<float>(s * (q.x - min.x)), origin.y + static_cast<float>(s * (q.y - min.y))};
  }
  Vec2 operator()(Point2D p) const { return (*this)(p.x, p.y); }
};

void outline(desktop::Painter& p, std::span<const Vec2> pts, const std::optional<scene::StrokeStyle>& stroke,
             bool closed) {
  if (stroke) p.polyline(pts, stroke->width, to_color32(stroke->color), closed);
}

// A text, or a grey line without a data id (an axis, a tick), in a colour that reads on the
// panel: the compilers draw them for a white page.
Color32 on_panel(Color32 c, const std::optional<Color32>& surface) {
  return surface ? desktop::readable_on(c, *surface) : c;
}
// Grey means the channels differ by at most 24: (100, 110, 120) counts, (100, 110, 130) does not.
// Alpha plays no part.
bool grey_ink(Color32 c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24; }

// Positions go through the mapper, while point radii, stroke widths, corner radii and font sizes
// are used as given. Fills are drawn before strokes so that the outline stays on top.
void paint_item(desktop::Painter& p, const Primitive& prim, const Mapper& m, const std::optional<Color32>& surface) {
  if (auto* v = prim.get_if<Primitive::Point>()) {
    Vec2 c = m(v->x, v->y);
    auto r = static_cast<float>(v->radius);
    if (v->fill) p.circle_filled(c, r, to_color32(*v->fill));
    if (v->stroke) p.circle_stroke(c, r, v->stroke->width, to_color32(v->stroke->color));
  } else if (auto* v = prim.get_if<Primitive::Line>()) {
    if (v->points.size() < 2) return;
    std::vector<Vec2> pts;
    for (auto q : v->points) pts.push_back(m(q));
    Color32 c = to_color32(v->stroke.color);
    // A line with a data id keeps its colour, and so does a coloured one without an id.
    if (!v->data_id && grey_ink(c)) c = on_panel(c, surface);
    p.polyline(pts, v->stroke.width, c, v->closed && pts.size() >= 3);
  } else if (auto* v = prim.get_if<Primitive::Rect>()) {
    Vec2 a = m(v->x, v->y), b = m(v->x + v->width, v->y + v->height);
    // A transform may swap the corners, so they are put in order before drawing.
    desktop::Rect r = normalised(a, b);
    auto rounding = static_cast<float>(v->corner_radius);
    if (v->fill) p.rect_filled(r, rounding, to_color32(*v->fill));
    if (v->stroke) p.rect_stroke(r, rounding, v->stroke->width, to_color32(v->stroke->color));
  } else if (auto* v = prim.get_if<Primitive::Text>()) {
    p.text(m(v->x, v->y), to_anchor(v->anchor), desktop::peer_text(v->content), static_cast<float>(v->font_size),
           on_panel(to_color32(v->color), surface));
  } else if (auto* v = prim.get_if<Primitive::Polygon>()) {
    if (v->points.size() < 3) return;
    std::vector<Vec2> pts;
    for (auto q : v->points) pts.push_back(m(q));
    p.polygon_filled(pts, to_color32(v->fill));
    outline(p, pts, v->stroke, true);
  } else if (auto* v = prim.get_if<Primitive::Arc>()) {
    std::vector<Vec2> pts;
    // 32 steps need 33 points, so both end angles are included.
    for (int i = 0; i <= 32; ++i) {
      double a = v->start_angle + (v->end_angle - v->start_angle) * i / 32;
      // The curve is computed in item coordinates and then mapped, so an arc's radius follows the
      // transform and the scale, unlike a point's.
      pts.push_back(m(v->cx + v->radius * std::cos(a), v->cy + v->radius * std::sin(a)));
    }
    if (v->fill) {
      // The centre is added to a copy, which fills a pie slice; pts keeps just the curve, so the
      // stroke does not run along the straight sides.
      std::vector<Vec2> wedge{m(v->cx, v->cy)};
      wedge.insert(wedge.end(), pts.begin(), pts.end());
      p.polygon_filled(wedge, to_color32(*v->fill));
    }
    outline(p, pts, v->stroke, false);
  } else if (auto* v = prim.get_if<Primitive::BezierPath>()) {
    std::vector<Vec2> pts{m(v->start)};
    Point2D p0 = v->start;
    for (const auto& seg : v->segments) {
      // Starts at 1 because the point at t = 0 is already in the list, as the path's start or the
      // previous segment's end.
      for (int i = 1; i <= 16; ++i) {
        double t = i / 16.0, u = 1 - t;
        // The cubic Bezier weights, which add up to 1: at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
        double x = u * u * u * p0.x + 3 * u * u * t * seg.cp1.x + 3 * u * t * t * seg.cp2.x + t * t * t * seg.end.x;
        double y = u * u * u * p0.y + 3 * u * u * t * seg.cp1.y + 3 * u * t * t * seg.cp2.y + t * t * t * seg.end.y;
        pts.push_back(m(x, y));
      }
      p0 = seg.end;
    }
    if (pts.size() < 2) return;
    if (v->fill) p.polygon_filled(pts, to_color32(*v->fill));
    p.polyline(pts, v->stroke.width, to_color32(v->stroke.color));
  } else if (auto* v = prim.get_if<Primitive::Mesh>()) {
    if (v->vertices.empty() || v->indices.empty()) return;
    std::vector<desktop::MeshVertex> vs;
    vs.reserve(v->vertices.size());
    // One output vertex per input vertex in the same order, so the indices still fit.
    for (const auto& q : v->vertices) vs.push_back({m(q.position.x, q.position.y), to_color32(q.color)});
    p.mesh(vs, v->indices);  // triangles naming a missing vertex are dropped there
  } else if (auto* v = prim.get_if<Primitive::Texture>()) {
    Vec2 a = m(v->x, v->y), b = m(v->x + v->width, v->y + v->height);
    desktop::Rect r = normalised(a, b);
    // A texture is shown as a flat rectangle in its tint, or in grey without one.
    p.rect_filled(r, 0, v->tint ? to_color32(*v->tint) : Color32{180, 180, 180, 255});
    p.rect_stroke(r, 0, 1.0f, {160, 160, 160, 255});
  }
}

}  // namespace

SceneBox fit_scene_box(std::span<const scene::FlatPrimitiveWithOpacity> items, float available_width) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Point2D lo{inf, inf}, hi{-inf, -inf};
  for (const auto& it : items) {
    // Each primitive counts with its origin alone, so its width, radius or text length does not
    // widen the box.
    Point2D q = it.world.apply(primitive_origin(*it.primitive));
    if (!std::isnan(q.x)) lo.x = std::min(lo.x, q.x), hi.x = std::max(hi.x, q.x);
    if (!std::isnan(q.y)) lo.y = std::min(lo.y, q.y), hi.y = std::max(hi.y, q.y);
  }
  // With no items, or none with a usable coordinate, the infinities remain and this axis collapses
  // to 0.
  if (!std::isfinite(lo.x)) lo.x = hi.x = 0;
  if (!std::isfinite(lo.y)) lo.y = hi.y = 0;
  double w = std::min<double>(available_width, 500);
  // At least 1, so a single point or a straight row does not divide by zero.
  double span_x = std::max(hi.x - lo.x, 1.0), span_y = std::max(hi.y - lo.y, 1.0);
  double k = w / span_x;
  double h = std::clamp(k * span_y, 60.0, 400.0);
  if (std::isnan(h)) h = 60;
  // The smaller scale fits both axes. For a width of 500 and data 100 by 200, k is 5, the height
  // is cut from 1000 to 400, and s becomes 2.
  double s = std::min(k, h / span_y);
  if (std::isnan(s)) s = k;
  return {lo, {static_cast<float>(w), static_cast<float>(h)}, s};
}

bool paint_flat_scene(desktop::Ui& ui, std::span<const scene::FlatPrimitiveWithOpacity> items,
                      const std::optional<std::string>& title) {
  // False means that nothing was drawn and no space was taken, not even for the title.
  if (items.empty()) return false;
  if (title && !title->empty())
    detail::chart_label(ui, "scene-chart-title", desktop::peer_text(*title), 14, {220, 220, 220, 255},
                        desktop::TextStyle::Bold);
  SceneBox box = fit_scene_box(items, ui.available_rect().width());
  desktop::Response r = ui.allocate("scene-chart-box", {std::max(box.size.x, 1.0f), box.size.y});
  desktop::Painter p = ui.painter(r.rect);
  const std::optional<Color32> surface = ui.surface();
  // Each item has its own world transform and so its own mapper, which lives just for this call.
  for (const auto& it : items) paint_item(p, *it.primitive, Mapper{it.world, r.rect.min, box.scale, box.min}, surface);
  return true;
}

bool draw_binding_via_scene(desktop::Ui& ui, const types::DataBinding& binding,
                            std::optional<std::string_view> domain) {
  std::optional<std::string> d;
  if (domain) d = std::string(*domain);
  // The channel's own road: its axis titles and units come with it.
  compiler::CompiledScene compiled = compiler::DataBindingCompiler::compile_scene(binding, d);
  const scene::SceneGraph& graph = compiled.scene;
  const auto& title = compiled.grammar.title;
  // A trial fit to a 1 by 1 size: zoom 1 with no pan is taken to mean that the scene declares no
  // extent of its own.
  const SceneCamera declared = fit_camera(graph, {1, 1});
  if (declared.zoom == 1.0f && declared.pan == Vec2{}) return paint_flat_scene(ui, graph.flatten_with_opacity(), title);
  // A chart that declares its extent is shown whole, axes and labels included, in inks that
  // read on the panel: the compilers draw them for a white page.
  if (graph.total_primitives() == 0) return false;
  if (title && !title->empty())
    detail::chart_label(ui, "scene-chart-title", desktop::peer_text(*title), 14, {220, 220, 220, 255},
                        desktop::TextStyle::Bold);
  const float width = std::min(ui.available_rect().width(), 500.0f);
  const Vec2 size{std::max(width, 1.0f), fitted_height(graph, width, 60, 400, 60)};
  const desktop::Response r = ui.allocate("scene-chart-box", size);
  desktop::Painter p = ui.painter(r.rect);
  const SceneInk ink = window_ink();
  // The camera is fitted again, now to the real size, since the trial one was for a single unit.
  paint_scene(p, graph, r.rect.min, fit_camera(graph, size), &ink);
  return true;
}

}  // namespace orvane::paint
