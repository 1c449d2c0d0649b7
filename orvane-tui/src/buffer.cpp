/*
 * Lays text and styles out on a grid of terminal cells. Text passes through sanitize when clean()
 * refuses it, is split into grapheme clusters with a display width of 0 to 2, and is written by
 * set_string cluster by cluster. A cluster of width 2 keeps its symbol in the left cell and leaves
 * the symbol of the right cell empty; set_string and row_text both rely on that. Coordinates are
 * absolute: at() subtracts the origin of the buffer's area.
 */
#include "orvane/tui/terminal.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace orvane::tui {

Style Style::patch(const Style& o) const {
  Style r = *this;
  if (o.fg) r.fg = o.fg;
  if (o.bg) r.bg = o.bg;
  if (o.underline) r.underline = o.underline;
  // The later style wins: a modifier it adds leaves the removal set, and one it removes leaves the
  // addition set. With add = 1 here and sub = 1 in o, the result has add = 0 and sub = 1.
  r.add = static_cast<std::uint16_t>((r.add & ~o.sub) | o.add);
  r.sub = static_cast<std::uint16_t>((r.sub & ~o.add) | o.sub);
  return r;
}

Rect Rect::inner() const {
  // Too small for a border on both sides: the result is empty, and its origin moves by at most
  // one, so it stays within the original edges. Width 1 at x = 5 gives x = 6, width 0.
  if (width < 2 || height < 2) return Rect{static_cast<std::uint16_t>(x + std::min<std::uint16_t>(width, 1)),
                                           static_cast<std::uint16_t>(y + std::min<std::uint16_t>(height, 1)), 0, 0};
  return Rect{static_cast<std::uint16_t>(x + 1), static_cast<std::uint16_t>(y + 1),
              static_cast<std::uint16_t>(width - 2), static_cast<std::uint16_t>(height - 2)};
}

void Cell::apply(const Style& s) {
  if (s.fg) fg = s.fg;
  if (s.bg) bg = s.bg;
  if (s.underline) underline = s.underline;
  // A modifier in both sets ends up off, because the removal comes last.
  mods = static_cast<std::uint16_t>((mods | s.add) & ~s.sub);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_control(utf8proc_int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Whether `text` is valid UTF-8 without controls: the common case, checked without allocating.
bool clean(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p >= 0x20 && *p < 0x7F) {
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0 || is_control(cp)) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

std::string sanitize(std::string_view text) {
  if (clean(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // One replacement per bad byte, then decoding restarts at the next byte, so a broken
      // sequence does not swallow the valid text after it.
      out += kReplacement;
      ++p;
      --left;
      continue;
    }
    if (is_control(cp)) out += kReplacement;
    else out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    left -= n;
  }
  return out;
}

std::vector<Cluster> clusters(std::string_view text) {
  std::vector<Cluster> out;
  const auto* base = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const utf8proc_ssize_t size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t pos = 0;
  utf8proc_int32_t prev = -1;
  utf8proc_int32_t state = 0;
  std::size_t start = 0;
  int width = 0;
  bool emoji = false;
  bool multi = false;
  auto close = [&](std::size_t end) {
    if (end <= start) return;
    // A cluster of several code points takes at least one cell, while a lone combining mark keeps
    // 0. The emoji variation selector makes the width 2 whatever the base character's own width.
    int w = emoji ? 2 : width;
    out.push_back(Cluster{text.substr(start, end - start), std::clamp(w, multi ? 1 : 0, 2)});
  };
  while (pos < size) {
    if (base[pos] < 0x80 && prev >= 0 && prev < 0x80 && base[pos] >= 0x20 && base[pos] != 0x7F && prev != '\r') {
      // Two printable ASCII characters are always separate clusters of width 1.
      close(static_cast<std::size_t>(pos));
      start = static_cast<std::size_t>(pos);
      width = 1;
      emoji = false;
      multi = false;
      prev = base[pos];
      state = 0;
      ++pos;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(base + pos, size - pos, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state)) {
      close(static_cast<std::size_t>(pos));
      start = static_cast<std::size_t>(pos);
      width = utf8proc_charwidth(cp);
      emoji = false;
      multi = false;
    } else {
      multi = true;
      // A cluster that opened with a zero-width code point takes its width from the first later
      // one that has any.
      if (width == 0) width = utf8proc_charwidth(cp);
    }
    if (cp == 0xFE0F) emoji = true;
    prev = cp;
    pos += n;
  }
  close(text.size());
  return out;
}

std::size_t text_width(std::string_view text) {
  std::size_t w = 0;
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text.size();
  for (const Cluster& c : clusters(text)) w += static_cast<std::size_t>(c.width);
  return w;
}

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) {
  // No bounds check: the caller must keep x and y inside the area. With an area at x = 2, y = 1
  // and width 10, the cell (5, 3) has index 2 * 10 + 3 = 23.
  return cells_[static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)];
}
const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
  return cells_[static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)];
}

void Buffer::set_style(Rect r, const Style& s) {
  const int x0 = std::max(r.x, area_.x), y0 = std::max(r.y, area_.y);
  const int x1 = std::min(r.right(), area_.right()), y1 = std::min(r.bottom(), area_.bottom());
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).apply(s);
}

// Returns the column after the last cell written, or x unchanged when nothing could be written, so
// the next piece of text can start at the result.
std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                                 const Style& s) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x) return x;
  std::string cleaned;
  if (!clean(text)) {
    cleaned = sanitize(text);
    text = cleaned;
  }
  const std::size_t limit = std::min<std::size_t>(max_width, area_.right() > x ? area_.right() - x : 0);
  std::size_t used = 0;
  auto put = [&](std::string_view sym, int w) {
    if (w == 0) return true;  // a lone combining mark has no cell of its own
    // Text stops at the first cluster that does not fit: with limit 5 and used 4, a wide one is
    // refused and nothing after it is drawn.
    if (used + static_cast<std::size_t>(w) > limit) return false;
    const auto px = static_cast<std::uint16_t>(x + used);
    // Overwriting half of a wide cluster blanks its other half.
    if (at(px, y).symbol.empty() && px > area_.x) at(static_cast<std::uint16_t>(px - 1), y).symbol = " ";
    const int after = px + w;
    if (after < area_.right() && at(static_cast<std::uint16_t>(after), y).symbol.empty())
      at(static_cast<std::uint16_t>(after), y).symbol = " ";
    Cell& c = at(px, y);
    c.symbol.assign(sym);
    c.apply(s);
    // The style covers the right half too, so a background colour spans the whole cluster.
    for (int i = 1; i < w; ++i) {
      Cell& rest = at(static_cast<std::uint16_t>(x + used + i), y);
      rest.symbol.clear();
      rest.apply(s);
    }
    used += static_cast<std::size_t>(w);
    return true;
  };
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!put(text.substr(i, 1), 1)) break;
  } else {
    for (const Cluster& c : clusters(text))
      if (!put(c.text, c.width)) break;
  }
  return static_cast<std::uint16_t>(x + used);
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) out += at(x, y).symbol;
  return out;
}

}  // namespace orvane::tui
