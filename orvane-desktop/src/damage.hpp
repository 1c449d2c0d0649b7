#pragma once
// Which parts of the window a frame changed. Each draw list (one per toolkit window) is compared
// with its form in the frame before; only the pixels of lists that changed are drawn again, into
// a framebuffer that keeps the rest. A software renderer spends nearly all of a frame filling
// pixels, and most frames change a few panels only. A list is known by what it draws and the
// texture ids it names: a texture whose pixels changed under the same id (the font atlas, when
// characters are added to it) needs the whole frame drawn again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ImDrawData;

namespace orvane::desktop::detail {

/// Framebuffer pixels [x0, x1) × [y0, y1), rows counted from the top.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelRect&) const = default;
};

/// One draw list: its window's name, a hash of all it draws, and the pixels its commands may touch.
struct ListSignature {
  std::string name;
  std::uint64_t hash = 0;
  PixelRect bounds;
  bool operator==(const ListSignature&) const = default;
};

/// The frame's lists in drawing order; none when the frame cannot be drawn in parts (a display
/// offset or scale other than the plain one, or a draw callback).
std::optional<std::vector<ListSignature>> sign_lists(const ImDrawData& data, int fb_width, int fb_height);

/// The parts to draw again after `before`; none: the whole framebuffer (no frame before, a list
/// came, went or moved in the order, or too many parts).
std::optional<std::vector<PixelRect>> changed_parts(const std::vector<ListSignature>& before,
                                                     const std::vector<ListSignature>& now);

/// While it lives, every command's clip rectangle is cut to `part`, in whole pixels of the scissor
/// box the OpenGL backend makes of it, so that the pixels drawn inside `part` are those of a whole
/// frame. Its end puts the rectangles back.
class PartClip {
 public:
  PartClip(ImDrawData& data, PixelRect part, int fb_height);
  ~PartClip();
  PartClip(const PartClip&) = delete;
  PartClip& operator=(const PartClip&) = delete;

 private:
  ImDrawData& data_;
  std::vector<float> saved_;
};

}  // namespace orvane::desktop::detail
