/*
 * Turns shape, mesh and text calls into commands on a toolkit draw list. A call is first written
 * to the journal, if there is one, as it was asked for, before clipping and before shapes with too
 * few points are turned away. It then draws under the painter's clip, which is pushed only when
 * the list does not hold it already. Long paths and big meshes are cut into pieces within the
 * toolkit's bounds, and concave polygons become triangles here. Text is measured before it is
 * journaled or drawn, since its anchor needs the size.
 */
#include "orvane/desktop/painter.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <type_traits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <GL/gl.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "body_text.hpp"
#include "journal_json.hpp"

namespace orvane::desktop {

namespace {
using nlohmann::json;

using journal_json::num;
using journal_json::pt;
using journal_json::col;
using journal_json::rect;
ImVec2 iv(Vec2 p) { return {p.x, p.y}; }

// The points as the toolkit's own type, without a copy (a scene paints thousands of short paths
// a frame): both are two floats, x then y, and the toolkit only reads them, in its own library.
static_assert(sizeof(Vec2) == sizeof(ImVec2) && alignof(Vec2) == alignof(ImVec2));
static_assert(offsetof(Vec2, x) == offsetof(ImVec2, x) && offsetof(Vec2, y) == offsetof(ImVec2, y));
static_assert(std::is_standard_layout_v<Vec2> && std::is_standard_layout_v<ImVec2>);
const ImVec2* toolkit_points(std::span<const Vec2> points) { return reinterpret_cast<const ImVec2*>(points.data()); }

// The journal's entry of one call, made out of line: a frame without a journal paints thousands
// of shapes, and the JSON code inline would weigh on every one of them.
template <class Make>
[[gnu::cold, gnu::noinline]] void journal_entry(Journal* journal, const Make& make) {
  journal->add(make());
}
json points_json(std::span<const Vec2> points) {
  json pts = json::array();
  for (Vec2 p : points) pts.push_back(pt(p));
  return pts;
}

// For colours already multiplied by their alpha: half-opaque white is stored as 0.5 in all four
// channels and adds 0.5 to black, where the usual source-alpha factor would dim it to 0.25. It
// runs when the renderer reaches it in the list, not when it is added.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

// Twice the signed area (positive for counter-clockwise in a y-up frame).
float area2(std::span<const Vec2> p) {
  float a = 0;
  // Sums over the edges from `j` to `i`, starting with the one that closes the outline from last
  // point to first. The square (0,0) (1,0) (1,1) (0,1) gives 2. For no points `j` wraps around,
  // but the loop does not run.
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += p[j].x * p[i].y - p[i].x * p[j].y;
  return a;
}
// Twice the signed area of the triangle: positive when `c` lies left of the way from `a` to `b` in
// a y-up frame, zero when the three are in line. (0,0) (1,0) (0,1) gives 1.
float cross(Vec2 a, Vec2 b, Vec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
bool inside_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
  // Holds only for corners in counter-clockwise order, which `triangulate` sees to. Points on an
  // edge count as inside.
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}
bool is_convex(std::span<const Vec2> p) {
  // Three points turn one way or none; scenes fill many triangles.
  if (p.size() <= 3) return true;
  bool pos = false, neg = false;
  for (std::size_t i = 0, j = 1, k = 2; i < p.size(); ++i, j = k, k = k + 1 == p.size() ? 0 : k + 1) {
    float c = cross(p[i], p[j], p[k]);
    if (c > 0) pos = true;
    if (c < 0) neg = true;
  }
  // Turns to both sides mean a dent. Flat corners set neither flag, so extra points along a
  // straight edge do not make an outline concave.
  return !(pos && neg);
}
}  // namespace

std::string Journal::lines() const {
  std::string out;
  for (const auto& e : entries_) out += e + "\n";
  return out;
}

Painter::Painter(ImDrawList* list, Rect clip, const Fonts* fonts, Journal* journal)
    : list_(list), clip_(clip), fonts_(fonts), journal_(journal) {}

// The new painter shares the list, fonts and journal, and its clip is cut to this one's, so
// nesting can only narrow it.
Painter Painter::with_clip(Rect r) const { return Painter(list_, clip_.intersect(r), fonts_, journal_); }

// The entry is built before the journal is looked at, so a caller with a costly one checks
// `journal_` itself first, as `mesh` does.
void Painter::log(std::string entry) const {
  if (journal_) journal_->add(std::move(entry));
}

namespace {
// Whether the draw list clips to `r` already (a painter of the whole window, or one holding its
// clip): setting it again would change nothing but cost a draw command.
bool clips_to(const ImDrawList* l, Rect r) {
  const ImVec4& c = l->_CmdHeader.ClipRect;
#if defined(__SSE2__)
  // One compare of the four edges (asked before every shape): equal as floats, so -0 is 0 and a
  // not-a-number edge never matches, as with ==.
  static_assert(sizeof(Rect) == 4 * sizeof(float) && offsetof(Rect, max) == 2 * sizeof(float));
  // The loads are the unaligned kind, as four floats promise no 16-byte alignment. Each equal edge
  // sets one bit, so 0xF means all four match.
  return _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(&c.x), _mm_loadu_ps(&r.min.x))) == 0xF;
#else
  return c.x == r.min.x && c.y == r.min.y && c.z == r.max.x && c.w == r.max.y;
#endif
}
struct ClipScope {
  ImDrawList* l;
  bool pushed;
  // `pushed` remembers the choice made here, because by the destructor the list's clip has changed
  // and asking again would give another answer. The push also intersects with the clip the list
  // has.
  ClipScope(ImDrawList* list, Rect r) : l(list), pushed(!clips_to(list, r)) {
    if (pushed) l->PushClipRect(iv(r.min), iv(r.max), true);
  }
  ~ClipScope() {
    if (pushed) l->PopClipRect();
  }
};
}  // namespace

// Holds one clip over many calls: while it lives, shapes with this same clip find it set and push
// nothing, provided it lies within the clip the list had before.
ClipHold::ClipHold(ImDrawList* list, Rect clip) : list_(list) { list_->PushClipRect(iv(clip.min), iv(clip.max), true); }
ClipHold::~ClipHold() { list_->PopClipRect(); }

void Painter::circle_filled(Vec2 c, float radius, Color32 fill) {
  if (journal_) journal_entry(journal_, [&] { return json{{"kind", "circle"}, {"center", pt(c)}, {"radius", num(radius)}, {"fill", col(fill)}}.dump(); });
  ClipScope s(list_, clip_);
  list_->AddCircleFilled(iv(c), radius, fill.packed());
}

void Painter::circle_stroke(Vec2 c, float radius, float width, Color32 color) {
  if (journal_) journal_entry(journal_, [&] { return json{{"kind", "circle"}, {"center", pt(c)}, {"radius", num(radius)}, {"stroke", col(color)}, {"width", num(width)}}
            .dump(); });
  ClipScope s(list_, clip_);
  // The 0 is the segment count, which leaves the toolkit to choose it from the radius.
  list_->AddCircle(iv(c), radius, color.packed(), 0, width);
}

void Painter::rect_filled(Rect r, float rounding, Color32 fill) {
  if (journal_) journal_entry(journal_, [&] { return json{{"kind", "rect"}, {"rect", rect(r)}, {"rounding", num(rounding)}, {"fill", col(fill)}}.dump(); });
  ClipScope s(list_, clip_);
  list_->AddRectFilled(iv(r.min), iv(r.max), fill.packed(), rounding);
}

void Painter::rect_stroke(Rect r, float rounding, float width, Color32 color) {
  if (journal_) journal_entry(journal_, [&] { return json{{"kind", "rect"}, {"rect", rect(r)}, {"rounding", num(rounding)}, {"stroke", col(color)}, {"width", num(width)}}
            .dump(); });
  ClipScope s(list_, clip_);
  list_->AddRect(iv(r.min), iv(r.max), color.packed(), rounding, 0, width);
}

void Painter::line_segment(Vec2 a, Vec2 b, float width, Color32 color) {
  if (journal_) journal_entry(journal_, [&] { return json{{"kind", "segment"}, {"points", json::array({pt(a), pt(b)})}, {"stroke", col(color)}, {"width", num(width)}}
            .dump(); });
  ClipScope s(list_, clip_);
  list_->AddLine(iv(a), iv(b), color.packed(), width);
}

void Painter::polyline(std::span<const Vec2> points, float width, Color32 color, bool closed) {
  if (journal_)
    journal_entry(journal_, [&] {
      return json{{"kind", "path"}, {"points", points_json(points)}, {"closed", closed}, {"stroke", col(color)},
                  {"width", num(width)}}
          .dump();
    });
  // Checked after the journal entry, so a path of one point is on record though it draws nothing.
  if (points.size() < 2) return;
  ClipScope s(list_, clip_);
  const std::size_t n = points.size();
  if (n <= kMaxPathPoints) {
    list_->AddPolyline(toolkit_points(points), static_cast<int>(n), color.packed(), closed ? ImDrawFlags_Closed : 0,
                       width);
    return;
  }
  // Consecutive pieces share their end point, so the line stays unbroken.
  for (std::size_t start = 0; start + 1 < n; start += kMaxPathPoints - 1) {
    const std::size_t count = std::min(kMaxPathPoints, n - start);
    list_->AddPolyline(toolkit_points(points.subspan(start, count)), static_cast<int>(count), color.packed(), 0, width);
  }
  if (closed) list_->AddLine(iv(points.back()), iv(points.front()), color.packed(), width);
}

std::vector<Vec2> thin_outline(std::span<const Vec2> points, std::size_t max_points) {
  std::vector<Vec2> out;
  if (points.empty() || max_points == 0) return out;
  // Points closer than half a pixel to the last kept one add nothing a screen shows.
  out.reserve(std::min(points.size(), max_points * 4));
  out.push_back(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Vec2 p = points[i], q = out.back();
    // Measured from the last point kept, not the one before, so small steps add up: at 0.2 apart
    // along x, the point at 0.6 is the next one kept.
    if (std::fabs(p.x - q.x) >= 0.5f || std::fabs(p.y - q.y) >= 0.5f) out.push_back(p);
  }
  if (out.size() <= max_points) return out;
  std::vector<Vec2> even(max_points);
  // Picks by whole-number division: 10 points cut to 4 keep 0, 2, 5 and 7. The first point stays,
  // the last need not, and none is taken twice because there are more points than places.
  for (std::size_t i = 0; i < max_points; ++i) even[i] = out[i * out.size() / max_points];
  return even;
}

// Cuts ears: a corner that turns left and holds no other vertex becomes a triangle and leaves the
// outline, until three are left. The result indexes the polygon as given, in threes,
// counter-clockwise whichever way the input ran. Fewer than three points give nothing.
std::vector<std::uint32_t> triangulate(std::span<const Vec2> polygon) {
  std::vector<std::uint32_t> out;
  std::size_t n = polygon.size();
  if (n < 3) return out;
  std::vector<std::uint32_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(i);
  if (area2(polygon) < 0) std::reverse(idx.begin(), idx.end());  // work counter-clockwise
  std::size_t guard = 0;
  // Each pass takes one vertex away, clipped or dropped, and that is what ends the loop. `guard`
  // counts the corners tried and bounds the work besides.
  while (idx.size() > 3 && guard < 2 * n * n) {
    bool clipped = false;
    for (std::size_t i = 0; i < idx.size(); ++i, ++guard) {
      std::uint32_t a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i], c = idx[(i + 1) % idx.size()];
      if (cross(polygon[a], polygon[b], polygon[c]) <= 0) continue;  // reflex or flat
      bool ear = true;
      for (std::uint32_t k : idx) {
        if (k == a || k == b || k == c) continue;
        // In the L of (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), corner 0 is refused because (1,1) lies
        // on its cut, so 0, 1, 2 is the first triangle. Vertices are told apart by index: another
        // one at the same place as a corner counts as inside and blocks the ear.
        if (inside_triangle(polygon[k], polygon[a], polygon[b], polygon[c])) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      out.insert(out.end(), {a, b, c});
      idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      break;
    }
    if (!clipped) {
      // Degenerate (self-touching or collinear) remainder: drop one vertex and go on.
      idx.erase(idx.begin());
    }
  }
  // The last three are written only if they have area; a flat rest adds no triangle.
  if (idx.size() == 3 && cross(polygon[idx[0]], polygon[idx[1]], polygon[idx[2]]) > 0)
    out.insert(out.end(), {idx[0], idx[1], idx[2]});
  return out;
}

void Painter::polygon_filled(std::span<const Vec2> points, Color32 fill) {
  if (journal_)
    journal_entry(journal_, [&] { return json{{"kind", "polygon"}, {"points", points_json(points)}, {"fill", col(fill)}}.dump(); });
  if (points.size() < 3) return;
  ClipScope s(list_, clip_);
  if (is_convex(points)) {
    const std::size_t n = points.size();
    if (n <= kMaxPathPoints) {
      list_->AddConvexPolyFilled(toolkit_points(points), static_cast<int>(n), fill.packed());
      return;
    }
    // A fan of convex pieces around the first point, each within the toolkit's bounds.
    std::vector<Vec2> piece;
    piece.reserve(kMaxPathPoints);
    // Each piece is the first point and a run of the outline, and neighbouring runs share a point
    // so no wedge is missed. If the limit were 10, 20 points would give the runs 1 to 9, 9 to 17
    // and 17 to 19.
    for (std::size_t start = 1; start + 1 < n; start += kMaxPathPoints - 2) {
      const std::size_t count = std::min(kMaxPathPoints - 1, n - start);
      piece.assign(1, points.front());
      piece.insert(piece.end(), points.begin() + static_cast<std::ptrdiff_t>(start),
                   points.begin() + static_cast<std::ptrdiff_t>(start + count));
      list_->AddConvexPolyFilled(toolkit_points(piece), static_cast<int>(piece.size()), fill.packed());
    }
    return;
  }
  // Declared out here because `points` is made to view it and is read until the end. Thinning
  // comes first since `triangulate` tests corners against all remaining vertices, so its cost
  // climbs steeply with their number.
  std::vector<Vec2> thinned;
  if (points.size() > kMaxConcavePoints) {
    thinned = thin_outline(points, kMaxConcavePoints);
    points = thinned;
    if (points.size() < 3) return;
  }
  std::vector<std::uint32_t> tris = triangulate(points);
  if (tris.empty()) return;
  // The atlas's white texel lets plain colour pass through the textured drawing that text uses.
  ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  list_->PrimReserve(static_cast<int>(tris.size()), static_cast<int>(points.size()));
  // Read after the reserve, which may start a new vertex offset and set the index back to 0, and
  // before the writes, which advance it. The writes below must match the reserved counts exactly.
  auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
  for (Vec2 p : points) list_->PrimWriteVtx(iv(p), uv, fill.packed());
  for (std::uint32_t i : tris) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

// Fills one part at a time, giving its vertices new numbers from 0. At a limit of 4, the triangles
// 0 1 2, 2 1 3 and 3 4 5 make a part of vertices 0 to 3 and a second of 3, 4, 5, so vertex 3 is in
// both. The 16-bit indices hold for limits up to 65536.
std::vector<MeshPart> split_mesh(std::size_t vertex_count, std::span<const std::uint32_t> indices,
                                 std::size_t max_vertices) {
  std::vector<MeshPart> parts;
  std::vector<std::int32_t> local(vertex_count, -1);
  MeshPart cur;
  auto flush = [&] {
    // Clears only the entries this part used, so a flush costs by the part's size and not the
    // whole mesh's.
    for (std::uint32_t v : cur.vertices) local[v] = -1;
    if (!cur.indices.empty()) parts.push_back(std::move(cur));
    cur = MeshPart{};
  };
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t* tri = &indices[t];
    // A triangle naming a vertex that does not exist is left out whole; one or two indices left
    // over at the end are never reached.
    if (tri[0] >= vertex_count || tri[1] >= vertex_count || tri[2] >= vertex_count) continue;
    // Counts the distinct vertices the triangle would add: 5 5 6, all new, counts 2. The room is
    // checked before any is added, so no triangle straddles two parts.
    std::size_t fresh = 0;
    for (int k = 0; k < 3; ++k)
      if (local[tri[k]] < 0 && (k == 0 || tri[k] != tri[0]) && (k < 2 || tri[2] != tri[1])) ++fresh;
    if (cur.vertices.size() + fresh > max_vertices) flush();
    for (int k = 0; k < 3; ++k) {
      if (local[tri[k]] < 0) {
        local[tri[k]] = static_cast<std::int32_t>(cur.vertices.size());
        cur.vertices.push_back(tri[k]);
      }
      cur.indices.push_back(static_cast<std::uint16_t>(local[tri[k]]));
    }
  }
  flush();
  return parts;
}

void Painter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) {
  std::vector<MeshPart> parts = split_mesh(vertices.size(), indices);
  if (journal_) {
    std::size_t kept = 0;
    for (const auto& p : parts) kept += p.indices.size() / 3;
    // `dropped` is the whole triangles given less those kept: 7 indices with one bad triangle show
    // 1 kept and 1 dropped.
    log(json{{"kind", "mesh"}, {"vertices", vertices.size()}, {"triangles", kept},
             {"dropped", indices.size() / 3 - kept}, {"parts", parts.size()}}
            .dump());
  }
  ClipScope s(list_, clip_);
  ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (const MeshPart& p : parts) {
    // Reserving part by part lets the toolkit move to a new vertex offset between parts, which
    // keeps its indices in range.
    list_->PrimReserve(static_cast<int>(p.indices.size()), static_cast<int>(p.vertices.size()));
    auto base = list_->_VtxCurrentIdx;
    for (std::uint32_t v : p.vertices) list_->PrimWriteVtx(iv(vertices[v].pos), uv, vertices[v].color.packed());
    for (std::uint16_t i : p.indices) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  }
}

namespace {
// The text as the toolkit draws it (in `buffer` when it differs) and its size. A line of
// printable ASCII, what most labels are, is shown as it is and measured here in one pass: the
// toolkit's own measure sums the same scaled advances in the same order, then takes the line
// height, so the sizes are equal bit for bit (the kit's tests compare the two).
std::string_view shown_and_size(const ImFont* font, std::string_view text, float size, std::string& buffer,
                                ImVec2& out) {
  const float scale = size / font->FontSize;
  const float* advance = font->IndexAdvanceX.Data;
  const auto known = static_cast<unsigned>(font->IndexAdvanceX.Size);
  float width = 0;
  for (const char ch : text) {
    // Through unsigned char, or bytes from 0x80 up could turn negative and pass for a control
    // character or a bad index.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) {
      // The width summed so far is thrown away and the toolkit measures the whole text. The result
      // may view `buffer`, so the caller keeps that alive until the text is drawn.
      const std::string_view shown = display_text(text, buffer);
      out = font->CalcTextSizeA(size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
      return shown;
    }
    width += (c < known ? advance[c] : font->FallbackAdvanceX) * scale;
  }
  // One line's height, for empty text too.
  out = ImVec2(width, size);
  return text;
}
}  // namespace

Painter::TextFace Painter::text_face(float size, TextStyle style) const {
  size = std::clamp(size, kMinTextSize, kMaxTextSize);
  // The font is picked for the size in framebuffer pixels while the face keeps the size in layout
  // units: at a scale of 2, size 14 asks for a 28 pixel font and is still laid out at 14.
  ImFont* font = fonts_ ? fonts_->get(style, size * ImGui::GetIO().DisplayFramebufferScale.y) : ImGui::GetFont();
  const bool body = fonts_ && std::find(std::begin(fonts_->body), std::end(fonts_->body), font) != std::end(fonts_->body);
  return {font, size, style, body};
}

Vec2 Painter::text_size(std::string_view text, float size, TextStyle style) const {
  return text_size(text_face(size, style), text);
}

Vec2 Painter::text_size(const TextFace& face, std::string_view text) const {
  std::string buffer;
  ImVec2 s;
  shown_and_size(face.font, text, face.size, buffer, s);
  return {s.x, s.y};
}

Rect Painter::text(Vec2 pos, Anchor anchor, std::string_view text, float size, Color32 color, TextStyle style) {
  return this->text(text_face(size, style), pos, anchor, text, color);
}

Rect Painter::text(const TextFace& face, Vec2 pos, Anchor anchor, std::string_view text, Color32 color) {
  std::string buffer;
  ImVec2 s;
  const std::string_view shown = shown_and_size(face.font, text, face.size, buffer, s);
  // The anchor's value is row times 3 plus column, each 0, 1 or 2 for none, half or all of the
  // size. Value 5 with text 40 by 10 at (100,50) puts the corner at (60,45): right edge on the
  // point, centred in height.
  int col_ = static_cast<int>(anchor) % 3, row = static_cast<int>(anchor) / 3;
  Vec2 min{pos.x - s.x * 0.5f * static_cast<float>(col_), pos.y - s.y * 0.5f * static_cast<float>(row)};
  Rect r{min, {min.x + s.x, min.y + s.y}};
  if (journal_)
    journal_entry(journal_, [&] {
      static const char* const kStyles[] = {"regular", "bold", "oblique", "mono"};
      // The journal keeps the text as passed in, not as shown. The style's value indexes the names
      // above, so their order must follow the enum's.
      return json{{"kind", "text"},
                  {"text", std::string(text)},
                  {"pos", pt(pos)},
                  {"rect", desktop::rect(r)},
                  {"size", num(face.size)},
                  {"color", desktop::col(color)},
                  {"style", kStyles[static_cast<int>(face.style)]}}
          .dump();
    });
  ClipScope sc(list_, clip_);
  if (face.body) detail::add_body_text(list_, face.font, face.size, iv(r.min), color.packed(), shown);
  else list_->AddText(face.font, face.size, iv(r.min), color.packed(), shown.data(), shown.data() + shown.size());
  // The whole measured box, even where the clip cut the text.
  return r;
}

// Takes effect for what is added to the list after it and lasts until the matching end, so the two
// must be paired on the same list.
void Painter::begin_premultiplied() { list_->AddCallback(premultiplied_blend, nullptr); }
// Asks the renderer to set up its whole state again, which brings back its usual blending.
void Painter::end_premultiplied() { list_->AddCallback(ImDrawCallback_ResetRenderState, nullptr); }

}  // namespace orvane::desktop
