#pragma once
// The cell buffer of the terminal kit: styled cells on a grid, text measured in grapheme
// clusters. Everything drawn goes through a Buffer; the writer turns the difference of two
// buffers into terminal output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tui {

/// One of the terminal's 16 named colours by its ANSI index (0-15).
enum class Color : std::uint8_t {
  Black = 0, Red = 1, Green = 2, Yellow = 3, Blue = 4, Magenta = 5, Cyan = 6, Gray = 7,
  DarkGray = 8, LightRed = 9, LightGreen = 10, LightYellow = 11, LightBlue = 12, LightMagenta = 13,
  LightCyan = 14, White = 15,
};

/// Text attributes as bits.
enum Modifier : std::uint16_t {
  kNone = 0, kBold = 1, kDim = 2, kItalic = 4, kUnderlined = 8, kReversed = 16,
};

/// A style patch: the colours it sets replace a cell's, the others stay; modifiers are added
/// and removed.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline;
  std::uint16_t add = kNone;
  std::uint16_t sub = kNone;

  Style& with_fg(Color c) { fg = c; return *this; }
  Style& with_bg(Color c) { bg = c; return *this; }
  Style& bold() { add |= kBold; sub &= ~kBold; return *this; }
  /// This patch, then `o` on top.
  Style patch(const Style& o) const;
  bool operator==(const Style&) const = default;
};

inline Style fg(Color c) { return Style{}.with_fg(c); }
inline Style fg_bold(Color c) { return Style{}.with_fg(c).bold(); }
inline Style bold() { return Style{}.bold(); }

struct Rect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t area() const { return std::uint32_t{width} * height; }
  std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
  std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
  /// The rectangle less one cell on every side (empty when too small).
  Rect inner() const;
  bool operator==(const Rect&) const = default;
};

/// One cell: a grapheme cluster (empty in the second column of a wide cluster), colours (none
/// means the terminal's default) and modifiers.
struct Cell {
  std::string symbol = " ";
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline;
  std::uint16_t mods = kNone;

  void apply(const Style& s);
  bool operator==(const Cell&) const = default;
};

/// A grapheme cluster of a text with its width in columns.
struct Cluster {
  std::string_view text;
  int width = 0;
};

/// The clusters of `text` (UTF-8), with widths from the Unicode tables; a cluster holding
/// U+FE0F (emoji presentation) counts 2. Controls and invalid bytes must be cleaned first
/// (`sanitize`).
std::vector<Cluster> clusters(std::string_view text);
/// Columns `text` takes.
std::size_t text_width(std::string_view text);
/// `text` with C0 and C1 controls, DEL and invalid UTF-8 replaced by U+FFFD, so that text from
/// peers never reaches the terminal as a control.
std::string sanitize(std::string_view text);

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }
  Cell& at(std::uint16_t x, std::uint16_t y);
  const Cell& at(std::uint16_t x, std::uint16_t y) const;
  const std::vector<Cell>& cells() const { return cells_; }

  /// Resets every cell to a blank.
  void reset();
  void resize(Rect area);
  /// Applies `s` to every cell of `r` (clipped to the buffer).
  void set_style(Rect r, const Style& s);
  /// Writes `text` from (x, y) on, at most `max_width` columns, styling each written cell with
  /// `s`; returns the column after the last one written. A wide cluster that would cross the
  /// limit is not written.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                           const Style& s);
  /// The symbols of row `y`, the second columns of wide clusters left out (for tests).
  std::string row_text(std::uint16_t y) const;

 private:
  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace orvane::tui
