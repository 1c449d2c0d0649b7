/*
 * Turns a small TeX-like notation into positioned text and line primitives. The input is first
 * decoded into code points, then a recursive pass walks them with a cursor that carries position,
 * font size and colour. Scripts and roots lay out their argument with the caller's cursor, while a
 * fraction gives its two parts cursors of their own. Advances are fixed multiples of the font
 * size; no font is measured. Malformed input raises no error: bad bytes become replacement
 * characters and unknown commands a question mark.
 */
#include "orvane/compiler/equation.hpp"

#include <utility>

#include "orvane/core/serial/json.hpp"

namespace orvane::compiler {

using scene::Primitive;

namespace {

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead. For CE B1 the length is 2 and c starts as 0x0E, then 0x0E << 6 | 0x31 gives
    // 0x3B1, the letter alpha.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont >> 6) != 0x2) ok = false;
      else c = (c << 6) | (cont & 0x3F);
    }
    // Stepping over one byte only, not the claimed length, lets decoding pick up again at the next
    // valid lead byte.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    // A surrogate or a value past 0x10FFFF is replaced as a whole sequence, so it leaves one
    // replacement character.
    out.push_back(c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : c);
    i += len;
  }
  return out;
}

std::string encode(char32_t c) {
  std::string out;
  core::serial::append_utf8(out, c);
  return out;
}

// Leaves the cursor where it is, so the caller must advance c.x. The anchor makes c.x the left
// edge and c.y the middle of the glyph.
Primitive glyph(const EquationCompiler::Cursor& c, char32_t ch, bool italic, double size) {
  return Primitive::Text{c.x, c.y, encode(ch), size, c.color, scene::AnchorPoint::CenterLeft, false, italic, std::nullopt};
}

Primitive rule(const EquationCompiler::Cursor& c, double x0, double y0, double x1, double y1) {
  return Primitive::Line{{{x0, y0}, {x1, y1}},
                         scene::StrokeStyle{c.color, 1.0f, scene::LineCap::Butt, scene::LineJoin::Miter},
                         false,
                         std::nullopt};
}

struct Symbol {
  std::u32string_view name;
  char32_t glyph;
};
// Names can hold ASCII letters only, because the command scan stops at anything else. `frac` and
// `sqrt` take arguments and are matched before this table is searched.
constexpr Symbol kSymbols[] = {
    {U"alpha", U'\u03B1'},  {U"beta", U'\u03B2'},    {U"gamma", U'\u03B3'},     {U"delta", U'\u03B4'},
    {U"epsilon", U'\u03B5'}, {U"zeta", U'\u03B6'},    {U"eta", U'\u03B7'},       {U"theta", U'\u03B8'},
    {U"iota", U'\u03B9'},   {U"kappa", U'\u03BA'},   {U"lambda", U'\u03BB'},    {U"mu", U'\u03BC'},
    {U"nu", U'\u03BD'},     {U"xi", U'\u03BE'},      {U"pi", U'\u03C0'},        {U"rho", U'\u03C1'},
    {U"sigma", U'\u03C3'},  {U"tau", U'\u03C4'},     {U"upsilon", U'\u03C5'},   {U"phi", U'\u03C6'},
    {U"chi", U'\u03C7'},    {U"psi", U'\u03C8'},     {U"omega", U'\u03C9'},     {U"Gamma", U'\u0393'},
    {U"Delta", U'\u0394'},  {U"Theta", U'\u0398'},   {U"Lambda", U'\u039B'},    {U"Pi", U'\u03A0'},
    {U"Sigma", U'\u03A3'},  {U"Phi", U'\u03A6'},     {U"Psi", U'\u03A8'},       {U"Omega", U'\u03A9'},
    {U"sum", U'\u2211'},    {U"prod", U'\u220F'},    {U"int", U'\u222B'},       {U"infty", U'\u221E'},
    {U"pm", U'\u00B1'},     {U"cdot", U'\u00B7'},    {U"times", U'\u00D7'},     {U"leq", U'\u2264'},
    {U"geq", U'\u2265'},    {U"neq", U'\u2260'},     {U"approx", U'\u2248'},    {U"rightarrow", U'\u2192'},
    {U"leftarrow", U'\u2190'}, {U"partial", U'\u2202'}, {U"nabla", U'\u2207'}, {U"forall", U'\u2200'},
    {U"exists", U'\u2203'}, {U"in", U'\u2208'},
};

bool ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

}  // namespace

std::vector<Primitive> EquationCompiler::compile(std::string_view text) const {
  std::vector<Primitive> out;
  Cursor cursor{x, y, font_size, color};
  parse_expr(decode_utf8(text), cursor, out);
  return out;
}

// Takes one character, or a braced group without its outer braces, and leaves pos just past it.
// Inner braces stay for the recursive parse: "{a{b}c}d" gives "a{b}c" with pos at d. An unclosed
// group runs to the end of the text, and at the end the argument is empty.
std::u32string EquationCompiler::read_arg(const std::u32string& chars, std::size_t& pos) {
  if (pos >= chars.size()) return {};
  if (chars[pos] != U'{') return std::u32string(1, chars[pos++]);
  const std::size_t start = ++pos;
  std::size_t depth = 1;
  for (; pos < chars.size(); ++pos) {
    if (chars[pos] == U'{') ++depth;
    else if (chars[pos] == U'}' && --depth == 0) break;
  }
  std::u32string arg = chars.substr(start, pos - start);
  if (pos < chars.size()) ++pos;  // past the closing brace
  return arg;
}

void EquationCompiler::parse_expr(const std::u32string& text, Cursor& c, std::vector<Primitive>& out,
                                  std::size_t depth) const {
  // Each nested argument costs one level of recursion, so this limit bounds the stack however
  // deeply the input nests.
  if (depth >= kMaxEquationDepth) {
    // Too deep to lay out as notation: every character as it stands.
    for (const char32_t ch : text) {
      out.push_back(glyph(c, ch, true, c.font_size));
      c.x += 0.6 * c.font_size;
    }
    return;
  }
  std::size_t p = 0;
  while (p < text.size()) {
    const char32_t ch = text[p];
    const double fs = c.font_size;
    if (ch == U' ') {
      c.x += 0.25 * fs;
      ++p;
    } else if (ch == U'{' || ch == U'}') {
      ++p;
    } else if (ch == U'^' || ch == U'_') {
      ++p;
      const std::u32string arg = read_arg(text, p);
      // Only height and size are restored; c.x stays where the script ended, so what follows sits
      // to its right. With size 10 at (0, 0), "x^2" puts the 2 at (6, -4) in size 7 and leaves x
      // at 10.2.
      const double saved_y = c.y, saved_size = c.font_size;
      c.y = ch == U'^' ? c.y - 0.4 * fs : c.y + 0.3 * fs;
      c.font_size = 0.7 * fs;
      parse_expr(arg, c, out, depth + 1);
      c.y = saved_y;
      c.font_size = saved_size;
    } else if (ch == U'\\') {
      ++p;
      const std::size_t start = p;
      while (p < text.size() && ascii_letter(text[p])) ++p;
      const std::u32string_view name(text.data() + start, p - start);
      const double x0 = c.x, y0 = c.y;
      if (name == U"frac") {
        const std::u32string num = read_arg(text, p);
        const std::u32string den = read_arg(text, p);
        // Separate cursors let both parts start at the same x. The slot is 1.5 sizes wide whatever
        // the parts hold: at size 10 the bar spans 15 and the next mark starts at x0 + 17.
        Cursor top{x0 + 0.15 * fs, y0 - 0.5 * fs, 0.8 * fs, c.color};
        parse_expr(num, top, out, depth + 1);
        out.push_back(rule(c, x0, y0, x0 + 1.5 * fs, y0));
        Cursor bottom{x0 + 0.15 * fs, y0 + 0.6 * fs, 0.8 * fs, c.color};
        parse_expr(den, bottom, out, depth + 1);
        c.x = x0 + 1.5 * fs + 0.2 * fs;
      } else if (name == U"sqrt") {
        const std::u32string arg = read_arg(text, p);
        out.push_back(glyph(c, U'\u221A', false, 1.2 * fs));
        c.x = x0 + 0.8 * fs;
        parse_expr(arg, c, out, depth + 1);
        // Must follow the parse of the argument, whose advance of c.x sets the right end of the
        // bar.
        out.push_back(rule(c, x0 + 0.7 * fs, c.y - 0.5 * fs, c.x, c.y - 0.5 * fs));
        c.x += 0.2 * fs;
      } else {
        // Stays a question mark for an unknown name, and for a backslash with no letter after it,
        // whose next character is then parsed as usual.
        char32_t symbol = U'?';
        for (const Symbol& s : kSymbols) {
          if (s.name == name) symbol = s.glyph;
        }
        out.push_back(glyph(c, symbol, false, fs));
        c.x += symbol == U'?' ? 0.6 * fs : 0.5 * fs;
      }
    } else {
      out.push_back(glyph(c, ch, true, fs));
      c.x += 0.6 * fs;
      ++p;
    }
  }
}

}  // namespace orvane::compiler
