/*
 * Draws the data marks of a scene graph into a grid of braille cells, each two dots wide and four
 * dots high. BrailleCompiler::compile first settles which world rectangle maps onto the grid, then
 * flattens the graph and reduces the data-carrying primitives to single dots and straight
 * segments. These go through set_dot and bresenham, which scale world positions to dot indexes and
 * set bits in the shared grid. Bits are added and not cleared, so drawing order does not change
 * the picture.
 */
#include "orvane/render/braille_compiler.hpp"

#include <cmath>
#include <cstdlib>

#include "text_out.hpp"

namespace orvane::render {

namespace braille {

namespace {
// Bit number of a dot by its row and column in the cell, as in the Unicode braille patterns: bits
// 0 to 2 run down the left column, 3 to 5 down the right one, and the bottom row holds 6 and 7.
constexpr std::uint8_t kBits[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};

struct Dot {
  long x, y;
};
// With 10 columns and sw 100, x 50 gives 50 / 100 * 20 = 10, the left dot column of cell 5.
// clamp_index gets the dot count as its limit because set indexes the grid without a check of its
// own.
Dot dot_of(std::size_t columns, std::size_t rows, double x, double y, double sw, double sh) {
  const std::size_t w = 2 * columns, h = 4 * rows;
  return {static_cast<long>(detail::clamp_index(x / sw * static_cast<double>(w), w)),
          static_cast<long>(detail::clamp_index(y / sh * static_cast<double>(h), h))};
}
// Dot (3, 5) lies in cell row 1, column 1 and takes kBits[1][1], so bit 4 is set. The OR keeps
// dots that earlier shapes left in the cell.
void set(BrailleGrid& grid, Dot d) {
  const auto x = static_cast<std::size_t>(d.x), y = static_cast<std::size_t>(d.y);
  grid[y / 4][x / 2].dots |= static_cast<std::uint8_t>(1u << kBits[y % 4][x % 2]);
}
}  // namespace

void set_dot(BrailleGrid& grid, std::size_t columns, std::size_t rows, double x, double y, double scene_width,
             double scene_height) {
  set(grid, dot_of(columns, rows, x, y, scene_width, scene_height));
}

// Both ends become dots before the walk, which then runs on whole numbers and draws both ends.
// From dot (0, 0) to (3, 1) it sets (0, 0), (1, 0), (2, 1) and (3, 1).
void bresenham(BrailleGrid& grid, std::size_t columns, std::size_t rows, double x0, double y0, double x1, double y1,
               double scene_width, double scene_height) {
  Dot a = dot_of(columns, rows, x0, y0, scene_width, scene_height);
  const Dot b = dot_of(columns, rows, x1, y1, scene_width, scene_height);
  const long sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  const long dx = std::labs(b.x - a.x), dy = std::labs(b.y - a.y);
  long err = dx - dy;
  for (;;) {
    set(grid, a);
    if (a.x == b.x && a.y == b.y) break;
    // Taken once per round, so both tests judge the same error and a round can step diagonally.
    const long e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      a.x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      a.y += sy;
    }
  }
}

}  // namespace braille

ModalityOutput BrailleCompiler::compile(const scene::SceneGraph& graph) const {
  const std::size_t C = cell_columns == 0 ? 1 : cell_columns;
  const std::size_t R = cell_rows == 0 ? 1 : cell_rows;
  BrailleGrid grid(R, std::vector<BrailleCell>(C));
  // A scene that carries its extent (an orthographic camera) is fitted to the grid whole.
  double sw = scene_width, sh = scene_height, ox = 0.0, oy = 0.0;
  if (graph.camera && std::holds_alternative<scene::Projection::Orthographic>(graph.camera->projection.kind)) {
    const detail::Canvas c = detail::canvas_of(graph);
    sw = c.width;
    sh = c.height;
    ox = c.x;
    oy = c.y;
    // The grid draws data marks alone: it fits their extent, with a dot's room around it.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    const auto add = [&](scene::Point2D p) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    };
    graph.for_each_flat([&](const scene::FlatPrimitive& e) {
      if (!e.primitive->carries_data()) return;
      const scene::Transform2D& w = e.world;
      std::visit(
          [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, scene::prim::Point> || std::is_same_v<T, scene::prim::Text>) {
              add(w.apply(p.x, p.y));
            } else if constexpr (std::is_same_v<T, scene::prim::Rect> || std::is_same_v<T, scene::prim::Texture>) {
              add(w.apply(p.x, p.y));
              add(w.apply(p.x + p.width, p.y + p.height));
            } else if constexpr (std::is_same_v<T, scene::prim::Line> || std::is_same_v<T, scene::prim::Polygon>) {
              for (const auto& q : p.points) add(w.apply(q));
            } else if constexpr (std::is_same_v<T, scene::prim::Arc>) {
              add(w.apply(p.cx - p.radius, p.cy - p.radius));
              add(w.apply(p.cx + p.radius, p.cy + p.radius));
            }
          },
          e.primitive->value);
    });
    // With no marks x0 is still infinity and the test fails. A single point or a flat line fails
    // too, since a zero width or height would later be a divisor; the canvas extent then stays in
    // force.
    if (x1 > x0 && y1 > y0) {
      // Two percent on each side: marks from x 10 to 110 give mx 2, ox 8 and sw 104.
      const double mx = (x1 - x0) * 0.02, my = (y1 - y0) * 0.02;
      ox = x0 - mx, oy = y0 - my, sw = x1 - x0 + 2 * mx, sh = y1 - y0 + 2 * my;
    }
  }
  const auto dot = [&](scene::Point2D p) { braille::set_dot(grid, C, R, p.x - ox, p.y - oy, sw, sh); };
  const auto line = [&](scene::Point2D p, scene::Point2D q) {
    braille::bresenham(grid, C, R, p.x - ox, p.y - oy, q.x - ox, q.y - oy, sw, sh);
  };
  const auto polyline = [&](const std::vector<scene::Point2D>& pts) {
    for (std::size_t i = 1; i < pts.size(); ++i) line(pts[i - 1], pts[i]);
  };

  for (const scene::FlatPrimitive& e : graph.flatten()) {
    if (!e.primitive->carries_data()) continue;
    const scene::Transform2D& w = e.world;
    // New for each primitive: the arc and path cases append to it directly and count on finding it
    // empty.
    std::vector<scene::Point2D> pts;
    const auto world = [&](const std::vector<scene::Point2D>& in) {
      pts.clear();
      for (const auto& p : in) pts.push_back(w.apply(p));
    };
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, scene::prim::Point>) {
            dot(w.apply(p.x, p.y));
          } else if constexpr (std::is_same_v<T, scene::prim::Line>) {
            if (p.points.size() < 2) return;
            world(p.points);
            polyline(pts);
            if (p.closed && pts.size() > 2) line(pts.front(), pts.back());
          } else if constexpr (std::is_same_v<T, scene::prim::Rect>) {
            world({{p.x, p.y}, {p.x + p.width, p.y}, {p.x + p.width, p.y + p.height}, {p.x, p.y + p.height},
                   {p.x, p.y}});
            polyline(pts);
          } else if constexpr (std::is_same_v<T, scene::prim::Text>) {
            const scene::Point2D c = w.apply(p.x, p.y);
            for (int i = -1; i <= 1; ++i)
              for (int j = -1; j <= 1; ++j) dot({c.x + 2.0 * i, c.y + 2.0 * j});
          } else if constexpr (std::is_same_v<T, scene::prim::Polygon>) {
            // Needed for the closing line below, since front and back of an empty vector are
            // undefined.
            if (p.points.size() < 2) return;
            world(p.points);
            polyline(pts);
            line(pts.front(), pts.back());
          } else if constexpr (std::is_same_v<T, scene::prim::Arc>) {
            // Draws 32 chords through 33 points, both end angles included. From 0 to pi, i = 16
            // gives the middle angle pi / 2.
            for (int i = 0; i <= 32; ++i) {
              const double t = p.start_angle + (p.end_angle - p.start_angle) * i / 32.0;
              pts.push_back(w.apply(p.cx + p.radius * std::cos(t), p.cy + p.radius * std::sin(t)));
            }
            polyline(pts);
          } else if constexpr (std::is_same_v<T, scene::prim::BezierPath>) {
            if (p.segments.empty()) return dot(w.apply(p.start));
            pts.push_back(w.apply(p.start));
            scene::Point2D p0 = p.start;
            for (const scene::BezierSegment& s : p.segments) {
              // k starts at 1 because t = 0 is the segment's start, which is already in pts. Two
              // segments thus give 33 points.
              for (int k = 1; k <= 16; ++k) {
                const double t = k / 16.0, u = 1.0 - t;
                const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
                pts.push_back(w.apply(a * p0.x + b * s.cp1.x + c * s.cp2.x + d * s.end.x,
                                      a * p0.y + b * s.cp1.y + c * s.cp2.y + d * s.end.y));
              }
              p0 = s.end;
            }
            polyline(pts);
          } else if constexpr (std::is_same_v<T, scene::prim::Mesh>) {
            const std::size_t n = p.vertices.size();
            // One or two indices left over at the end form no triangle and are passed over.
            for (std::size_t i = 0; i + 3 <= p.indices.size(); i += 3) {
              const std::uint32_t a = p.indices[i], b = p.indices[i + 1], c = p.indices[i + 2];
              if (a >= n || b >= n || c >= n) continue;
              const auto v = [&](std::uint32_t k) {
                return w.apply(p.vertices[k].position.x, p.vertices[k].position.y);
              };
              line(v(a), v(b));
              line(v(b), v(c));
              line(v(c), v(a));
            }
          } else if constexpr (std::is_same_v<T, scene::prim::Texture>) {
            const scene::Point2D tl = w.apply(p.x, p.y), br = w.apply(p.x + p.width, p.y + p.height);
            line(tl, {br.x, tl.y});
            line({br.x, tl.y}, br);
            line(br, {tl.x, br.y});
            line({tl.x, br.y}, tl);
          }
        },
        e.primitive->value);
  }
  return {ModalityOutput::Braille{std::move(grid)}};
}

}  // namespace orvane::render
