#include "orvane/paint/scene_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace orvane::paint {

namespace {

namespace prim = scene::prim;
using scene::Point2D;

// A polyline longer than this is thinned to its pixel columns.
constexpr std::size_t kLongLine = 2048;

// Positions only go through a node's world transform; sizes are used as given. So a dot or a
// tile can be kept in world coordinates under the identity, and it paints the same.
struct CellKey {
  std::int64_t x, y;
  std::uint64_t look;  // what else must match for two shapes to paint alike
  bool operator==(const CellKey&) const = default;
};
struct CellHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= k.look + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

std::uint64_t bits_of(float f) {
  std::uint32_t u;
  static_assert(sizeof u == sizeof f);
  std::memcpy(&u, &f, sizeof u);
  return u;
}
std::uint64_t look_of(const std::optional<scene::Color>& c, double size, std::uint64_t kind) {
  std::uint64_t h = kind;
  if (c) h = h * 31 + (bits_of(c->r) << 32 | bits_of(c->g)), h = h * 31 + (bits_of(c->b) << 32 | bits_of(c->a));
  return h * 31 + static_cast<std::uint64_t>(std::llround(std::clamp(size, 0.0, 1e6) * 2));
}

bool finite(Point2D p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A tile's larger side in world units (NaN when a corner is not finite).
double rect_extent(const prim::Rect& r, const scene::Transform2D& world) {
  const Point2D a = world.apply({r.x, r.y}), b = world.apply({r.x + r.width, r.y + r.height});
  return std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

// A tile no wider and no taller than a cell.
bool small_rect(const prim::Rect& r, const scene::Transform2D& world, double cell) {
  return rect_extent(r, world) <= cell && r.corner_radius <= 0.0;
}

// The points of a long line in world coordinates, thinned to four per run of points in one
// pixel column.
std::vector<Point2D> thinned(const std::vector<Point2D>& points, const scene::Transform2D& world) {
  std::vector<Point2D> out;
  std::int64_t column = 0;
  bool open = false;
  Point2D first{}, low{}, high{}, last{};
  std::size_t low_at = 0, high_at = 0;
  const auto flush = [&] {
    if (!open) return;
    out.push_back(first);
    // The extremes in the order they came, so the stroke keeps its shape.
    if (low_at <= high_at) out.push_back(low), out.push_back(high);
    else out.push_back(high), out.push_back(low);
    out.push_back(last);
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point2D p = world.apply(points[i]);
    if (!finite(p)) continue;
    const auto c = static_cast<std::int64_t>(std::floor(p.x));
    if (!open || c != column) {
      flush();
      open = true;
      column = c;
      first = low = high = last = p;
      low_at = high_at = i;
      continue;
    }
    if (p.y < low.y) low = p, low_at = i;
    if (p.y > high.y) high = p, high_at = i;
    last = p;
  }
  flush();
  // Runs of one point hold it four times: drop the repeats.
  out.erase(std::unique(out.begin(), out.end(), [](Point2D a, Point2D b) { return a.x == b.x && a.y == b.y; }),
            out.end());
  return out;
}

struct Reducer {
  scene::SceneGraph& out;
  double cell;
  std::unordered_set<CellKey, CellHash> taken;
  std::size_t node_count = 0;

  scene::SceneNode* current = nullptr;
  bool current_world = false;  // under the identity, in world coordinates
  const scene::FlatRunWithOpacity* run = nullptr;
  std::size_t segment = 0;

  // The node the next shape goes into: the run's own transform, or the identity for shapes
  // already in world coordinates. A run that switches between the two is split.
  scene::SceneNode& node(bool world) {
    if (current && current_world == world) return *current;
    std::string id(run->node_id->view());
    if (segment++ > 0 || out.nodes.contains(scene::NodeId::from(id))) id += "#" + std::to_string(node_count);
    ++node_count;
    scene::SceneNode n{scene::NodeId::from(id)};
    n.transform = world ? scene::Transform2D::identity() : run->world;
    n.opacity = run->opacity;
    out.add_node(std::move(n), out.root_id.view());
    current = out.get_mut(id);
    current_world = world;
    return *current;
  }

  bool first_in_cell(Point2D at, std::uint64_t look) {
    return taken.insert({static_cast<std::int64_t>(std::floor(at.x / cell)),
                         static_cast<std::int64_t>(std::floor(at.y / cell)), look})
        .second;
  }

  void add(const scene::Primitive& p) {
    const scene::Transform2D& world = run->world;
    if (const auto* v = std::get_if<prim::Point>(&p.value)) {
      const Point2D at = world.apply({v->x, v->y});
      if (!finite(at)) return;
      const double r = v->radius;
      if (!first_in_cell(at, look_of(v->fill, r, 1) * 31 + (v->stroke ? look_of(v->stroke->color, v->stroke->width, 2) : 0)))
        return;
      prim::Point kept = *v;
      kept.x = at.x, kept.y = at.y;
      node(true).primitives.push_back(scene::Primitive{std::move(kept)});
      return;
    }
    if (const auto* v = std::get_if<prim::Rect>(&p.value); v && small_rect(*v, world, cell)) {
      const Point2D centre = world.apply({v->x + v->width / 2, v->y + v->height / 2});
      if (!finite(centre)) return;
      // A tile stands for its whole cell: the first one there paints it.
      if (!first_in_cell(centre, 3)) return;
      prim::Rect kept = *v;
      kept.x = std::floor(centre.x / cell) * cell, kept.y = std::floor(centre.y / cell) * cell;
      kept.width = kept.height = cell;
      node(true).primitives.push_back(scene::Primitive{std::move(kept)});
      return;
    }
    if (const auto* v = std::get_if<prim::Line>(&p.value); v && v->points.size() > kLongLine) {
      prim::Line kept;
      kept.points = thinned(v->points, world);
      kept.stroke = v->stroke;
      kept.closed = v->closed;
      kept.data_id = v->data_id;
      node(true).primitives.push_back(scene::Primitive{std::move(kept)});
      return;
    }
    node(false).primitives.push_back(p);
  }
};

std::size_t small_shapes(const scene::FlatRunWithOpacity& run) {
  std::size_t n = 0;
  for (const scene::Primitive& p : run.primitives)
    n += std::holds_alternative<prim::Point>(p.value) || std::holds_alternative<prim::Rect>(p.value);
  return n;
}

}  // namespace

bool needs_reduction(const scene::SceneGraph& scene, std::size_t budget) {
  if (scene.total_primitives() > budget) return true;
  for (const auto& [id, node] : scene.nodes)
    for (const scene::Primitive& p : node.primitives)
      if (const auto* line = std::get_if<prim::Line>(&p.value); line && line->points.size() > kLongLine) return true;
  return false;
}

scene::SceneGraph reduce_to_view(const scene::SceneGraph& scene, std::size_t budget) {
  // The cell: a pixel, or larger where the small shapes' positions spread over more cells
  // than the budget.
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  std::size_t small = 0;
  double least_radius = INFINITY;
  scene.for_each_flat_run([&](const scene::FlatRunWithOpacity& run) {
    if (small_shapes(run) == 0) return;
    for (const scene::Primitive& p : run.primitives) {
      Point2D at;
      if (const auto* v = std::get_if<prim::Point>(&p.value)) {
        at = run.world.apply({v->x, v->y});
        if (v->radius > 0) least_radius = std::min(least_radius, v->radius);
      } else if (const auto* r = std::get_if<prim::Rect>(&p.value)) at = run.world.apply({r->x, r->y});
      else continue;
      if (!finite(at)) continue;
      ++small;
      min_x = std::min(min_x, at.x), max_x = std::max(max_x, at.x);
      min_y = std::min(min_y, at.y), max_y = std::max(max_y, at.y);
    }
  });
  double cell = 1.0;
  if (small > budget && budget > 0) {
    const double area = (max_x - min_x + 1) * (max_y - min_y + 1);
    if (std::isfinite(area)) cell = std::max(1.0, std::sqrt(area / static_cast<double>(budget)));
    // Tiles drawn at a least size above the cell (a field map's 2-unit cells a fraction of a unit
    // apart) would each stay whole and the view would paint them all: when more than the budget
    // of them lie within four cells' size, the cell grows to the widest of those. A larger cell
    // only lowers the count of tiles kept.
    double widest = 0;
    std::size_t crowded = 0;
    scene.for_each_flat_run([&](const scene::FlatRunWithOpacity& run) {
      for (const scene::Primitive& p : run.primitives) {
        const auto* r = std::get_if<prim::Rect>(&p.value);
        if (!r || r->corner_radius > 0.0) continue;
        const double e = rect_extent(*r, run.world);
        if (e > cell && e <= 4 * cell) ++crowded, widest = std::max(widest, e);
      }
    });
    if (crowded > budget) cell = widest;
    // A dot anywhere in a cell this small still inks all of it: smaller cells would hand the GL
    // dots that overlap and change no more of the picture.
    if (std::isfinite(least_radius)) cell = std::max(cell, least_radius / std::sqrt(2.0));
  }

  scene::SceneGraph out;
  // A root of its own: the scene's root is one of the runs, with its id kept.
  out.nodes.clear();
  out.root_id = scene::NodeId::from("lod-root");
  scene::SceneNode root{out.root_id};
  root.opacity = 1.0f;
  out.nodes.emplace(out.root_id, std::move(root));
  out.camera = scene.camera;

  Reducer r{out, cell, {}};
  r.taken.reserve(std::min<std::size_t>(small, 4 * budget));
  scene.for_each_flat_run([&](const scene::FlatRunWithOpacity& run) {
    r.run = &run;
    r.current = nullptr;
    r.segment = 0;
    for (const scene::Primitive& p : run.primitives) r.add(p);
  });
  return out;
}

}  // namespace orvane::paint
