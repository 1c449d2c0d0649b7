#include "orvane/render/terminal_compiler.hpp"

#include <cstdlib>

#include "text_out.hpp"

namespace orvane::render {

namespace {

constexpr char32_t kPoint = U'\u25CF';
constexpr char32_t kHorizontal = U'\u2500';
constexpr char32_t kVertical = U'\u2502';
constexpr char32_t kDiagonal = U'\u00B7';

struct Grid {
  std::size_t cols, rows;
  std::vector<std::vector<char32_t>> cells;

  Grid(std::size_t c, std::size_t r) : cols(c), rows(r), cells(r, std::vector<char32_t>(c, U' ')) {}
  std::size_t col_of(double x) const { return detail::clamp_index(x / 800.0 * static_cast<double>(cols), cols); }
  std::size_t row_of(double y) const { return detail::clamp_index(y / 600.0 * static_cast<double>(rows), rows); }
  void put(std::size_t c, std::size_t r, char32_t g) {
    if (c < cols && r < rows) cells[r][c] = g;
  }
  // A run of characters from the cell of (x, y), dropped at the right edge.
  template <class Chars> void run(scene::Point2D p, const Chars& chars) {
    std::size_t c = col_of(p.x);
    const std::size_t r = row_of(p.y);
    for (char32_t ch : chars) {
      if (c >= cols) break;
      cells[r][c++] = ch;
    }
  }
  void segment(scene::Point2D p0, scene::Point2D p1) {
    long c0 = static_cast<long>(col_of(p0.x)), r0 = static_cast<long>(row_of(p0.y));
    const long c1 = static_cast<long>(col_of(p1.x)), r1 = static_cast<long>(row_of(p1.y));
    const long dx = std::labs(c1 - c0), dy = std::labs(r1 - r0);
    const char32_t glyph = dx > 2 * dy ? kHorizontal : dy > 2 * dx ? kVertical : kDiagonal;
    const long sx = c0 < c1 ? 1 : -1, sy = r0 < r1 ? 1 : -1;
    long err = dx - dy;
    for (;;) {
      put(static_cast<std::size_t>(c0), static_cast<std::size_t>(r0), glyph);
      if (c0 == c1 && r0 == r1) break;
      const long e2 = 2 * err;
      if (e2 > -dy) {
        err -= dy;
        c0 += sx;
      }
      if (e2 < dx) {
        err += dx;
        r0 += sy;
      }
    }
  }
};

// Scalar values of the text; a malformed byte and anything that would act on the terminal
// printing the grid (controls, bidirectional overrides) become U+FFFD.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = detail::next_scalar(s, i);
    out.push_back(detail::is_display_control(c) ? U'\uFFFD' : c);
  }
  return out;
}

}  // namespace

ModalityOutput TerminalCompiler::compile(const scene::SceneGraph& graph) const {
  Grid g(columns == 0 ? 80 : columns, rows == 0 ? 24 : rows);
  // Positions go through the node transforms, so panels placed by translation stay apart; sizes
  // are used as stored.
  for (const scene::FlatPrimitive& e : graph.flatten()) {
    const scene::Transform2D& w = e.world;
    if (const auto* p = e.primitive->get_if<scene::prim::Point>()) {
      const scene::Point2D q = w.apply(p->x, p->y);
      g.put(g.col_of(q.x), g.row_of(q.y), kPoint);
    } else if (const auto* l = e.primitive->get_if<scene::prim::Line>()) {
      for (std::size_t i = 1; i < l->points.size(); ++i) g.segment(w.apply(l->points[i - 1]), w.apply(l->points[i]));
    } else if (const auto* r = e.primitive->get_if<scene::prim::Rect>()) {
      const scene::Point2D q = w.apply(r->x, r->y);
      const std::size_t c0 = g.col_of(q.x), r0 = g.row_of(q.y);
      const std::size_t c1 = g.col_of(q.x + r->width), r1 = g.row_of(q.y + r->height);
      for (std::size_t c = c0; c <= c1 && c1 >= c0; ++c) {
        g.put(c, r0, kHorizontal);
        g.put(c, r1, kHorizontal);
      }
      for (std::size_t row = r0; row <= r1 && r1 >= r0; ++row) {
        g.put(c0, row, kVertical);
        g.put(c1, row, kVertical);
      }
    } else if (const auto* t = e.primitive->get_if<scene::prim::Text>()) {
      g.run(w.apply(t->x, t->y), decode_utf8(t->content));
    } else if (const auto* x = e.primitive->get_if<scene::prim::Texture>()) {
      g.run(w.apply(x->x, x->y), std::u32string_view(U"[IMG]"));
    }
  }
  return {ModalityOutput::Terminal{std::move(g.cells)}};
}

}  // namespace orvane::render
