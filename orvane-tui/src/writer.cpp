#include "orvane/tui/writer.hpp"


namespace orvane::tui {

std::string Writer::diff(const Buffer& prev, const Buffer& next, bool full) {
  std::string out;
  diff_into(out, prev, next, full);
  return out;
}

namespace {
void append_num(std::string& out, unsigned v) {
  char buf[10];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out.append(p, static_cast<std::size_t>(end - p));
}

void append_color(std::string& out, Color c, unsigned base_low, unsigned base_high) {
  const unsigned i = static_cast<unsigned>(c);
  out += ';';
  append_num(out, i < 8 ? base_low + i : base_high + (i - 8));
}
}  // namespace

void Writer::move_to(std::string& out, std::uint16_t x, std::uint16_t y) {
  if (cursor_known_ && cx_ == x && cy_ == y) return;
  out += "\x1b[";
  append_num(out, y + 1u);
  out += ';';
  append_num(out, x + 1u);
  out += 'H';
  cursor_known_ = true;
  cx_ = x;
  cy_ = y;
}

void Writer::set_pen(std::string& out, const Pen& pen) {
  if (pen_known_ && pen == pen_) return;
  out += "\x1b[0";
  if (pen.mods & kBold) out += ";1";
  if (pen.mods & kDim) out += ";2";
  if (pen.mods & kItalic) out += ";3";
  if (pen.mods & kUnderlined) out += ";4";
  if (pen.mods & kReversed) out += ";7";
  if (pen.fg) append_color(out, *pen.fg, 30, 90);
  if (pen.bg) append_color(out, *pen.bg, 40, 100);
  if (pen.underline) {
    out += ";58;5;";
    append_num(out, static_cast<unsigned>(*pen.underline));
  }
  out += 'm';
  pen_ = pen;
  pen_known_ = true;
}

void Writer::diff_into(std::string& out, const Buffer& prev, const Buffer& next, bool full) {
  const Rect a = next.area();
  const bool same = !full && prev.area() == a;
  if (!same) {
    out += "\x1b[0m\x1b[2J";
    pen_ = Pen{};
    pen_known_ = true;
    cursor_known_ = false;
  }
  static const Cell blank{};
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    for (std::uint16_t x = a.x; x < a.right(); ++x) {
      const Cell& c = next.at(x, y);
      if (c.symbol.empty()) continue;  // second column of a wide cluster
      const Cell& p = same ? prev.at(x, y) : blank;
      const bool changed = !(c == p);
      if (!changed) continue;
      const bool wide = x + 1 < a.right() && next.at(x + 1, y).symbol.empty();
      const Pen pen{c.fg, c.bg, c.underline, c.mods};
      set_pen(out, pen);
      if (wide) {
        // A terminal that counts the cluster as one column would leave the second one stale:
        // a blank goes there first, which a two-column cluster then covers.
        move_to(out, static_cast<std::uint16_t>(x + 1), y);
        out += ' ';
        cursor_known_ = false;
      }
      move_to(out, x, y);
      out += c.symbol;

      // Where the terminal leaves the cursor after a wide or composed cluster, or at the right
      // edge, is not certain: the next cell is addressed explicitly.
      const auto lead = static_cast<unsigned char>(c.symbol[0]);
      const std::size_t one = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const bool simple = c.symbol.size() == one && x + 1 < a.right() && !wide;
      if (simple) {
        cursor_known_ = true;
        cx_ = static_cast<std::uint16_t>(x + 1);
        cy_ = y;
      } else {
        cursor_known_ = false;
      }
    }
  }
}

}  // namespace orvane::tui
