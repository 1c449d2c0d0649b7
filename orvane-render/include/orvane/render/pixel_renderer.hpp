#pragma once
// A software rasteriser for a GUI toolkit's tessellated frame: clipped triangle meshes whose
// vertices carry a position in points, texture coordinates and an RGBA colour, drawn into an
// RGBA image the way the toolkit's GPU backend would draw them (colour interpolated across the
// triangle times the texture sampled at the interpolated coordinates, blended source-over,
// cut to the clip rectangle).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::render {

/// The largest width and height of an image or a texture.
inline constexpr std::uint32_t kMaxPixmapDimension = 16384;

struct PixelVertex {
  float x = 0, y = 0;  // points
  float u = 0, v = 0;  // 0..1 across the texture
  std::array<std::uint8_t, 4> rgba{255, 255, 255, 255};  // straight alpha
};

struct PixelMesh {
  /// No texture (or one the renderer does not hold) samples as opaque white.
  std::optional<std::uint64_t> texture;
  std::vector<PixelVertex> vertices;
  std::vector<std::uint32_t> indices;
};

/// Points; a pixel is drawn when its centre lies in [min, max).
struct ClipRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

/// Drawing the toolkit hands to its backend as code; this renderer cannot run it.
struct PaintCallback {};

struct ClippedPrimitive {
  ClipRect clip;
  std::variant<PixelMesh, PaintCallback> content;
};

/// One coverage value (0..1) per pixel, as a font atlas holds it.
struct FontImage {
  std::uint32_t width = 0, height = 0;
  std::vector<float> coverage;
};

/// One straight-alpha (r, g, b, a) per pixel.
struct ColorImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

using TextureImage = std::variant<FontImage, ColorImage>;

struct TextureDelta {
  std::vector<std::pair<std::uint64_t, TextureImage>> set;
  std::vector<std::uint64_t> free;
};

class PixelRenderError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { PixmapTextureCreation, PixmapCreation };
  explicit PixelRenderError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

/// Premultiplied RGBA, rows top to bottom without padding.
struct Pixmap {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

class PlendraPixelRenderer {
 public:
  PlendraPixelRenderer(std::uint32_t width, std::uint32_t height);

  void set_pixels_per_point(float scale);
  float pixels_per_point() const noexcept { return pixels_per_point_; }
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }

  /// Applies the set list in order, then the free list. Throws PixelRenderError
  /// (PixmapTextureCreation) for an empty or oversized image, or one whose pixel count is not
  /// width x height; the pairs before it stay applied and the rest is not.
  void update_textures(const TextureDelta& delta);

  /// Straight-alpha RGBA bytes, width x height x 4. Throws PixelRenderError (PixmapCreation) when
  /// a dimension is zero or above kMaxPixmapDimension.
  std::shared_ptr<const std::vector<std::uint8_t>> render(const std::vector<ClippedPrimitive>& primitives);

  /// The premultiplied pixmap of the last render (empty before the first).
  const Pixmap& pixmap() const noexcept { return target_; }
  const Pixmap* texture(std::uint64_t id) const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  float pixels_per_point_ = 1.0f;
  std::unordered_map<std::uint64_t, Pixmap> textures_;
  Pixmap target_;
};

/// Colour channels x 255 / alpha (rounded down); alpha 0 gives (0, 0, 0, 0). A trailing group of
/// fewer than four bytes is dropped.
std::vector<std::uint8_t> unpremultiply_rgba(std::span<const std::uint8_t> bytes);

/// PNG bytes of a straight-alpha RGBA image, stored as it is (RGB when every pixel is opaque).
/// Throws std::runtime_error when the size does not match or the encoder fails.
std::string encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

/// encode_png written by temporary file and rename. Throws std::runtime_error.
void write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
               std::uint32_t height);

}  // namespace orvane::render
