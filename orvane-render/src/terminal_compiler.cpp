#include "orvane/render/terminal_compiler.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "text_out.hpp"

namespace orvane::render {

namespace {

constexpr char32_t kPoint = U'\u25CF';
constexpr char32_t kHorizontal = U'\u2500';
constexpr char32_t kVertical = U'\u2502';
constexpr char32_t kDiagonal = U'\u00B7';

struct Grid {
  std::size_t cols, rows;
  detail::Canvas canvas;  // the scene extent the grid covers
  std::vector<std::vector<char32_t>> cells;

  Grid(std::size_t c, std::size_t r, detail::Canvas k)
      : cols(c), rows(r), canvas(k), cells(r, std::vector<char32_t>(c, U' ')) {}
  std::size_t col_of(double x) const {
    return detail::clamp_index((x - canvas.x) / canvas.width * static_cast<double>(cols), cols);
  }
  std::size_t row_of(double y) const {
    return detail::clamp_index((y - canvas.y) / canvas.height * static_cast<double>(rows), rows);
  }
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
  double cell_w() const { return canvas.width / static_cast<double>(cols); }
  double cell_h() const { return canvas.height / static_cast<double>(rows); }
  /// A segment's cells. Its glyph follows its direction in cells, not the whole cells it ends
  /// in, so that a short stroke across a cell edge is not taken for a diagonal. A `detail` (an
  /// axis tick or arrow head: no data) shorter than two cells adds to blank cells only and is
  /// left out where it would be a diagonal: at this size it would only be a stray dot.
  void segment(scene::Point2D p0, scene::Point2D p1, bool detail = false) {
    long c0 = static_cast<long>(col_of(p0.x)), r0 = static_cast<long>(row_of(p0.y));
    const long c1 = static_cast<long>(col_of(p1.x)), r1 = static_cast<long>(row_of(p1.y));
    const long dx = std::labs(c1 - c0), dy = std::labs(r1 - r0);
    const double fx = std::abs(p1.x - p0.x) / cell_w(), fy = std::abs(p1.y - p0.y) / cell_h();
    char32_t glyph = kDiagonal;
    if (fx > 2.0 * fy) glyph = kHorizontal;
    else if (fy > 2.0 * fx) glyph = kVertical;
    else if (!(fx == fx && fy == fy)) glyph = dx > 2 * dy ? kHorizontal : dy > 2 * dx ? kVertical : kDiagonal;
    const bool fine = detail && fx < 2.0 && fy < 2.0;
    if (fine && glyph == kDiagonal) return;
    const long sx = c0 < c1 ? 1 : -1, sy = r0 < r1 ? 1 : -1;
    long err = dx - dy;
    for (;;) {
      const auto c = static_cast<std::size_t>(c0), r = static_cast<std::size_t>(r0);
      if (!fine || (c < cols && r < rows && cells[r][c] == U' ')) put(c, r, glyph);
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

/// Whole words on lines of at most `width` characters; none when a word is longer.
std::vector<std::u32string> wrap_words(std::u32string_view text, std::size_t width) {
  std::vector<std::u32string> lines;
  std::u32string line;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(U' ', at), text.size());
    const std::u32string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (word.size() > width) return {};
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, {}));
    if (!line.empty()) line += U' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

/// Denser for darker colours, alpha mixed over a white page.
char32_t shade_of(const scene::Color& c) {
  const double a = std::clamp(static_cast<double>(c.a), 0.0, 1.0);
  const auto on_white = [a](float v) { return a * std::clamp(static_cast<double>(v), 0.0, 1.0) + (1.0 - a); };
  const double light = 0.2126 * on_white(c.r) + 0.7152 * on_white(c.g) + 0.0722 * on_white(c.b);
  if (light < 0.25) return U'\u2588';
  if (light < 0.5) return U'\u2593';
  if (light < 0.75) return U'\u2592';
  return U'\u2591';
}

/// A thick arc (a gauge's track and fill) as the cells its band covers, shaded by its colour;
/// a pie slice as the cells inside it. False when the band is too thin to cover a cell's centre,
/// and the arc is then drawn as its outline.
bool shade_arc(Grid& g, const scene::prim::Arc& a, const scene::Transform2D& w, double sweep) {
  const scene::Color* colour = a.fill ? &*a.fill : a.stroke ? &a.stroke->color : nullptr;
  if (colour == nullptr || sweep == 0.0) return false;
  const double scale = std::sqrt(std::abs(w.a * w.d - w.b * w.c));
  const scene::Point2D c = w.apply(a.cx, a.cy);
  const double r = a.radius * scale, half = a.fill ? 0.0 : a.stroke->width * 0.5 * scale;
  const double inner = a.fill ? 0.0 : r - half, outer = r + half;
  if (!(outer - inner >= std::min(g.cell_w(), g.cell_h())) || !std::isfinite(outer)) return false;
  const char32_t shade = shade_of(*colour);
  const double from = std::min(a.start_angle, a.start_angle + sweep), turn = std::abs(sweep);
  const std::size_t c0 = g.col_of(c.x - outer), c1 = g.col_of(c.x + outer);
  const std::size_t r0 = g.row_of(c.y - outer), r1 = g.row_of(c.y + outer);
  bool any = false;
  for (std::size_t row = r0; row <= r1; ++row) {
    for (std::size_t col = c0; col <= c1; ++col) {
      const double x = g.canvas.x + (static_cast<double>(col) + 0.5) * g.cell_w() - c.x;
      const double y = g.canvas.y + (static_cast<double>(row) + 0.5) * g.cell_h() - c.y;
      const double d = std::hypot(x, y);
      if (d < inner || d > outer) continue;
      const double t = std::fmod(std::atan2(y, x) - from + 4.0 * M_PI, 2.0 * M_PI);
      if (t > turn && turn < 2.0 * M_PI) continue;
      g.put(col, row, shade);
      any = true;
    }
  }
  return any;
}

/// Filled data marks in the grid. Marks apart in the picture (bars side by side) stay apart in
/// it: a mark whose cells would touch those of an earlier one of its shade gives up the column
/// next to it, or, one column wide, takes a neighbouring shade. Marks that meet in the picture
/// (a heat map's tiles) may merge.
struct Filled {
  struct Mark {
    double left, right;  // world x
    char32_t shade;
  };
  std::size_t cols, rows;
  std::vector<Mark> marks;
  std::vector<std::uint32_t> owner;  // per cell: 1 + index into marks, 0 for none

  Filled(std::size_t c, std::size_t r) : cols(c), rows(r), owner(c * r, 0) {}

  /// Whether the cell (c, row) holds a mark of `shade` apart from [left, right] in the picture.
  bool touches(std::size_t c, std::size_t row, char32_t shade, double left, double right) const {
    if (c >= cols || row >= rows || owner[row * cols + c] == 0) return false;
    const Mark& m = marks[owner[row * cols + c] - 1];
    const double tol = 1e-9 * std::max({1.0, std::abs(left), std::abs(right)});
    return m.shade == shade && (m.right < left - tol || right < m.left - tol);
  }
  void place(Grid& g, std::pair<double, double> x, std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1,
             char32_t shade) {
    if (c1 < c0 || r1 < r0) return;
    const auto [left, right] = x;
    // Whether column c holds, in the mark's rows, a neighbour of shade s.
    const auto near = [&](std::size_t c, char32_t s) {
      for (std::size_t row = r0; row <= r1; ++row)
        if (touches(c, row, s, left, right)) return true;
      return false;
    };
    const auto clash = [&](char32_t s) {
      for (std::size_t c = c0 == 0 ? 0 : c0 - 1; c <= c1 + 1; ++c)
        if (near(c, s)) return true;
      return false;
    };
    // Columns given up on the side of a neighbour, while the mark keeps one.
    while (c0 < c1 && ((c0 > 0 && near(c0 - 1, shade)) || near(c0, shade))) ++c0;
    while (c1 > c0 && (near(c1, shade) || near(c1 + 1, shade))) --c1;
    if (clash(shade)) {
      for (const char32_t other : neighbours(shade)) {
        if (!clash(other)) {
          shade = other;
          break;
        }
      }
    }
    marks.push_back({left, right, shade});
    const auto id = static_cast<std::uint32_t>(marks.size());
    for (std::size_t row = r0; row <= r1; ++row) {
      for (std::size_t c = c0; c <= c1; ++c) {
        g.put(c, row, shade);
        if (c < cols && row < rows) owner[row * cols + c] = id;
      }
    }
  }
  /// The shades next to one, nearest first.
  static std::array<char32_t, 2> neighbours(char32_t shade) {
    switch (shade) {
      case U'\u2588': return {U'\u2593', U'\u2592'};
      case U'\u2593': return {U'\u2592', U'\u2588'};
      case U'\u2592': return {U'\u2593', U'\u2591'};
      default: return {U'\u2592', U'\u2593'};
    }
  }
};

}  // namespace

ModalityOutput TerminalCompiler::compile(const scene::SceneGraph& graph) const {
  Grid g(columns == 0 ? 80 : columns, rows == 0 ? 24 : rows, detail::canvas_of(graph));
  // Positions and sizes go through the node transforms, so panels placed and scaled by their
  // nodes land where they are drawn elsewhere.
  const auto flat = graph.flatten();
  // Cells of frames (cards, the background's edge): a text stops before it runs over one.
  struct Mask {
    std::size_t cols;
    std::vector<bool> cells;
    void mark(std::size_t c, std::size_t r) {
      if (c < cols && r * cols + c < cells.size()) cells[r * cols + c] = true;
    }
    bool at(std::size_t c, std::size_t r) const { return c < cols && r * cols + c < cells.size() && cells[r * cols + c]; }
  } border{g.cols, std::vector<bool>(g.cols * g.rows, false)};
  std::vector<std::pair<const scene::prim::Text*, scene::Point2D>> texts;
  Filled marks{g.cols, g.rows};
  for (const scene::FlatPrimitive& e : flat) {
    const scene::Transform2D& w = e.world;
    if (const auto* p = e.primitive->get_if<scene::prim::Point>()) {
      const scene::Point2D q = w.apply(p->x, p->y);
      g.put(g.col_of(q.x), g.row_of(q.y), kPoint);
    } else if (const auto* l = e.primitive->get_if<scene::prim::Line>()) {
      const bool detail = !e.primitive->carries_data();
      for (std::size_t i = 1; i < l->points.size(); ++i) {
        g.segment(w.apply(l->points[i - 1]), w.apply(l->points[i]), detail);
      }
    } else if (const auto* r = e.primitive->get_if<scene::prim::Rect>()) {
      const scene::Point2D q = w.apply(r->x, r->y), far = w.apply(r->x + r->width, r->y + r->height);
      const std::size_t c0 = g.col_of(q.x), r0 = g.row_of(q.y);
      const std::size_t c1 = g.col_of(far.x), r1 = g.row_of(far.y);
      if (r->fill && e.primitive->carries_data()) {
        // A filled mark (a bar, a heat-map tile) is shaded by how dark its colour is.
        marks.place(g, {std::min(q.x, far.x), std::max(q.x, far.x)}, c0, c1, r0, r1, shade_of(*r->fill));
        continue;
      }
      // A ground without an edge of its own (a dashboard's page) is no frame: its outline would
      // take the row its title needs.
      if (r->fill && !r->stroke) continue;
      for (std::size_t c = c0; c <= c1 && c1 >= c0; ++c) {
        g.put(c, r0, kHorizontal);
        g.put(c, r1, kHorizontal);
        border.mark(c, r0);
        border.mark(c, r1);
      }
      for (std::size_t row = r0; row <= r1 && r1 >= r0; ++row) {
        g.put(c0, row, kVertical);
        g.put(c1, row, kVertical);
        border.mark(c0, row);
        border.mark(c1, row);
      }
    } else if (const auto* a = e.primitive->get_if<scene::prim::Arc>()) {
      const double sweep = std::clamp(a->end_angle - a->start_angle, -2.0 * M_PI, 2.0 * M_PI);
      if (!std::isfinite(sweep)) continue;
      if (e.primitive->carries_data() && shade_arc(g, *a, w, sweep)) continue;
      scene::Point2D last = w.apply(a->cx + a->radius * std::cos(a->start_angle), a->cy + a->radius * std::sin(a->start_angle));
      for (int k = 1; k <= 48; ++k) {
        const double t = a->start_angle + sweep * k / 48.0;
        const scene::Point2D next = w.apply(a->cx + a->radius * std::cos(t), a->cy + a->radius * std::sin(t));
        g.segment(last, next);
        last = next;
      }
    } else if (const auto* pg = e.primitive->get_if<scene::prim::Polygon>()) {
      for (std::size_t i = 0; i < pg->points.size(); ++i) {
        g.segment(w.apply(pg->points[i]), w.apply(pg->points[(i + 1) % pg->points.size()]));
      }
    } else if (const auto* t = e.primitive->get_if<scene::prim::Text>()) {
      texts.emplace_back(t, w.apply(t->x, t->y));
    } else if (const auto* x = e.primitive->get_if<scene::prim::Texture>()) {
      g.run(w.apply(x->x, x->y), std::u32string_view(U"[IMG]"));
    }
  }
  // Texts go last, so that no line runs through them, each in the cells its anchor gives it: a
  // text hanging from its point takes the row below, one standing on it the row above, one
  // ending at it stops a column short. A text that would touch an earlier one is left out, as
  // tick labels too close for the grid are. A chart's notes (what it leaves out or reduces: its
  // italic texts without data) go first, and one too wide for its card is set on lines of whole
  // words over the rows above: the reader must not take the chart for all of its data.
  const auto is_note = [](const scene::prim::Text* t) { return t->italic && !t->data_id; };
  std::stable_partition(texts.begin(), texts.end(), [&](const auto& e) { return is_note(e.first); });
  std::vector<std::vector<bool>> taken(g.rows, std::vector<bool>(g.cols, false));
  const double cell_h = g.canvas.height / static_cast<double>(g.rows);
  const long cols = static_cast<long>(g.cols);
  // The cells a run of n characters takes in a row from `start`: all of them, unless the grid's
  // own edge cuts it; none when a frame's edge lies in the way (moved off it, a text would
  // stand in the gutter between two cards).
  const auto room = [&](std::size_t row, long start, long n) -> long {
    long fit = 0;
    while (fit < n && start + fit < cols && !border.at(static_cast<std::size_t>(start + fit), row)) ++fit;
    return fit == n || start + fit == cols ? fit : 0;
  };
  const auto free_at = [&](std::size_t row, long col, long shown) {
    for (long c = col - 1; c <= col + shown; ++c) {
      if (c >= 0 && c < cols && taken[row][static_cast<std::size_t>(c)]) return false;
    }
    return true;
  };
  const auto write = [&](std::size_t row, long col, std::u32string_view chars, long shown) {
    for (long k = 0; k < shown && col + k < cols; ++k) {
      g.cells[row][static_cast<std::size_t>(col + k)] = chars[static_cast<std::size_t>(k)];
      taken[row][static_cast<std::size_t>(col + k)] = true;
    }
  };
  for (const auto& [t, at] : texts) {
    using A = scene::AnchorPoint;
    const std::u32string chars = decode_utf8(t->content);
    const long n = static_cast<long>(chars.size());
    double y = at.y;
    if (t->anchor == A::TopLeft || t->anchor == A::TopCenter || t->anchor == A::TopRight) y += 0.6 * cell_h;
    if (t->anchor == A::BottomLeft || t->anchor == A::BottomCenter || t->anchor == A::BottomRight) y -= 0.6 * cell_h;
    const std::size_t home = g.row_of(y);
    const long anchor_col = static_cast<long>(g.col_of(at.x));
    const auto start_of = [&](long len) {
      long start = anchor_col;
      if (t->anchor == A::TopCenter || t->anchor == A::Center || t->anchor == A::BottomCenter) start -= len / 2;
      if (t->anchor == A::TopRight || t->anchor == A::CenterRight || t->anchor == A::BottomRight) start -= len + 1;
      return std::max(start, 0L);
    };
    // A text that meets a frame's edge in its row (a card's rim under its x labels, the cards'
    // tops under the dashboard's title) takes the row beside it where it fits whole, the one
    // above first; with no room in either it is left out, never written in part.
    const long col = start_of(n);
    std::size_t row = home;
    long shown = room(home, col, n);
    for (const long step : {-1L, 1L}) {
      const long other = static_cast<long>(home) + step;
      if (shown > 0 || other < 0 || other >= static_cast<long>(g.rows)) continue;
      row = static_cast<std::size_t>(other);
      shown = room(row, col, n);
    }
    if (shown > 0) {
      if (free_at(row, col, shown)) write(row, col, chars, shown);
      continue;
    }
    if (!is_note(t)) continue;
    for (const long end : {static_cast<long>(home), static_cast<long>(home) - 1}) {
      if (end < 0 || end >= static_cast<long>(g.rows)) continue;
      const auto r_end = static_cast<std::size_t>(end);
      // The frame's inside around the anchor, in the last row.
      long lo = std::min(anchor_col, cols - 1), hi = lo;
      if (border.at(static_cast<std::size_t>(lo), r_end)) continue;
      while (lo > 0 && !border.at(static_cast<std::size_t>(lo - 1), r_end)) --lo;
      while (hi + 1 < cols && !border.at(static_cast<std::size_t>(hi + 1), r_end)) ++hi;
      std::vector<std::u32string> lines = wrap_words(chars, static_cast<std::size_t>(hi - lo + 1));
      // Lines of even length: the narrowest wrap with as few lines.
      for (std::size_t w = static_cast<std::size_t>(hi - lo); w > 0; --w) {
        std::vector<std::u32string> narrower = wrap_words(chars, w);
        if (narrower.size() != lines.size()) break;
        lines = std::move(narrower);
      }
      if (lines.empty() || static_cast<long>(lines.size()) > end + 1) continue;
      std::vector<std::pair<std::size_t, long>> spots;  // (row, column) of each line
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto len = static_cast<long>(lines[k].size());
        const std::size_t r = r_end + 1 + k - lines.size();
        const long c = std::clamp(start_of(len), lo, std::max(lo, hi + 1 - len));
        if (room(r, c, len) != len || !free_at(r, c, len)) break;
        spots.emplace_back(r, c);
      }
      if (spots.size() != lines.size()) continue;
      // Its rows are the note's across the frame: no label beside it reads as part of it.
      for (std::size_t k = 0; k < lines.size(); ++k) {
        write(spots[k].first, spots[k].second, lines[k], static_cast<long>(lines[k].size()));
        for (long c = lo; c <= hi; ++c) taken[spots[k].first][static_cast<std::size_t>(c)] = true;
      }
      break;
    }
  }
  return {ModalityOutput::Terminal{std::move(g.cells)}};
}

}  // namespace orvane::render
