#pragma once
// Text widgets of the terminal kit: spans, lines, paragraphs, lists and bordered blocks with a
// title. Widgets are built per frame and drawn into a Buffer. A line wider than its room ends
// with "…" after its last whole word (mid-word only when that word alone is wider than half the
// room); a wrapping line flows on over the next rows at word boundaries; rows past the bottom
// are not drawn.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/tui/terminal.hpp"

namespace orvane::tui {

struct Span {
  std::string text;
  Style style;
  Span() = default;
  Span(std::string t, Style s = {}) : text(std::move(t)), style(s) {}
  Span(const char* t, Style s = {}) : text(t), style(s) {}
};

struct Line {
  std::vector<Span> spans;
  /// Applied to the whole row the line is drawn on, under the spans' own styles.
  Style style;
  /// Prose that flows on over the next rows instead of being cut at the right edge.
  bool wrap = false;
  Line() = default;
  Line(std::vector<Span> s) : spans(std::move(s)) {}
  Line(Span s) { spans.push_back(std::move(s)); }
  Line(std::string t, Style s = {}) { spans.emplace_back(std::move(t), s); }
  Line(const char* t, Style s = {}) { spans.emplace_back(t, s); }
  /// The text of the spans, joined (for tests).
  std::string text() const;
};

/// The same text as a line that wraps.
Line prose(std::string text, Style s = {});

/// Draws `line` in row `y` from `x`, at most `width` columns.
void render_line(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const Line& line);

/// Lines drawn top to bottom from the top of `area`, left-aligned; only prose lines wrap.
void render_paragraph(Buffer& buf, Rect area, const std::vector<Line>& lines);
/// As a paragraph; a list's item style fills its whole row.
void render_list(Buffer& buf, Rect area, const std::vector<Line>& items);

/// A bordered block: the single-line border on all sides, the title in the top border at the
/// left, the border style on the border lines only.
struct Block {
  std::string title;
  Style border_style;
  /// Draws the block and gives the inside.
  Rect render(Buffer& buf, Rect area) const;
};

/// A panel: a block holding a paragraph or a list.
void render_panel(Buffer& buf, Rect area, const Block& block, const std::vector<Line>& lines, bool list = false);

}  // namespace orvane::tui
