#include "orvane/paint/scene_painter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <span>
#include <type_traits>

#include "orvane/compiler/render_plan.hpp"

namespace orvane::paint {

namespace {

using desktop::Color32;
using desktop::Rect;
using desktop::Vec2;

constexpr Color32 kTransparent{0, 0, 0, 0};

// Smallest rectangle holding the points; not-a-number coordinates are ignored.
[[gnu::always_inline]] inline Rect bounds_of(std::span<const Vec2> points, float start = FLT_MAX) {
  Rect r{{start, start}, {-start, -start}};
  for (Vec2 p : points) {
    if (!std::isnan(p.x)) r.min.x = std::min(r.min.x, p.x), r.max.x = std::max(r.max.x, p.x);
    if (!std::isnan(p.y)) r.min.y = std::min(r.min.y, p.y), r.max.y = std::max(r.max.y, p.y);
  }
  return r;
}

[[gnu::always_inline]] inline Stroke optional_stroke(const std::optional<scene::StrokeStyle>& s) {
  return s ? to_plendra_stroke(*s) : Stroke{};
}
[[gnu::always_inline]] inline Color32 optional_fill(const std::optional<scene::Color>& c, float opacity) {
  return c ? with_opacity(to_color32(*c), opacity) : kTransparent;
}
bool visible(Stroke s) { return s.width > 0 && s.color.a > 0; }

void fill_path(desktop::Painter& p, std::span<const Vec2> pts, Color32 fill) {
  if (fill.a > 0) p.polygon_filled(pts, fill);
}
void stroke_path(desktop::Painter& p, std::span<const Vec2> pts, Stroke s, bool closed) {
  if (visible(s)) p.polyline(pts, s.width, s.color, closed);
}

// The rectangle shape with the kit's rect calls; min and max go in as mapped.
void paint_rect(desktop::Painter& p, Rect r, float rounding, Color32 fill, Stroke s) {
  if (fill.a > 0) p.rect_filled(r, rounding, fill);
  if (visible(s)) p.rect_stroke(r, rounding, s.width, s.color);
}

// Point lists of one primitive, kept from one primitive to the next so that a scene of many
// shapes allocates them once.
struct Scratch {
  std::vector<Vec2> points, slice;
};

struct PrimitivePainter {
  desktop::Painter& painter;
  const scene::Transform2D& world;
  Vec2 origin;
  float opacity;
  Scratch& scratch;
  SceneCamera camera{};
  // Decided once for the run's many points.
  bool plain_world = world.plain_form();
  bool plain_camera = camera.zoom == 1.0f && camera.pan == Vec2{};

  scene::Point2D world_point(scene::Point2D p) const { return world.apply_as(plain_world, p); }
  // The camera maps scene positions before the widget origin is added; at zoom 1 and no pan
  // this is exactly `world_to_screen`. Sizes grow with the zoom like distances do.
  Vec2 at(double x, double y) const {
    const scene::Point2D w = world_point({x, y});
    if (plain_camera) return {static_cast<float>(w.x) + origin.x, static_cast<float>(w.y) + origin.y};
    return {static_cast<float>(w.x * camera.zoom + camera.pan.x) + origin.x,
            static_cast<float>(w.y * camera.zoom + camera.pan.y) + origin.y};
  }
  // The points mapped into the scratch list, and their bounds (see `bounds_of`) from the same pass.
  Rect all(const std::vector<scene::Point2D>& points) const {
    std::vector<Vec2>& out = scratch.points;
    out.resize(points.size());
    Rect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Vec2 p = out[i] = at(points[i].x, points[i].y);
      if (!std::isnan(p.x)) r.min.x = std::min(r.min.x, p.x), r.max.x = std::max(r.max.x, p.x);
      if (!std::isnan(p.y)) r.min.y = std::min(r.min.y, p.y), r.max.y = std::max(r.max.y, p.y);
    }
    return r;
  }
  float size(double v) const { return static_cast<float>(v) * camera.zoom; }
  Stroke scaled(Stroke s) const {
    s.width *= camera.zoom;
    return s;
  }
  Stroke stroke_of(const std::optional<scene::StrokeStyle>& s) const { return scaled(optional_stroke(s)); }
  Stroke stroke_of(const scene::StrokeStyle& s) const { return scaled(to_plendra_stroke(s)); }

  std::optional<Rect> operator()(const scene::prim::Point& v) const {
    const Vec2 c = at(v.x, v.y);
    const float r = size(v.radius);
    const Color32 fill = optional_fill(v.fill, opacity);
    const Stroke s = stroke_of(v.stroke);
    if (fill.a > 0) painter.circle_filled(c, r, fill);
    if (visible(s)) painter.circle_stroke(c, r, s.width, s.color);
    return normalised(c - Vec2(r, r), c + Vec2(r, r));
  }
  std::optional<Rect> operator()(const scene::prim::Line& v) const {
    if (v.points.size() < 2) return std::nullopt;
    const Rect bounds = all(v.points);
    const auto& pts = scratch.points;
    stroke_path(painter, pts, stroke_of(v.stroke), v.closed && pts.size() > 2);
    return bounds;
  }
  std::optional<Rect> operator()(const scene::prim::Rect& v) const {
    const Rect r = normalised(at(v.x, v.y), at(v.x + v.width, v.y + v.height));
    paint_rect(painter, r, size(v.corner_radius), optional_fill(v.fill, opacity), stroke_of(v.stroke));
    return r;
  }
  std::optional<Rect> operator()(const scene::prim::Text& v) const {
    return painter.text(at(v.x, v.y), to_anchor(v.anchor), v.content, size(v.font_size),
                        with_opacity(to_color32(v.color), opacity));
  }
  std::optional<Rect> operator()(const scene::prim::Polygon& v) const {
    if (v.points.size() < 3) return std::nullopt;
    const Rect bounds = all(v.points);
    const auto& pts = scratch.points;
    fill_path(painter, pts, with_opacity(to_color32(v.fill), opacity));
    stroke_path(painter, pts, stroke_of(v.stroke), true);
    return bounds;
  }
  std::optional<Rect> operator()(const scene::prim::Arc& v) const {
    std::vector<Vec2>& arc = scratch.points;
    arc.clear();
    for (int i = 0; i <= 32; ++i) {
      const double angle = v.start_angle + (v.end_angle - v.start_angle) * i / 32.0;
      arc.push_back(at(v.cx + v.radius * std::cos(angle), v.cy + v.radius * std::sin(angle)));
    }
    if (v.fill) {
      std::vector<Vec2>& slice = scratch.slice;
      slice.clear();
      slice.push_back(at(v.cx, v.cy));
      slice.insert(slice.end(), arc.begin(), arc.end());
      fill_path(painter, slice, with_opacity(to_color32(*v.fill), opacity));
    }
    if (v.stroke) stroke_path(painter, arc, stroke_of(*v.stroke), false);
    return bounds_of(arc);
  }
  std::optional<Rect> operator()(const scene::prim::BezierPath& v) const {
    if (v.segments.empty()) return std::nullopt;
    std::vector<Vec2>& pts = scratch.points;
    pts.clear();
    pts.push_back(at(v.start.x, v.start.y));
    scene::Point2D p0 = v.start;
    for (const auto& seg : v.segments) {
      for (int k = 1; k <= 16; ++k) {
        const double t = k / 16.0, u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        pts.push_back(at(b0 * p0.x + b1 * seg.cp1.x + b2 * seg.cp2.x + b3 * seg.end.x,
                         b0 * p0.y + b1 * seg.cp1.y + b2 * seg.cp2.y + b3 * seg.end.y));
      }
      p0 = seg.end;
    }
    if (v.fill) fill_path(painter, pts, with_opacity(to_color32(*v.fill), opacity));
    stroke_path(painter, pts, stroke_of(v.stroke), false);
    return bounds_of(pts);
  }
  std::optional<Rect> operator()(const scene::prim::Mesh& v) const {
    if (v.vertices.empty() || v.indices.empty()) return std::nullopt;
    std::vector<desktop::MeshVertex> verts;
    std::vector<Vec2> pts;
    verts.reserve(v.vertices.size());
    pts.reserve(v.vertices.size());
    for (const auto& mv : v.vertices) {
      const Vec2 p = at(mv.position.x, mv.position.y);
      Color32 c = to_color32(scene::Color{mv.color.r, mv.color.g, mv.color.b, 1.0f});
      c.a = channel_byte(mv.color.a * opacity);
      verts.push_back({p, c});
      pts.push_back(p);
    }
    // The kit drops triangles that name a missing vertex.
    painter.mesh(verts, v.indices);
    return bounds_of(pts, std::numeric_limits<float>::infinity());
  }
  std::optional<Rect> operator()(const scene::prim::Texture& v) const {
    const Rect r = normalised(at(v.x, v.y), at(v.x + v.width, v.y + v.height));
    const Color32 fill = v.tint ? to_color32(*v.tint) : Color32{180, 180, 180, 255};
    paint_rect(painter, r, 0.0f, with_opacity(fill, opacity * v.opacity),
               scaled(Stroke{1.0f, {160, 160, 160, 255}}));
    return r;
  }
};

// The reference point of one alternative (see `primitive_origin`).
template <class T>
scene::Point2D origin_of(const T& v) {
  if constexpr (std::is_same_v<T, scene::prim::Arc>) return {v.cx, v.cy};
  else if constexpr (std::is_same_v<T, scene::prim::BezierPath>) return v.start;
  else if constexpr (std::is_same_v<T, scene::prim::Line> || std::is_same_v<T, scene::prim::Polygon>)
    return v.points.empty() ? scene::Point2D{} : v.points.front();
  else if constexpr (std::is_same_v<T, scene::prim::Mesh>) return {};
  else return {v.x, v.y};
}

// Paints the scene in its flattened order as the walk reaches each node's run of primitives (no
// list of them is made); `on_run(run)` as each run begins, and `on_painted(rect, painter of the
// run, index, alternative)` for each primitive that painted something, within the one visit
// that painted it.
template <class OnRun, class OnPainted>
void paint_walk(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin, SceneCamera camera,
                OnRun&& on_run, OnPainted&& on_painted) {
  const auto hold = painter.hold_clip();  // one clip for every shape of the scene
  Scratch scratch;
  std::uint64_t index = 0;
  scene.for_each_flat_run([&](const scene::FlatRunWithOpacity& run) {
    on_run(run);
    const PrimitivePainter paint{painter, run.world, origin, run.opacity, scratch, camera};
    for (const scene::Primitive& p : run.primitives) {
      std::visit(
          [&](const auto& v) {
            if (auto r = paint(v)) on_painted(*r, paint, index, v);
          },
          p.value);
      ++index;
    }
  });
}

}  // namespace

void FrameHitMap::add(Rect rect, std::string_view node_id, const std::string* data_id, std::uint64_t primitive_index,
                      scene::Point2D world_position) {
  // Runs of shapes from one node share its bytes.
  const bool new_node = nodes_.empty() || text(nodes_.back().at, nodes_.back().size) != node_id;
  const std::size_t bytes = (new_node ? node_id.size() : 0) + (data_id ? data_id->size() : 0);
  if (primitive_index > UINT32_MAX || bytes >= UINT32_MAX - text_.size() || compact_.size() >= UINT32_MAX)
    throw std::length_error("hit map full");
  if (new_node) {
    nodes_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(node_id.size())});
    text_.append(node_id);
  }
  append_entry(rect, data_id, primitive_index, world_position);
}

void FrameHitMap::clear() {
  node_pending_ = false;
  compact_.clear();
  nodes_.clear();
  text_.clear();
  entries_built_ = false;
  answered_.clear();
}

void FrameHitMap::fill(PixelProvenance& p, const Compact& c) const {
  p.node_id.assign(node_text(c));
  if (c.data_size == kNoData) p.data_id.reset();
  else if (p.data_id) p.data_id->assign(text(c.data_at, c.data_size));
  else p.data_id.emplace(text(c.data_at, c.data_size));
  p.primitive_index = c.primitive_index;
  p.world_position = c.world_position;
}

const PixelProvenance* FrameHitMap::query(float x, float y) const {
  if (std::isnan(x) || std::isnan(y)) return nullptr;
  for (std::size_t i = compact_.size(); i-- > 0;) {
    const Rect& r = compact_[i].rect;
    if (!(r.min.x <= x && x <= r.max.x && r.min.y <= y && y <= r.max.y)) continue;
    std::lock_guard lock(cache_mutex_.m);
    if (entries_built_) return &entries_[i].second;
    for (const auto& [at, p] : answered_)
      if (at == i) return &p;
    fill(answered_.emplace_back(i, PixelProvenance{}).second, compact_[i]);
    return &answered_.back().second;
  }
  return nullptr;
}

const std::vector<FrameHitMap::Entry>& FrameHitMap::entries() const {
  std::lock_guard lock(cache_mutex_.m);
  if (!entries_built_) {
    // Filled in place, so a map asked every frame keeps its strings' buffers.
    entries_.resize(compact_.size());
    for (std::size_t i = 0; i < compact_.size(); ++i) {
      entries_[i].first = compact_[i].rect;
      fill(entries_[i].second, compact_[i]);
    }
    entries_built_ = true;
  }
  return entries_;
}

FrameHitMap::EntryView FrameHitMap::at(std::size_t i) const {
  const Compact& c = compact_.at(i);
  return {c.rect, node_text(c),
          c.data_size == kNoData ? std::nullopt : std::optional<std::string_view>(text(c.data_at, c.data_size)),
          c.primitive_index, c.world_position};
}

desktop::Rect normalised(desktop::Vec2 a, desktop::Vec2 b) {
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

desktop::Anchor to_anchor(scene::AnchorPoint a) {
  using A = scene::AnchorPoint;
  using D = desktop::Anchor;
  switch (a) {
    case A::TopLeft: return D::LeftTop;
    case A::TopCenter: return D::CenterTop;
    case A::TopRight: return D::RightTop;
    case A::CenterLeft: return D::LeftCenter;
    case A::Center: return D::Center;
    case A::CenterRight: return D::RightCenter;
    case A::BottomLeft: return D::LeftBottom;
    case A::BottomCenter: return D::CenterBottom;
    case A::BottomRight: return D::RightBottom;
  }
  return D::LeftTop;
}

scene::Point2D primitive_origin(const scene::Primitive& p) {
  return std::visit([](const auto& v) { return origin_of(v); }, p.value);
}

Vec2 world_to_screen(const scene::Transform2D& world, Vec2 origin, double x, double y) {
  const scene::Point2D w = world.apply(x, y);
  return {static_cast<float>(w.x) + origin.x, static_cast<float>(w.y) + origin.y};
}

std::vector<Vec2> world_points_to_screen(const scene::Transform2D& world, Vec2 origin,
                                         const std::vector<scene::Point2D>& points) {
  std::vector<Vec2> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(world_to_screen(world, origin, p.x, p.y));
  return out;
}

std::optional<Rect> paint_primitive(desktop::Painter& painter, const scene::Primitive& p,
                                    const scene::Transform2D& world, Vec2 origin, float opacity) {
  Scratch scratch;
  return std::visit(PrimitivePainter{painter, world, origin, opacity, scratch}, p.value);
}

void paint_scene(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin, SceneCamera camera) {
  paint_walk(
      painter, scene, origin, camera, [](const scene::FlatRunWithOpacity&) {},
      [](const Rect&, const auto&, std::uint64_t, const auto&) {});
}

void paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin, SceneCamera camera,
                         FrameHitMap& into) {
  into.clear();
  into.reserve(std::min(scene.total_primitives(), scene::kMaxFlattenedEntries));
  paint_walk(
      painter, scene, origin, camera, [&](const scene::FlatRunWithOpacity& e) { into.begin_node(e.node_id->view()); },
      [&](const Rect& r, const PrimitivePainter& run, std::uint64_t i, const auto& v) {
        into.add_to_node(r, v.data_id ? &*v.data_id : nullptr, i, run.world_point(origin_of(v)));
      });
}

FrameHitMap paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin,
                                SceneCamera camera) {
  FrameHitMap map;
  paint_scene_tracked(painter, scene, origin, camera, map);
  return map;
}

void paint_plan(desktop::Painter& painter, const compiler::RenderPlan& plan, Vec2 origin) {
  paint_scene(painter, plan.scene, origin);
}
FrameHitMap paint_plan_tracked(desktop::Painter& painter, const compiler::RenderPlan& plan, Vec2 origin) {
  return paint_scene_tracked(painter, plan.scene, origin);
}

desktop::Response SceneWidget::show(desktop::Ui& ui) const {
  desktop::Response response = ui.allocate(id, size);
  desktop::Painter painter = ui.painter(response.rect);
  if (hit_map) paint_scene_tracked(painter, scene, response.rect.min, camera, *hit_map);
  else paint_scene(painter, scene, response.rect.min, camera);
  return response;
}

}  // namespace orvane::paint
