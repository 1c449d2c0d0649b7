#include "orvane/tui/widgets.hpp"

#include "orvane/tui/layout.hpp"

#include <algorithm>

namespace orvane::tui {

std::string Line::text() const {
  std::string out;
  for (const Span& s : spans) out += s.text;
  return out;
}

void render_line(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const Line& line) {
  std::uint16_t cx = x;
  const std::uint16_t end = static_cast<std::uint16_t>(x + width);
  for (const Span& s : line.spans) {
    if (cx >= end) break;
    cx = buf.set_string(cx, y, s.text, end - cx, line.style.patch(s.style));
  }
}

namespace {
void render_rows(Buffer& buf, Rect area, const std::vector<Line>& lines, bool fill_row) {
  if (area.width == 0) return;
  const std::size_t rows = std::min<std::size_t>(area.height, lines.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const auto y = static_cast<std::uint16_t>(area.y + i);
    if (fill_row) buf.set_style(Rect{area.x, y, area.width, 1}, lines[i].style);
    render_line(buf, area.x, y, area.width, lines[i]);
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
  if (!title.empty() && area.width > 2) buf.set_string(static_cast<std::uint16_t>(area.x + 1), area.y, title, area.width - 2, {});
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
