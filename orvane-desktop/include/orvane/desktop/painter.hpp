#pragma once
// Drawing into a clipped area of the window, with an optional journal of every call (one JSON
// object per shape) that headless frames hand to tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/text.hpp"

struct ImDrawList;
struct ImFont;

namespace orvane::desktop {

/// The shapes painted in one frame, each a compact JSON object with its "kind", geometry,
/// colours as [r,g,b,a], widths, text and size.
class Journal {
 public:
  void add(std::string entry) { entries_.push_back(std::move(entry)); }
  const std::vector<std::string>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  /// One entry per line.
  std::string lines() const;

 private:
  std::vector<std::string> entries_;
};

enum class Anchor : std::uint8_t {
  LeftTop, CenterTop, RightTop, LeftCenter, Center, RightCenter, LeftBottom, CenterBottom, RightBottom
};

struct MeshVertex {
  Vec2 pos;
  Color32 color;
};

/// Meshes larger than this many vertices are drawn in parts (the toolkit's indices are 16-bit).
constexpr std::size_t kMaxVerticesPerDraw = 65535;

/// Paths are handed to the toolkit in pieces of at most this many points: it keeps a path's
/// normals on the stack and indexes its vertices in 16 bits, so one long path ends the process.
constexpr std::size_t kMaxPathPoints = 2048;

/// A concave fill is triangulated from at most this many points (ear clipping grows with the
/// square of the count); a longer outline is thinned to its pixels, then evenly, first.
constexpr std::size_t kMaxConcavePoints = 1024;

/// The smallest and largest text sizes drawn, in points.
constexpr float kMinTextSize = 8.0f, kMaxTextSize = 32.0f;

/// A painter's clip set on the draw list for as long as it lives (see `Painter::hold_clip`).
class ClipHold {
 public:
  ClipHold(ImDrawList* list, Rect clip);
  ~ClipHold();
  ClipHold(const ClipHold&) = delete;
  ClipHold& operator=(const ClipHold&) = delete;

 private:
  ImDrawList* list_;
};

class Painter {
 public:
  Painter(ImDrawList* list, Rect clip, const Fonts* fonts, Journal* journal = nullptr);

  Rect clip_rect() const { return clip_; }
  /// A painter for the part of this one's area inside `r`.
  Painter with_clip(Rect r) const;
  ImDrawList* draw_list() const { return list_; }
  Journal* journal() const { return journal_; }

  void circle_filled(Vec2 c, float radius, Color32 fill);
  void circle_stroke(Vec2 c, float radius, float width, Color32 color);
  void rect_filled(Rect r, float rounding, Color32 fill);
  void rect_stroke(Rect r, float rounding, float width, Color32 color);
  void line_segment(Vec2 a, Vec2 b, float width, Color32 color);
  void polyline(std::span<const Vec2> points, float width, Color32 color, bool closed = false);
  /// Any simple polygon; concave ones are split into triangles by ear clipping.
  void polygon_filled(std::span<const Vec2> points, Color32 fill);
  /// Triangles over 32-bit indices; a triangle naming a missing vertex is dropped.
  void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices);
  /// Text of `size` points (clamped to 8..32) placed by its anchor at `pos`; returns its rectangle.
  Rect text(Vec2 pos, Anchor anchor, std::string_view text, float size, Color32 color,
            TextStyle style = TextStyle::Regular);
  /// The size the text would take.
  Vec2 text_size(std::string_view text, float size, TextStyle style = TextStyle::Regular) const;

  /// The face texts of one size and style are drawn from, looked up once for many of them (a
  /// scene's labels): valid for the frame it was made in.
  struct TextFace {
    ImFont* font = nullptr;
    float size = 0;  // clamped
    TextStyle style = TextStyle::Regular;
    bool body = false;  // the body face, whose glyphs are set on whole pixels
  };
  TextFace text_face(float size, TextStyle style = TextStyle::Regular) const;
  /// `text` and `text_size` in a face from `text_face`: the same drawing and sizes.
  Rect text(const TextFace& face, Vec2 pos, Anchor anchor, std::string_view text, Color32 color);
  Vec2 text_size(const TextFace& face, std::string_view text) const;

  /// Shapes between these two calls carry premultiplied colours (blend ONE, ONE_MINUS_SRC_ALPHA).
  void begin_premultiplied();
  void end_premultiplied();

  /// Sets this painter's clip once for many calls, which then need not set it each; no toolkit
  /// widget may draw while the returned value lives.
  [[nodiscard]] ClipHold hold_clip() const { return ClipHold(list_, clip_); }

 private:
  void log(std::string entry) const;
  ImDrawList* list_;
  Rect clip_;
  const Fonts* fonts_;
  Journal* journal_;
};

/// Splits triangles so that no part names more than `max_vertices` distinct vertices; returns
/// the parts as (vertex list, local indices). Triangles naming a missing vertex are dropped.
struct MeshPart {
  std::vector<std::uint32_t> vertices;  // indices into the original vertex list
  std::vector<std::uint16_t> indices;   // into `vertices`
};
std::vector<MeshPart> split_mesh(std::size_t vertex_count, std::span<const std::uint32_t> indices,
                                 std::size_t max_vertices = kMaxVerticesPerDraw);

/// The outline with points closer than half a pixel to the last kept one dropped, then taken
/// evenly down to at most `max_points`.
std::vector<Vec2> thin_outline(std::span<const Vec2> points, std::size_t max_points);

/// Ear-clipping triangulation of a simple polygon (either winding): index triples.
std::vector<std::uint32_t> triangulate(std::span<const Vec2> polygon);

}  // namespace orvane::desktop
