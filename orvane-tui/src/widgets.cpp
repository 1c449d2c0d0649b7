#include "orvane/tui/widgets.hpp"

#include "orvane/tui/layout.hpp"

#include <algorithm>

namespace orvane::tui {

std::string Line::text() const {
  std::string out;
  for (const Span& s : spans) out += s.text;
  return out;
}

Line prose(std::string text, Style s) {
  Line l(std::move(text), s);
  l.wrap = true;
  return l;
}

namespace {

// A line as its clusters, each with the style it is drawn in, so that a cut or a wrap can fall
// between any two of them whatever span they come from.
struct Piece {
  std::string_view text;
  int width;
  const Style* style;
};
struct Pieces {
  std::vector<std::string> texts;  // sanitized span texts the pieces point into
  std::vector<Style> styles;
  std::vector<Piece> list;
};

Pieces pieces_of(const Line& line) {
  Pieces p;
  p.texts.reserve(line.spans.size());
  p.styles.reserve(line.spans.size());
  for (const Span& s : line.spans) {
    p.texts.push_back(sanitize(s.text));
    p.styles.push_back(line.style.patch(s.style));
  }
  for (std::size_t i = 0; i < p.texts.size(); ++i) {
    for (const Cluster& c : clusters(p.texts[i])) p.list.push_back(Piece{c.text, c.width, &p.styles[i]});
  }
  return p;
}

bool is_space(const Piece& p) { return p.text == " "; }

std::size_t width_of(const std::vector<Piece>& list, std::size_t b, std::size_t e) {
  std::size_t w = 0;
  for (std::size_t i = b; i < e; ++i) w += static_cast<std::size_t>(list[i].width);
  return w;
}

// Where the text from `b` is cut to end in "…" within `width` columns: after the last whole word
// that leaves room for the ellipsis, or mid-word when that would keep less than half the room.
std::size_t cut_end(const std::vector<Piece>& list, std::size_t b, std::size_t e, std::size_t width) {
  const std::size_t room = width > 0 ? width - 1 : 0;
  std::size_t used = 0, hard = b, soft = b;
  for (std::size_t i = b; i < e; ++i) {
    if (used + static_cast<std::size_t>(list[i].width) > room) break;
    used += static_cast<std::size_t>(list[i].width);
    hard = i + 1;
    if (i + 1 < e && is_space(list[i + 1]) && !is_space(list[i])) soft = i + 1;
  }
  return width_of(list, b, soft) * 2 >= room ? soft : hard;
}

// Draws pieces [b, e) from (x, y); with `ellipsis`, "…" follows in the last piece's style.
void draw(Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width, const std::vector<Piece>& list,
          std::size_t b, std::size_t e, bool ellipsis) {
  std::uint16_t cx = x;
  const std::size_t end = x + width;
  for (std::size_t i = b; i < e && cx < end; ++i) {
    const std::uint16_t next = buf.set_string(cx, y, list[i].text, end - cx, *list[i].style);
    if (next == cx && list[i].width > 0) return;
    cx = next;
  }
  if (ellipsis && cx < end) {
    const Style& s = e > b ? *list[e - 1].style : *list[b].style;
    buf.set_string(cx, y, "…", end - cx, s);
  }
}

// Draws the row of pieces [b, e), cut with an ellipsis when they are wider than `width`.
void draw_fitted(Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width, const std::vector<Piece>& list,
                 std::size_t b, std::size_t e, bool more) {
  if (!more && width_of(list, b, e) <= width) {
    draw(buf, x, y, width, list, b, e, false);
    return;
  }
  std::size_t c = cut_end(list, b, e, width);
  while (c > b && is_space(list[c - 1])) --c;
  draw(buf, x, y, width, list, b, c, width > 0);
}

// The end of the row that starts at `b` when the text wraps at `width`: after the last word
// that fits, or at the edge inside a word wider than the row.
std::size_t wrap_end(const std::vector<Piece>& list, std::size_t b, std::size_t width) {
  std::size_t used = 0, soft = b, i = b;
  for (; i < list.size(); ++i) {
    if (used + static_cast<std::size_t>(list[i].width) > width) break;
    used += static_cast<std::size_t>(list[i].width);
    if (is_space(list[i])) soft = i;
  }
  if (i == list.size()) return i;
  if (is_space(list[i])) return i;
  return soft > b ? soft : std::max(i, b + 1);
}

}  // namespace

void render_line(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const Line& line) {
  const Pieces p = pieces_of(line);
  draw_fitted(buf, x, y, width, p.list, 0, p.list.size(), false);
}

namespace {
void render_rows(Buffer& buf, Rect area, const std::vector<Line>& lines, bool fill_row) {
  if (area.width == 0) return;
  std::uint16_t y = area.y;
  for (const Line& line : lines) {
    if (y >= area.bottom()) break;
    if (!line.wrap) {
      if (fill_row) buf.set_style(Rect{area.x, y, area.width, 1}, line.style);
      render_line(buf, area.x, y, area.width, line);
      ++y;
      continue;
    }
    const Pieces p = pieces_of(line);
    std::size_t b = 0;
    do {
      if (fill_row) buf.set_style(Rect{area.x, y, area.width, 1}, line.style);
      std::size_t e = wrap_end(p.list, b, area.width);
      std::size_t next = e;
      while (next < p.list.size() && is_space(p.list[next])) ++next;
      const bool last_row = y + 1 >= area.bottom();
      const bool more = next < p.list.size();
      // The bottom row of a paragraph that goes on ends in an ellipsis.
      if (last_row && more) draw_fitted(buf, area.x, y, area.width, p.list, b, p.list.size(), true);
      else draw(buf, area.x, y, area.width, p.list, b, e, false);
      ++y;
      b = next;
    } while (b < p.list.size() && y < area.bottom());
  }
}
}  // namespace

void render_paragraph(Buffer& buf, Rect area, const std::vector<Line>& lines) { render_rows(buf, area, lines, false); }
void render_list(Buffer& buf, Rect area, const std::vector<Line>& items) { render_rows(buf, area, items, true); }

Rect Block::render(Buffer& buf, Rect area) const {
  if (area.width == 0 || area.height == 0) return Rect{area.x, area.y, 0, 0};
  const std::uint16_t r = static_cast<std::uint16_t>(area.right() - 1), b = static_cast<std::uint16_t>(area.bottom() - 1);
  const Rect ba = buf.area();
  auto put = [&](std::uint16_t x, std::uint16_t y, const char* sym) {
    if (x < ba.x || y < ba.y || x >= ba.right() || y >= ba.bottom()) return;
    Cell& c = buf.at(x, y);
    c.symbol = sym;
    c.apply(border_style);
  };
  for (std::uint16_t x = area.x; x <= r; ++x) {
    put(x, area.y, "─");
    put(x, b, "─");
  }
  for (std::uint16_t y = area.y; y <= b; ++y) {
    put(area.x, y, "│");
    put(r, y, "│");
  }
  if (area.width >= 2 && area.height >= 2) {
    put(area.x, area.y, "┌");
    put(r, area.y, "┐");
    put(area.x, b, "└");
    put(r, b, "┘");
  }
  if (!title.empty() && area.width > 2) {
    // The title takes the place of the border line under it, without the border's colour.
    const std::size_t w = std::min<std::size_t>(text_width(title), area.width - 2u);
    for (std::size_t i = 0; i < w; ++i) buf.at(static_cast<std::uint16_t>(area.x + 1 + i), area.y) = Cell{};
  }
  if (!title.empty() && area.width > 2)
    render_line(buf, static_cast<std::uint16_t>(area.x + 1), area.y, static_cast<std::uint16_t>(area.width - 2), Line(title));
  return area.inner();
}

void render_panel(Buffer& buf, Rect area, const Block& block, const std::vector<Line>& lines, bool list) {
  const Rect inside = block.render(buf, area);
  if (list) render_list(buf, inside, lines);
  else render_paragraph(buf, inside, lines);
}

std::vector<Rect> split(Rect area, Direction dir, const std::vector<Constraint>& constraints) {
  const std::uint32_t total = dir == Direction::Vertical ? area.height : area.width;
  std::vector<std::uint32_t> size(constraints.size(), 0);
  std::uint32_t left = total;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind != Constraint::Kind::Length) continue;
    size[i] = std::min<std::uint32_t>(constraints[i].value, left);
    left -= size[i];
  }
  std::optional<std::size_t> last_flexible;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    if (c.kind == Constraint::Kind::Length) continue;
    const std::uint32_t want = c.kind == Constraint::Kind::Min ? c.value : total * c.value / 100;
    size[i] = std::min(want, left);
    left -= size[i];
    last_flexible = i;
  }
  if (last_flexible) size[*last_flexible] += left;
  std::vector<Rect> out;
  out.reserve(constraints.size());
  std::uint32_t pos = dir == Direction::Vertical ? area.y : area.x;
  for (std::uint32_t s : size) {
    if (dir == Direction::Vertical)
      out.push_back(Rect{area.x, static_cast<std::uint16_t>(pos), area.width, static_cast<std::uint16_t>(s)});
    else
      out.push_back(Rect{static_cast<std::uint16_t>(pos), area.y, static_cast<std::uint16_t>(s), area.height});
    pos += s;
  }
  return out;
}

StandardLayout::StandardLayout(Rect area) {
  auto r = split(area, Direction::Vertical, {Constraint::length(3), Constraint::min(0), Constraint::length(3)});
  header = r[0];
  body = r[1];
  footer = r[2];
}

SplitLayout::SplitLayout(Rect area, std::uint16_t percent) {
  auto r = split(area, Direction::Vertical,
                 {Constraint::percentage(percent), Constraint::percentage(static_cast<std::uint16_t>(100 - percent))});
  top = r[0];
  bottom = r[1];
}

TwoColumnLayout::TwoColumnLayout(Rect area, std::uint16_t left_width) {
  auto r = split(area, Direction::Horizontal, {Constraint::length(left_width), Constraint::min(0)});
  left = r[0];
  right = r[1];
}

ThreeColumnLayout::ThreeColumnLayout(Rect area, std::uint16_t l, std::uint16_t rw) {
  auto r = split(area, Direction::Horizontal, {Constraint::length(l), Constraint::min(0), Constraint::length(rw)});
  left = r[0];
  center = r[1];
  right = r[2];
}

}  // namespace orvane::tui
