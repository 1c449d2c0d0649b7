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

// Writes through a pointer into a buffer with room made ahead of each element (a call and a
// capacity check for every piece of text cost more than the text itself): a small buffer of its
// own, handed to the caller's string whenever an element might not fit, so that a long document
// is never held twice. The string's room is reserved ahead (untouched room costs nothing) and
// grows by doubling but never past `most` (just above the largest document), since the string's
// growth holds the old and new buffers at once. For a JSON string's text each handed-over buffer
// is escaped on its way, while it is still in cache, so the document is never held unescaped.
struct Writer {
  static constexpr std::size_t kChunk = 32 * 1024;  // above the most one element asks for at once
  // Room kept past a JSON text for the members an answer writes after it: the string's own
  // growth would copy the whole document for its closing bytes.
  static constexpr std::size_t kTail = 64 * 1024;
  std::string& out;
  std::size_t start;
  std::size_t most;
  bool json;
  std::size_t handed = 0;  // document bytes handed to `out`, before any escaping
  char* p;
  char* end;
  char chunk[kChunk];
  // Room for a chunk's JSON text: six bytes for a control byte, and the word that the escaper
  // stores ahead.
  static constexpr std::size_t kEscapedChunk = 6 * kChunk + 8;
  std::unique_ptr<char[]> escaped_chunk;

  Writer(std::string& into, std::size_t expect, std::size_t most_bytes, bool json_text)
      : out(into), start(into.size()), most(most_bytes), json(json_text), p(chunk), end(chunk + kChunk) {
    // An SVG's quotes take a backslash each in a JSON string: about an eighth more.
    if (json) expect = expect + expect / 8 + kTail;
    out.reserve(start + std::min(expect, most));
    detail::advise_huge_pages(out.data(), out.capacity());
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  std::size_t written() const { return handed + static_cast<std::size_t>(p - chunk); }
  void flush() {
    const auto n = static_cast<std::size_t>(p - chunk);
    std::string_view text(chunk, n);
    if (json) {
      // Escaped in one pass into room that stays in cache, then appended: counting the escapes
      // first and widening the string (which zeroes its new bytes) would each take a pass more.
      if (!escaped_chunk) escaped_chunk = std::make_unique_for_overwrite<char[]>(kEscapedChunk);
      text = {escaped_chunk.get(), static_cast<std::size_t>(core::serial::write_json_escaped(escaped_chunk.get(), text) -
                                                            escaped_chunk.get())};
    }
    const std::size_t tail = json ? kTail : 0;
    if (out.size() + text.size() + tail > out.capacity()) {
      out.reserve(std::max(out.size() + text.size() + tail, start + std::min(2 * (out.capacity() - start), most)));
      detail::advise_huge_pages(out.data(), out.capacity());
    }
    out.append(text);
    handed += n;
    p = chunk;
  }
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) flush();
  }
  /// Ends the text: the string keeps what was written, or what it held before on failure.
  void finish(bool keep) {
    if (keep) flush();
    else out.resize(start);
  }
  // Room for `nums` numbers, two colours and the fixed text of one element.
  void room_for(std::size_t nums) { room((nums + 2) * detail::kNumMax + 2 * detail::kRgbMax + 200); }

  template <std::size_t N> void lit(const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    p += N - 1;
  }
  void ch(char c) { *p++ = c; }
  template <class F> void num(F v) { p = detail::write_num(p, v); }
  void rgb(const scene::Color& c) { p = detail::write_rgb(p, c); }
  // Escaped text in slices, so that the room asked for stays small.
  template <bool Quote> void escaped(std::string_view s) {
    constexpr std::size_t kSlice = 4096;
    for (std::size_t i = 0; i < s.size();) {
      // A slice ends before a continuation byte, so that no character is cut in two.
      std::size_t n = std::min(kSlice, s.size() - i);
      for (int back = 0; back < 3 && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80; ++back) --n;
      const std::string_view part = s.substr(i, n);
      i += n;
      room(detail::kEscapedMax * part.size() + 64);
      p = Quote ? detail::write_escaped_attr(p, part) : detail::write_escaped_text(p, part);
    }
  }

  // A translucent colour keeps its alpha as the paint's opacity.
  void alpha(const scene::Color& c, bool stroke) {
    if (!(c.a < 1.0f)) return;
    if (stroke) lit(" stroke-opacity=\"");
    else lit(" fill-opacity=\"");
    num(std::max(c.a, 0.0f));
    ch('"');
  }
  void fill(const std::optional<scene::Color>& c) {
    if (c) {
      lit(" fill=\"");
      rgb(*c);
      ch('"');
      alpha(*c, false);
    } else {
      lit(" fill=\"none\"");
    }
  }
  double k = 1.0;  // size scale of the element being written
  template <class F> void size(F v) {
    if (k == 1.0) num(v);
    else num(static_cast<F>(v * k));
  }
  void stroke(const scene::StrokeStyle& s) {
    lit(" stroke=\"");
    rgb(s.color);
    lit("\" stroke-width=\"");
    size(s.width);
    ch('"');
    alpha(s.color, true);
  }
  void stroke(const std::optional<scene::StrokeStyle>& s) {
    if (s) stroke(*s);
    else lit(" stroke=\"none\"");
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
    lit("<circle cx=\"");
    num(c.x);
    lit("\" cy=\"");
    num(c.y);
    lit("\" r=\"");
    size(pt.radius);
    ch('"');
    fill(pt.fill);
    stroke(pt.stroke);
    lit(" />");
  }
  void operator()(const scene::prim::Line& l, const Transform2D& w) {
    room_for(0);
    lit("<polyline points=\"");
    points(l.points, w);
    room_for(1);
    lit("\" fill=\"none\"");
    stroke(l.stroke);
    lit(" />");
  }
  void operator()(const scene::prim::Rect& r, const Transform2D& w) {
    room_for(6);
    const Point2D c = w.apply(r.x, r.y);
    lit("<rect x=\"");
    num(c.x);
    lit("\" y=\"");
    num(c.y);
    lit("\" width=\"");
    size(r.width);
    lit("\" height=\"");
    size(r.height);
    lit("\" rx=\"");
    size(r.corner_radius);
    ch('"');
    fill(r.fill);
    stroke(r.stroke);
    lit(" />");
  }
  void operator()(const scene::prim::Text& t, const Transform2D& w) {
    room_for(3);
    const Point2D c = w.apply(t.x, t.y);
    lit("<text x=\"");
    num(c.x);
    lit("\" y=\"");
    // SVG places the baseline at y: the vertical part of the anchor moves it, so that a text
    // anchored at its top hangs below the point and one anchored at its centre is centred on it.
    num(c.y + baseline_shift(t.anchor, t.font_size * k));
    lit("\" font-size=\"");
    size(t.font_size);
    lit("\" fill=\"");
    rgb(t.color);
    ch('"');
    alpha(t.color, false);
    lit(" text-anchor=\"");
    using A = scene::AnchorPoint;
    switch (t.anchor) {
      case A::TopLeft:
      case A::CenterLeft:
      case A::BottomLeft: lit("start"); break;
      case A::TopCenter:
      case A::Center:
      case A::BottomCenter: lit("middle"); break;
      default: lit("end"); break;
    }
    lit("\">");
    escaped<false>(t.content);
    room_for(0);
    lit("</text>");
  }
  void operator()(const scene::prim::Polygon& pg, const Transform2D& w) {
    room_for(0);
    lit("<polygon points=\"");
    points(pg.points, w);
    room_for(1);
    ch('"');
    fill(pg.fill);
    rule(pg.fill_rule);
    stroke(pg.stroke);
    lit(" />");
  }
  void rule(scene::FillRule r) {
    if (r == scene::FillRule::EvenOdd) lit(" fill-rule=\"evenodd\"");
    else lit(" fill-rule=\"nonzero\"");
  }
  void operator()(const scene::prim::Arc& a, const Transform2D& w) {
    room_for(11);
    // The offsets are added after the centre is transformed: the transform moves and scales the
    // arc but does not turn it.
    const Point2D c = w.apply(a.cx, a.cy);
    const double r = a.radius * k;
    const double sweep = std::abs(a.end_angle - a.start_angle);
    const bool large = sweep > std::numbers::pi;
    lit("<path d=\"M ");
    pair({c.x + r * std::cos(a.start_angle), c.y + r * std::sin(a.start_angle)});
    if (sweep >= 2.0 * std::numbers::pi) {
      // An arc that ends where it starts draws nothing: a full circle is two half arcs.
      const double half = a.start_angle + std::numbers::pi;
      lit(" A ");
      pair({r, r});
      lit(" 0 0 1 ");
      pair({c.x + r * std::cos(half), c.y + r * std::sin(half)});
      lit(" A ");
      pair({r, r});
      lit(" 0 0 1 ");
      pair({c.x + r * std::cos(a.start_angle), c.y + r * std::sin(a.start_angle)});
    } else {
      lit(" A ");
      pair({r, r});
      if (large) lit(" 0 1 1 ");
      else lit(" 0 0 1 ");
      pair({c.x + r * std::cos(a.end_angle), c.y + r * std::sin(a.end_angle)});
    }
    ch('"');
    fill(a.fill);
    stroke(a.stroke);
    lit(" />");
  }
  void operator()(const scene::prim::BezierPath& b, const Transform2D& w) {
    room_for(2);
    lit("<path d=\"M ");
    pair(w.apply(b.start));
    for (const scene::BezierSegment& s : b.segments) {
      room(6 * detail::kNumMax + 16);
      lit(" C ");
      pair(w.apply(s.cp1));
      lit(", ");
      pair(w.apply(s.cp2));
      lit(", ");
      pair(w.apply(s.end));
    }
    room_for(1);
    ch('"');
    fill(b.fill);
    rule(b.fill_rule);
    stroke(b.stroke);
    lit(" />");
  }
  void operator()(const scene::prim::Mesh&, const Transform2D&) {}
  void operator()(const scene::prim::Texture& t, const Transform2D& w) {
    room_for(5);
    const Point2D a = w.apply(t.x, t.y);
    const Point2D b = w.apply(t.x + t.width, t.y + t.height);
    lit("  <image x=\"");
    p = detail::write_one_decimal(p, a.x);
    lit("\" y=\"");
    p = detail::write_one_decimal(p, a.y);
    lit("\" width=\"");
    p = detail::write_one_decimal(p, std::abs(b.x - a.x));
    lit("\" height=\"");
    p = detail::write_one_decimal(p, std::abs(b.y - a.y));
    lit("\" opacity=\"");
    num(t.opacity);
    // Texture ids come from peers: escaped so that a quote cannot open new attributes.
    lit("\" data-texture-id=\"");
    escaped<true>(t.texture_id);
    room_for(0);
    lit("\" />\n");
  }
};

std::optional<std::size_t> write_document(const scene::SceneGraph& graph, std::string& out, std::size_t max_bytes,
                                          bool json) {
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
  Writer writer{out, static_cast<std::size_t>(expect), json && most < std::numeric_limits<std::size_t>::max() / 2 ? 2 * most : most,
                json};
  bool over = false;
  try {
    writer.room_for(2);
    writer.lit("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"");
    writer.num(canvas.x);
    writer.ch(' ');
    writer.num(canvas.y);
    writer.ch(' ');
    writer.num(w);
    writer.ch(' ');
    writer.num(h);
    writer.lit("\">");
    graph.for_each_flat([&](const scene::FlatPrimitive& e) {
      if (over || (over = writer.written() > max_bytes)) return;
      writer.k = size_scale(e.world);
      std::visit([&](const auto& prim) { writer(prim, e.world); }, e.primitive->value);
    });
    if (!over) {
      writer.room_for(0);
      writer.lit("</svg>");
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
  return write_document(graph, out, max_bytes, false).has_value();
}

std::optional<std::size_t> SvgCompiler::write_json_text(const scene::SceneGraph& graph, std::string& out) const {
  return write_document(graph, out, max_bytes, true);
}

ModalityOutput SvgCompiler::compile(const scene::SceneGraph& graph) const {
  std::string out;
  write(graph, out);
  return {ModalityOutput::Svg{SharedBytes(std::move(out))}};
}

}  // namespace orvane::render
