#pragma once
// Which pixels of the window a frame changed. Each draw list (one per toolkit window) is compared
// with its form in the frame before, triangle by triangle in drawing order; only the pixels of the
// triangles that came or went are drawn again, into pixels kept from the frame before. A software
// renderer spends nearly all of a frame filling pixels, and most frames change a few figures
// only. A triangle is known by its vertices and the clip rectangle and texture id it is drawn
// with: a texture whose pixels changed under the same id (the font atlas, when characters are
// added to it) needs the whole frame drawn again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImDrawData;

namespace orvane::desktop::detail {

/// Framebuffer pixels [x0, x1) × [y0, y1), rows counted from the top.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
  bool operator==(const PixelRect&) const = default;
};

/// One triangle that reaches the screen: a hash of what it draws and the pixels it may touch.
struct Piece {
  std::uint64_t hash = 0;
  PixelRect rect;
};

/// One draw list: its window's name, a hash of all it draws, the pixels its triangles may touch,
/// and those triangles in drawing order (none when it has too many to follow one by one).
struct ListSignature {
  std::string name;
  std::uint64_t hash = 0;
  PixelRect bounds;
  std::vector<Piece> pieces;
  bool followed = true;  // `pieces` holds every triangle
};

/// The frame's lists in drawing order; none when the frame cannot be drawn in parts (a display
/// offset or scale other than the plain one, or a draw callback).
std::optional<std::vector<ListSignature>> sign_lists(const ImDrawData& data, int fb_width, int fb_height);

/// The parts to draw again after `before`, none overlapping another; none: the whole framebuffer
/// (no frame before, or a list came, went or moved in the order).
std::optional<std::vector<PixelRect>> changed_parts(const std::vector<ListSignature>& before,
                                                     const std::vector<ListSignature>& now);

/// The triangles of a frame that can touch its parts, each command cut to its part, as draw data
/// for the backend: drawn once the parts are cleared, they give the parts' pixels exactly as a
/// whole frame draws them, and cost what lies in the parts. The parts must not overlap.
class PartDrawData {
 public:
  PartDrawData();
  ~PartDrawData();
  PartDrawData(const PartDrawData&) = delete;
  PartDrawData& operator=(const PartDrawData&) = delete;
  /// Valid until the next call; `lists` are `data`'s signatures.
  ImDrawData& make(const ImDrawData& data, const std::vector<ListSignature>& lists, const std::vector<PixelRect>& parts,
                   int fb_height);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::desktop::detail
