#include "orvane/render/svg_compiler.hpp"

#include <algorithm>
#include <limits>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

#include "orvane/compiler/limits.hpp"
#include "orvane/core/serial/json_escape.hpp"
#include "text_out.hpp"

namespace orvane::render {

namespace {

using scene::Point2D;
using scene::Transform2D;

// Baseline below the anchor point for a font size: the ascent is about 0.8 of the size, the
// descent 0.2. Divisions keep round sizes giving round positions.
double baseline_shift(scene::AnchorPoint a, double size) {
  using A = scene::AnchorPoint;
  switch (a) {
    case A::TopLeft:
    case A::TopCenter:
    case A::TopRight: return size * 4.0 / 5.0;
    case A::CenterLeft:
    case A::Center:
    case A::CenterRight: return size * 7.0 / 20.0;
    default: return -size / 5.0;
  }
}

// Sizes scale with the node transforms as positions do (a dashboard shrinks its panels); the
// factor is the square root of the area scale, 1 for moves alone.
double size_scale(const Transform2D& w) { return std::sqrt(std::abs(w.a * w.d - w.b * w.c)); }

// A literal's text as it stands and as the text of a JSON string, both made at compile time, so
// that a document written into a JSON string is escaped as it is written, in one pass.
template <std::size_t N> struct Lit {
  char plain[N]{};
  char json[2 * N]{};
  std::size_t json_size = 0;
  consteval Lit(const char (&s)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      plain[i] = s[i];
      const char c = s[i];
      if (c == '"' || c == '\\') json[json_size++] = '\\', json[json_size++] = c;
      else if (c == '\n') json[json_size++] = '\\', json[json_size++] = 'n';
      else if (static_cast<unsigned char>(c) < 0x20) throw "a literal with a control byte";  // none is written
      else json[json_size++] = c;
    }
  }
  static constexpr std::size_t size = N - 1;
};

// Writes through a pointer into a buffer with room made ahead of each element (a call and a
// capacity check for every piece of text cost more than the text itself): a small buffer of its
// own, handed to the caller's string whenever an element might not fit, so that a long document
// is never held twice. The string's room is reserved ahead, never past `most` (just above the
// largest document), since the string's growth holds the old and new buffers at once: a document
// of a few marks gets the scene's estimate at once; one of many gets a first megabyte, and then
// what the marks written so far say the whole will take (the estimate, made for the scene budget,
// is about twice a chart's document), growing by doubling only where nothing better is known.
// For a JSON string's text (`Json`) every piece is
// written escaped: the literals from their escaped copies, the numbers and colours as they are
// (they hold nothing to escape), the texts escaped for markup and then for JSON.
template <bool Json> struct Writer {
  static constexpr std::size_t kChunk = 32 * 1024;  // above the most one element asks for at once
  // Room kept past a JSON text for the members an answer writes after it: the string's own
  // growth would copy the whole document for its closing bytes.
  static constexpr std::size_t kTail = Json ? 64 * 1024 : 0;
  // A document of at least this many marks starts with `kFirst` bytes of room, and its room is
  // then projected from the marks written.
  static constexpr std::size_t kProjectedMarks = 1024;
  static constexpr std::size_t kFirst = std::size_t{1} << 20;
  std::string& out;
  std::size_t start;
  std::size_t most;
  std::size_t marks = 0;    // the document's marks
  std::size_t done = 0;     // marks begun so far
  std::size_t handed = 0;   // bytes handed to `out`
  std::size_t escapes = 0;  // bytes the JSON escapes added, so far
  char* p;
  char* end;
  char chunk[kChunk];
  // A text slice escaped for markup, before its JSON escapes.
  static constexpr std::size_t kSlice = 4096;
  std::unique_ptr<char[]> markup;

  Writer(std::string& into, std::size_t expect, std::size_t most_bytes, std::size_t mark_count)
      : out(into), start(into.size()), most(most_bytes), marks(mark_count), p(chunk), end(chunk + kChunk) {
    // An SVG's quotes take a backslash each in a JSON string: about an eighth more.
    if (Json) expect = expect + expect / 8 + kTail;
    if (marks >= kProjectedMarks) expect = std::min(expect, kFirst);
    out.reserve(start + std::min(expect, most));
    detail::advise_huge_pages(out.data(), out.capacity());
  }
  // The room the whole text will take, from the bytes per mark so far and a sixteenth more;
  // 0 while too few marks are written to tell.
  std::size_t projected(std::size_t written_now) const {
    if (marks < kProjectedMarks || done < kProjectedMarks / 4) return 0;
    const double per_mark = static_cast<double>(written_now - start) / static_cast<double>(done - 1);
    return start + static_cast<std::size_t>(per_mark * static_cast<double>(marks) * 17 / 16) + kTail + kChunk;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  /// Document bytes written, before any JSON escape.
  std::size_t written() const { return handed + static_cast<std::size_t>(p - chunk) - escapes; }
  void flush() {
    const auto n = static_cast<std::size_t>(p - chunk);
    if (out.size() + n + kTail > out.capacity()) {
      // Each growth copies what is written: at least a quarter more at a time.
      std::size_t room = projected(out.size() + n);
      room = room ? std::max(room, out.capacity() + (out.capacity() - start) / 4) : start + 2 * (out.capacity() - start);
      out.reserve(std::max(out.size() + n + kTail, start + std::min(room - start, most)));
      detail::advise_huge_pages(out.data(), out.capacity());
    }
    out.append(chunk, n);
    handed += n;
    p = chunk;
  }
  void room(std::size_t n) {
    // A JSON text's escapes take at most one byte more for each of a literal's.
    if (static_cast<std::size_t>(end - p) < (Json ? 2 * n : n)) flush();
  }
  /// Ends the text: the string keeps what was written, or what it held before on failure.
  void finish(bool keep) {
    if (keep) flush();
    else out.resize(start);
  }
  // Room for `nums` numbers, two colours and the fixed text of one element.
  void room_for(std::size_t nums) { room((nums + 2) * detail::kNumMax + 2 * detail::kRgbMax + 200); }

  template <Lit S> void lit() {
    if constexpr (Json) {
      std::memcpy(p, S.json, S.json_size);
      p += S.json_size;
      escapes += S.json_size - S.size;
    } else {
      std::memcpy(p, S.plain, S.size);
      p += S.size;
    }
  }
  void ch(char c) { *p++ = c; }
  template <class F> void num(F v) { p = detail::write_num(p, v); }
  void rgb(const scene::Color& c) { p = detail::write_rgb(p, c); }
  // Escaped text in slices, so that the room asked for stays small.
  template <bool Quote> void escaped(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      // A slice ends before a continuation byte, so that no character is cut in two.
      std::size_t n = std::min(kSlice, s.size() - i);
      for (int back = 0; back < 3 && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80; ++back) --n;
      const std::string_view part = s.substr(i, n);
      i += n;
      if constexpr (Json) {
        if (!markup) markup = std::make_unique_for_overwrite<char[]>(detail::kEscapedMax * kSlice + 64);
        const std::string_view text(markup.get(), static_cast<std::size_t>(
                                                      (Quote ? detail::write_escaped_attr(markup.get(), part)
                                                             : detail::write_escaped_text(markup.get(), part)) -
                                                      markup.get()));
        // The markup's text holds no control byte but tabs and line ends: each escape takes two
        // bytes, and no input byte gives more than six; the escaper stores a word ahead.
        if (static_cast<std::size_t>(end - p) < std::min(2 * text.size(), detail::kEscapedMax * part.size()) + 64) flush();
        char* const from = p;
        p = core::serial::write_json_escaped(p, text);
        escapes += static_cast<std::size_t>(p - from) - text.size();
      } else {
        room(detail::kEscapedMax * part.size() + 64);
        p = Quote ? detail::write_escaped_attr(p, part) : detail::write_escaped_text(p, part);
      }
    }
  }

  // A translucent colour keeps its alpha as the paint's opacity.
  void alpha(const scene::Color& c, bool stroke) {
    if (!(c.a < 1.0f)) return;
    if (stroke) lit<" stroke-opacity=\"">();
    else lit<" fill-opacity=\"">();
    num(std::max(c.a, 0.0f));
    lit<"\"">();
  }
  void fill(const std::optional<scene::Color>& c) {
    if (c) {
      lit<" fill=\"">();
      rgb(*c);
      lit<"\"">();
      alpha(*c, false);
    } else {
      lit<" fill=\"none\"">();
    }
  }
  double k = 1.0;  // size scale of the element being written
  template <class F> void size(F v) {
    if (k == 1.0) num(v);
    else num(static_cast<F>(v * k));
  }
  void stroke(const scene::StrokeStyle& s) {
    lit<" stroke=\"">();
    rgb(s.color);
    lit<"\" stroke-width=\"">();
    size(s.width);
    lit<"\"">();
    alpha(s.color, true);
  }
  void stroke(const std::optional<scene::StrokeStyle>& s) {
    if (s) stroke(*s);
    else lit<" stroke=\"none\"">();
  }
  void points(const std::vector<Point2D>& pts, const Transform2D& w) {
    bool first = true;
    for (const Point2D& pt : pts) {
      room(2 * detail::kNumMax + 2);
      if (!first) ch(' ');
      first = false;
      const Point2D q = w.apply(pt);
      num(q.x);
      ch(',');
      num(q.y);
    }
  }
  void pair(Point2D pt) {
    num(pt.x);
    ch(' ');
    num(pt.y);
  }

  void operator()(const scene::prim::Point& pt, const Transform2D& w) {
    room_for(4);
    const Point2D c = w.apply(pt.x, pt.y);
    lit<"<circle cx=\"">();
    num(c.x);
    lit<"\" cy=\"">();
    num(c.y);
    lit<"\" r=\"">();
    size(pt.radius);
    lit<"\"">();
    fill(pt.fill);
    stroke(pt.stroke);
    lit<" />">();
  }
  void operator()(const scene::prim::Line& l, const Transform2D& w) {
    room_for(0);
    lit<"<polyline points=\"">();
    points(l.points, w);
    room_for(1);
    lit<"\" fill=\"none\"">();
    stroke(l.stroke);
    lit<" />">();
  }
  void operator()(const scene::prim::Rect& r, const Transform2D& w) {
    room_for(6);
    const Point2D c = w.apply(r.x, r.y);
    lit<"<rect x=\"">();
    num(c.x);
    lit<"\" y=\"">();
    num(c.y);
    lit<"\" width=\"">();
    size(r.width);
    lit<"\" height=\"">();
    size(r.height);
    lit<"\" rx=\"">();
    size(r.corner_radius);
    lit<"\"">();
    fill(r.fill);
    stroke(r.stroke);
    lit<" />">();
  }
  void operator()(const scene::prim::Text& t, const Transform2D& w) {
    room_for(3);
    const Point2D c = w.apply(t.x, t.y);
    lit<"<text x=\"">();
    num(c.x);
    lit<"\" y=\"">();
    // SVG places the baseline at y: the vertical part of the anchor moves it, so that a text
    // anchored at its top hangs below the point and one anchored at its centre is centred on it.
    num(c.y + baseline_shift(t.anchor, t.font_size * k));
    lit<"\" font-size=\"">();
    size(t.font_size);
    lit<"\" fill=\"">();
    rgb(t.color);
    lit<"\"">();
    alpha(t.color, false);
    lit<" text-anchor=\"">();
    using A = scene::AnchorPoint;
    switch (t.anchor) {
      case A::TopLeft:
      case A::CenterLeft:
      case A::BottomLeft: lit<"start">(); break;
      case A::TopCenter:
      case A::Center:
      case A::BottomCenter: lit<"middle">(); break;
      default: lit<"end">(); break;
    }
    lit<"\">">();
    escaped<false>(t.content);
    room_for(0);
    lit<"</text>">();
  }
  void operator()(const scene::prim::Polygon& pg, const Transform2D& w) {
    room_for(0);
    lit<"<polygon points=\"">();
    points(pg.points, w);
    room_for(1);
    lit<"\"">();
    fill(pg.fill);
    rule(pg.fill_rule);
    stroke(pg.stroke);
    lit<" />">();
  }
  void rule(scene::FillRule r) {
    if (r == scene::FillRule::EvenOdd) lit<" fill-rule=\"evenodd\"">();
    else lit<" fill-rule=\"nonzero\"">();
  }
  void operator()(const scene::prim::Arc& a, const Transform2D& w) {
    room_for(11);
    // The offsets are added after the centre is transformed: the transform moves and scales the
    // arc but does not turn it.
    const Point2D c = w.apply(a.cx, a.cy);
    const double r = a.radius * k;
    const double sweep = std::abs(a.end_angle - a.start_angle);
    const bool large = sweep > std::numbers::pi;
    lit<"<path d=\"M ">();
    pair({c.x + r * std::cos(a.start_angle), c.y + r * std::sin(a.start_angle)});
    if (sweep >= 2.0 * std::numbers::pi) {
      // An arc that ends where it starts draws nothing: a full circle is two half arcs.
      const double half = a.start_angle + std::numbers::pi;
      lit<" A ">();
      pair({r, r});
      lit<" 0 0 1 ">();
      pair({c.x + r * std::cos(half), c.y + r * std::sin(half)});
      lit<" A ">();
      pair({r, r});
      lit<" 0 0 1 ">();
      pair({c.x + r * std::cos(a.start_angle), c.y + r * std::sin(a.start_angle)});
    } else {
      lit<" A ">();
      pair({r, r});
      if (large) lit<" 0 1 1 ">();
      else lit<" 0 0 1 ">();
      pair({c.x + r * std::cos(a.end_angle), c.y + r * std::sin(a.end_angle)});
    }
    lit<"\"">();
    fill(a.fill);
    stroke(a.stroke);
    lit<" />">();
  }
  void operator()(const scene::prim::BezierPath& b, const Transform2D& w) {
    room_for(2);
    lit<"<path d=\"M ">();
    pair(w.apply(b.start));
    for (const scene::BezierSegment& s : b.segments) {
      room(6 * detail::kNumMax + 16);
      lit<" C ">();
      pair(w.apply(s.cp1));
      lit<", ">();
      pair(w.apply(s.cp2));
      lit<", ">();
      pair(w.apply(s.end));
    }
    room_for(1);
    lit<"\"">();
    fill(b.fill);
    rule(b.fill_rule);
    stroke(b.stroke);
    lit<" />">();
  }
  void operator()(const scene::prim::Mesh&, const Transform2D&) {}
  void operator()(const scene::prim::Texture& t, const Transform2D& w) {
    room_for(5);
    const Point2D a = w.apply(t.x, t.y);
    const Point2D b = w.apply(t.x + t.width, t.y + t.height);
    lit<"  <image x=\"">();
    p = detail::write_one_decimal(p, a.x);
    lit<"\" y=\"">();
    p = detail::write_one_decimal(p, a.y);
    lit<"\" width=\"">();
    p = detail::write_one_decimal(p, std::abs(b.x - a.x));
    lit<"\" height=\"">();
    p = detail::write_one_decimal(p, std::abs(b.y - a.y));
    lit<"\" opacity=\"">();
    num(t.opacity);
    // Texture ids come from peers: escaped so that a quote cannot open new attributes.
    lit<"\" data-texture-id=\"">();
    escaped<true>(t.texture_id);
    room_for(0);
    lit<"\" />\n">();
  }
};

template <bool Json>
std::optional<std::size_t> write_document(const scene::SceneGraph& graph, std::string& out, std::size_t max_bytes) {
  const detail::Canvas canvas = detail::canvas_of(graph);
  const double w = canvas.width, h = canvas.height;
  // Room for a mark with a few long numbers: what is left unused is never touched.
  const std::size_t most = max_bytes > std::numeric_limits<std::size_t>::max() / 2 ? max_bytes : max_bytes + 4096;
  // A line's points count as well: room grown by doubling would copy a long line's document.
  const std::size_t marks = std::min(graph.total_primitives(), scene::kMaxFlattenedEntries);
  const std::uint64_t expect =
      marks < graph.total_primitives() ? 256 + 192 * marks : 256 + compiler::estimated_output(graph, {192, 48, 6});
  // A JSON text's escapes take at most one byte more for each of the document's (its texts keep
  // no control character but tabs and line ends).
  Writer<Json> writer{out, static_cast<std::size_t>(expect),
                      Json && most < std::numeric_limits<std::size_t>::max() / 2 ? 2 * most : most, marks};
  bool over = false;
  try {
    writer.room_for(2);
    writer.template lit<"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"">();
    writer.num(canvas.x);
    writer.ch(' ');
    writer.num(canvas.y);
    writer.ch(' ');
    writer.num(w);
    writer.ch(' ');
    writer.num(h);
    writer.template lit<"\">">();
    graph.for_each_flat([&](const scene::FlatPrimitive& e) {
      if (over || (over = writer.written() > max_bytes)) return;
      ++writer.done;
      writer.k = size_scale(e.world);
      std::visit([&](const auto& prim) { writer(prim, e.world); }, e.primitive->value);
    });
    if (!over) {
      writer.room_for(0);
      writer.template lit<"</svg>">();
    }
  } catch (...) {
    writer.finish(false);
    throw;
  }
  const bool fits = !over && writer.written() <= max_bytes;
  writer.finish(fits);
  if (!fits) return std::nullopt;
  return writer.written();
}

}  // namespace

bool SvgCompiler::write(const scene::SceneGraph& graph, std::string& out) const {
  return write_document<false>(graph, out, max_bytes).has_value();
}

std::optional<std::size_t> SvgCompiler::write_json_text(const scene::SceneGraph& graph, std::string& out) const {
  return write_document<true>(graph, out, max_bytes);
}

ModalityOutput SvgCompiler::compile(const scene::SceneGraph& graph) const {
  std::string out;
  write(graph, out);
  return {ModalityOutput::Svg{SharedBytes(std::move(out))}};
}

}  // namespace orvane::render
