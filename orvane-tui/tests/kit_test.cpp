// The terminal kit: widths, the cell buffer, layouts, widgets, the frame writer (checked
// against a terminal emulator library) and the key decoder.
#include <gtest/gtest.h>

#include <vterm.h>

#include <random>

#include "orvane/tui/keys.hpp"
#include "orvane/tui/layout.hpp"
#include "orvane/tui/terminal.hpp"
#include "orvane/tui/widgets.hpp"
#include "orvane/tui/writer.hpp"

namespace orvane::tui {
namespace {

// Width counts terminal columns and clusters count user-visible characters, so the two differ. "🌸
// Orvane" is 2 + 1 + 6 = 9 columns in 8 clusters, and "e" with a combining accent is one cluster
// of one column.
TEST(TextWidth, ClustersAndEmojiPresentation) {
  const struct {
    const char* text;
    std::size_t width;
    std::size_t clusters;
  } cases[] = {
      {"abc", 3, 3}, {"⚠️", 2, 1}, {"ℹ️", 2, 1}, {"✅", 2, 1}, {"e\xCC\x81x", 2, 2}, {"🌸 Orvane", 9, 8}, {"界", 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_width(c.text), c.width) << c.text;
    EXPECT_EQ(clusters(c.text).size(), c.clusters) << c.text;
  }
}

// Each control character or invalid byte becomes one U+FFFD. Only the ESC of an escape sequence is
// replaced, so "[2J" stays as harmless text. The two bytes C2 9B are a single control character,
// which is why four input bytes give three replacements.
TEST(TextWidth, SanitizeReplacesControlsAndInvalidBytes) {
  EXPECT_EQ(sanitize("plain ✅"), "plain ✅");
  EXPECT_EQ(sanitize("a\x1b[2Jb"), "a\xEF\xBF\xBD[2Jb");
  EXPECT_EQ(sanitize("\x7f\xc2\x9b\xff"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  Buffer b(Rect{0, 0, 10, 1});
  // set_string cleans its text too: BEL and newline each fill one cell instead of acting, so four
  // columns are used and six stay blank.
  b.set_string(0, 0, "x\x07\ny", 10, {});
  EXPECT_EQ(b.row_text(0), "x\xEF\xBF\xBD\xEF\xBF\xBDy      ");
}

TEST(Buffer, StylesPatchOnlyWhatTheySet) {
  Buffer b(Rect{0, 0, 4, 1});
  b.set_string(0, 0, "ab", 4, fg_bold(Color::Red).with_bg(Color::Blue));
  Style green = fg(Color::Green);
  // Bold has to be named in sub to be removed. The background is left unset and so keeps its blue,
  // and cell 1 lies outside the styled rectangle and keeps its bold.
  green.sub = kBold;
  b.set_style(Rect{0, 0, 1, 1}, green);
  EXPECT_EQ(b.at(0, 0).fg, Color::Green);
  EXPECT_EQ(b.at(0, 0).bg, Color::Blue);
  EXPECT_EQ(b.at(0, 0).mods, kNone);
  EXPECT_EQ(b.at(1, 0).mods, kBold);
}

TEST(Buffer, WideClusterIsNotSplitAtTheEdge) {
  Buffer b(Rect{0, 0, 3, 1});
  // The first emoji takes columns 1 and 2, and the second finds no room. The right half of a wide
  // cluster is stored as an empty symbol, which expect_screen relies on to skip it.
  EXPECT_EQ(b.set_string(0, 0, "a✅✅", 3, {}), 3);
  EXPECT_EQ(b.at(1, 0).symbol, "✅");
  EXPECT_EQ(b.at(2, 0).symbol, "");
  Buffer c(Rect{0, 0, 3, 1});
  // Only column 2 is left and the emoji needs two, so nothing of it is drawn: the result stops at
  // 2 and the last cell stays a space.
  EXPECT_EQ(c.set_string(0, 0, "ab✅", 3, {}), 2);
  EXPECT_EQ(c.row_text(0), "ab ");
}

TEST(Layout, SolverCases) {
  // The odd width of 81 shows the rounding: 50% is 40.5 and becomes 40, with the last part taking
  // the other 41. Likewise 70% is 56.7 and becomes 56, leaving 25. A length of 90 is cut to the 81
  // available.
  const Rect r{0, 0, 81, 24};
  const struct {
    std::vector<Constraint> cs;
    Direction dir;
    std::vector<std::uint16_t> sizes;
  } cases[] = {
      {{Constraint::length(3), Constraint::min(0), Constraint::length(3)}, Direction::Vertical, {3, 18, 3}},
      {{Constraint::percentage(50), Constraint::percentage(50)}, Direction::Horizontal, {40, 41}},
      {{Constraint::percentage(70), Constraint::percentage(30)}, Direction::Horizontal, {56, 25}},
      {{Constraint::length(20), Constraint::min(0)}, Direction::Horizontal, {20, 61}},
      {{Constraint::length(90), Constraint::min(0)}, Direction::Horizontal, {81, 0}},
      {{Constraint::min(0), Constraint::length(5)}, Direction::Vertical, {19, 5}},
  };
  for (const auto& c : cases) {
    const auto rects = split(r, c.dir, c.cs);
    ASSERT_EQ(rects.size(), c.sizes.size());
    std::uint16_t pos = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const auto size = c.dir == Direction::Vertical ? rects[i].height : rects[i].width;
      const auto start = c.dir == Direction::Vertical ? rects[i].y : rects[i].x;
      EXPECT_EQ(size, c.sizes[i]) << i;
      // Each part must start where the one before it ended, so the parts leave no gap and never
      // overlap.
      EXPECT_EQ(start, pos);
      pos = static_cast<std::uint16_t>(pos + size);
    }
  }
  const StandardLayout l(Rect{0, 0, 80, 24});
  EXPECT_EQ(l.header, (Rect{0, 0, 80, 3}));
  EXPECT_EQ(l.body, (Rect{0, 3, 80, 18}));
  EXPECT_EQ(l.footer, (Rect{0, 21, 80, 3}));
  const SplitLayout s(Rect{0, 0, 10, 100}, 30);
  EXPECT_EQ(s.top.height, 30);
  EXPECT_EQ(s.bottom.height, 70);
  // Header and footer want three rows each but only four exist. The test fixes the sum alone, not
  // how the rows are shared out.
  const StandardLayout tiny(Rect{0, 0, 80, 4});
  EXPECT_EQ(tiny.body.height + tiny.header.height + tiny.footer.height, 4);
}

TEST(Widgets, PanelBordersTitleAndCutLines) {
  Buffer b(Rect{0, 0, 12, 4});
  // The borders leave 10 columns and 2 rows inside. The first line is cut to 9 columns plus the
  // ellipsis, "a very lo", and then goes back to the end of "very"; the third line has no row and
  // is dropped.
  render_panel(b, b.area(), Block{"Title", fg(Color::Cyan)},
               {Line("a very long line"), Line("two"), Line("three")});
  EXPECT_EQ(b.row_text(0), "┌Title─────┐");
  EXPECT_EQ(b.row_text(1), "│a very…   │");
  EXPECT_EQ(b.row_text(2), "│two       │");
  EXPECT_EQ(b.row_text(3), "└──────────┘");
  EXPECT_EQ(b.at(0, 0).fg, Color::Cyan);
  EXPECT_EQ(b.at(1, 0).fg, std::nullopt);  // the title carries no style
  EXPECT_EQ(b.at(1, 1).fg, std::nullopt);
}

TEST(Widgets, TextTooWideEndsWithAnEllipsisAfterAWholeWord) {
  const struct {
    const char* text;
    bool wrap;
    std::uint16_t width, height;
    std::vector<std::string> rows;
  } cases[] = {
      {"fits exactly", false, 12, 1, {"fits exactly"}},
      {"Graphs will appear here", false, 15, 1, {"Graphs will…   "}},
      {"⚠️  Standalone Mode", false, 16, 1, {"⚠️  Standalone… "}},
      // A word longer than half the room is cut inside it rather than leave the row empty.
      {"a supercalifragilistic", false, 12, 1, {"a supercali…"}},
      {"Pellumb is the live deployment system.", true, 16, 3, {"Pellumb is the  ", "live deployment ", "system.         "}},
      {"Pellumb is the live deployment system.", true, 16, 2, {"Pellumb is the  ", "live deployment…"}},
      {"Pellumb is the live deployment system.", true, 40, 2, {"Pellumb is the live deployment system.  ", std::string(40, ' ')}},
      {"abcdefghij klm", true, 4, 4, {"abcd", "efgh", "ij  ", "klm "}},
  };
  // One column is kept for the ellipsis before looking for a word end. At width 15, "Graphs will
  // ap" is 14 columns and falls back to "Graphs will". With wrapping, the ellipsis appears only
  // when the rows run out, and a word wider than the row is split, as "abcdefghij" is at width 4.
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, c.width, c.height});
    Line line(c.text, fg(Color::Cyan));
    line.wrap = c.wrap;
    render_paragraph(b, b.area(), {line});
    for (std::uint16_t y = 0; y < c.height; ++y) EXPECT_EQ(b.row_text(y), c.rows[y]) << c.text << " row " << y;
  }
  // The ellipsis takes the style of the text it ends, across spans.
  Buffer b(Rect{0, 0, 12, 1});
  render_line(b, 0, 0, 12, Line(std::vector<Span>{Span("Type: "), Span("gpu compute", fg(Color::Magenta))}));
  EXPECT_EQ(b.row_text(0), "Type: gpu…  ");
  // "Type: " fills columns 0 to 5 and "gpu" 6 to 8, so column 9 holds the ellipsis.
  EXPECT_EQ(b.at(9, 0).fg, Color::Magenta);
}

TEST(Widgets, ListItemStyleFillsTheRow) {
  Buffer b(Rect{0, 0, 8, 1});
  Line item("ab");
  // The style sits on the line rather than on a span, so it must also reach the six columns after
  // the text.
  item.style = Style{}.with_bg(Color::DarkGray);
  render_list(b, b.area(), {item});
  for (std::uint16_t x = 0; x < 8; ++x) EXPECT_EQ(b.at(x, 0).bg, Color::DarkGray) << x;
}

// ---- writer against libvterm ----

class Emulator {
 public:
  // vterm_new takes rows before columns, the reverse of this constructor. The screen belongs to
  // the terminal, so the destructor frees only vt_.
  Emulator(int cols, int rows) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  void feed(const std::string& s) { vterm_input_write(vt_, s.data(), s.size()); }
  VTermScreenCell cell(int x, int y) {
    VTermScreenCell c;
    // VTermPos holds the row first, hence y before x.
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
    return c;
  }
  // Turns the cell's code points back into UTF-8 so they compare with a buffer symbol. A cell may
  // hold several, such as a base and its combining mark, and a zero ends the list. For example
  // U+2705 takes the three-byte branch and gives E2 9C 85.
  std::string text(int x, int y) {
    const VTermScreenCell c = cell(x, y);
    std::string out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) {
      char buf[4];
      const char32_t cp = c.chars[i];
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 2);
      } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 3);
      } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 4);
      }
    }
    // A cell never written has no characters, while the buffer stores a space there; both must
    // compare equal.
    return out.empty() ? " " : out;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

std::optional<Color> color_of(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::nullopt;
  // The palette index is taken as the Color value directly, so the enumerators' numbers must match
  // the indexes the writer sends.
  if (VTERM_COLOR_IS_INDEXED(&c)) return static_cast<Color>(c.indexed.idx);
  return Color::Black;  // not expected: the writer uses indexed colours only
}

// Compares each cell of the emulator with the buffer. A failed ASSERT leaves only this function,
// so the calling test still goes on to its next frame.
void expect_screen(Emulator& emu, const Buffer& b, int frame) {
  for (std::uint16_t y = 0; y < b.area().height; ++y) {
    for (std::uint16_t x = 0; x < b.area().width; ++x) {
      const Cell& c = b.at(x, y);
      // The right half of a wide cluster has no text of its own; the cell to its left has already
      // been compared.
      if (c.symbol.empty()) continue;
      const VTermScreenCell v = emu.cell(x, y);
      ASSERT_EQ(emu.text(x, y), c.symbol) << "frame " << frame << " at " << x << "," << y;
      ASSERT_EQ(v.attrs.bold != 0, (c.mods & kBold) != 0) << "frame " << frame << " at " << x << "," << y;
      ASSERT_EQ(color_of(v.fg, true), c.fg) << "frame " << frame << " at " << x << "," << y;
      ASSERT_EQ(color_of(v.bg, false), c.bg) << "frame " << frame << " at " << x << "," << y;
    }
  }
}

TEST(Writer, RandomFrameSequencesLeaveTheLastFrame) {
  // The fixed seed makes each failure repeatable.
  std::mt19937 rng(1234);
  const char* symbols[] = {"a", "b", "─", "✅", "界", "⚠️", " ", "é"};
  for (int run = 0; run < 20; ++run) {
    const std::uint16_t w = static_cast<std::uint16_t>(5 + rng() % 30), h = static_cast<std::uint16_t>(2 + rng() % 8);
    // Emulator and writer live for a whole run, because each diff builds on the screen and the
    // style state that earlier frames left behind.
    Emulator emu(w, h);
    Writer writer;
    Buffer prev(Rect{0, 0, w, h});
    bool first = true;
    for (int frame = 0; frame < 8; ++frame) {
      // Starting from the previous frame leaves most cells alike when edits are few, so the diff
      // has to skip cells and move the cursor.
      Buffer next = prev;
      const int edits = static_cast<int>(rng() % 40);
      for (int i = 0; i < edits; ++i) {
        const auto x = static_cast<std::uint16_t>(rng() % w), y = static_cast<std::uint16_t>(rng() % h);
        Style s;
        if (rng() % 2) s.fg = static_cast<Color>(rng() % 16);
        if (rng() % 3 == 0) s.bg = static_cast<Color>(rng() % 16);
        if (rng() % 3 == 0) {
          s.add = kBold;
        } else {
          s.sub = kBold;
        }
        // Random positions also overwrite one half of a wide cluster, the case where a diff could
        // easily leave a stray half on screen.
        next.set_string(x, y, symbols[rng() % 8], w - x, s);
      }
      std::string out = writer.diff(prev, next, first);
      first = false;
      emu.feed(out);
      expect_screen(emu, next, frame);
      if (frame > 0) {
        EXPECT_TRUE(writer.diff(next, next, false).empty());
      }
      prev = std::move(next);
    }
  }
}

TEST(Writer, UnchangedFrameWritesNothing) {
  Buffer a(Rect{0, 0, 10, 2});
  a.set_string(0, 0, "hello", 10, fg(Color::Cyan));
  Writer w;
  // The last argument asks for a full draw, so even two equal frames give output; without it they
  // give none.
  EXPECT_FALSE(w.diff(a, a, true).empty());
  EXPECT_TRUE(w.diff(a, a, false).empty());
  Buffer b = a;
  b.set_string(1, 1, "x", 1, {});
  // Cell (1, 1) is addressed as 2;2 because terminal positions count from one. The style is reset
  // before the move, and only the changed cell is written.
  EXPECT_EQ(w.diff(a, b, false), "\x1b[0m\x1b[2;2Hx");
}

// ---- keys ----

std::vector<std::string> decode(std::string_view bytes) {
  KeyDecoder d;
  auto keys = d.feed(bytes);
  // A lone ESC could still begin a sequence, so feed holds it back; flush ends the wait and yields
  // it as Esc.
  for (auto& k : d.flush()) keys.push_back(k);
  std::vector<std::string> out;
  for (auto& k : keys) out.push_back(describe(k));
  return out;
}

TEST(KeyDecoder, Sequences) {
  using V = std::vector<std::string>;
  // The modifier parameter is one plus a bit mask with Shift 1, Alt 2 and Ctrl 4: 5 means Ctrl,
  // and 6 means Ctrl+Shift. Pastes, mouse and focus reports and unknown sequences must be consumed
  // whole, or their bytes would show up as typed keys.
  const struct {
    const char* bytes;
    V keys;
  } cases[] = {
      {"\x1b[A", {"Up"}},
      {"\x1bOA", {"Up"}},
      {"\x1b[1;5A", {"Ctrl+Up"}},
      {"\x1b[1;2B", {"Shift+Down"}},
      {"\x1b[1~", {"Home"}},
      {"\x1b[4~", {"End"}},
      {"\x1b[H", {"Home"}},
      {"\x1b[F", {"End"}},
      {"\x1bq", {"Alt+q"}},
      {"\x1b", {"Esc"}},
      {"\x1b\x1b[B", {"Esc", "Down"}},
      {"\x03", {"Ctrl+c"}},
      {"\x1b[99;6u", {"Ctrl+Shift+c"}},
      {"Qq", {"Q", "q"}},
      {"\r\t\x7f", {"Enter", "Tab", "Backspace"}},
      {"\x1b[15~\x1bOP", {"F5", "F1"}},
      {"\x1b[200~q\x1b[A\x1b[201~r", {"r"}},
      {"\x1b[<0;10;5M\x1b[I\x1b[Ok", {"k"}},
      {"\x1b[Mabcj", {"j"}},
      {"\x1b[12;3xz", {"z"}},
      {"\xe2\x9c\x85", {"U+2705"}},
      {"\xff\xe2x", {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << describe(KeyEvent{}) << c.bytes;
}

TEST(KeyDecoder, SplitInputWaitsForTheRest) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[1;").empty());
  EXPECT_TRUE(d.pending());
  auto keys = d.feed("5A");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(describe(keys[0]), "Ctrl+Up");
  // A paste split anywhere yields nothing, and what follows it is a key again.
  EXPECT_TRUE(d.feed("\x1b[200~qq\x1b[20").empty());
  EXPECT_TRUE(d.feed("1~").empty());
  EXPECT_EQ(describe(d.feed("q").at(0)), "q");
}

// Bytes fed at once and a byte at a time give the same keys, also around an overlong sequence.
TEST(KeyDecoder, PiecesDecodeAsTheWhole) {
  // The '#' bytes are legal inside a control sequence, so it stays open past any sensible length.
  // It must still be dropped up to its final byte, however the input is cut.
  const std::string overlong = "\x1b[124" + std::string(110, '#');
  for (const std::string& bytes : {overlong + "5890~7q", overlong + "~q", overlong + "5\x01q", "\x1b[12" + std::string(60, ';') + "5~q",
                                   std::string("\x1b[200~ab\x1b[201~q\xe2\x9c\x85")}) {
    KeyDecoder pieces;
    std::vector<std::string> one_by_one;
    for (const char c : bytes)
      for (auto& k : pieces.feed(std::string_view(&c, 1))) one_by_one.push_back(describe(k));
    // Flushed once at the end, as decode does; flushing after each byte would break sequences
    // apart.
    for (auto& k : pieces.flush()) one_by_one.push_back(describe(k));
    EXPECT_EQ(one_by_one, decode(bytes)) << bytes.size();
  }
  // The loop only shows that both ways agree. This fixes the result itself: everything through '~'
  // is swallowed, and 7 and q remain.
  EXPECT_EQ(decode(overlong + "5890~7q"), (std::vector<std::string>{"7", "q"}));
}

}  // namespace
}  // namespace orvane::tui
