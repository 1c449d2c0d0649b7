#include <cairo.h>

#include <cstring>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/render/pixel_renderer.hpp"

namespace orvane::render {
namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPixmapDimension || height > kMaxPixmapDimension ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    throw std::runtime_error("PNG: the pixel buffer does not match " + std::to_string(width) + "x" +
                             std::to_string(height));
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("PNG: cannot create the image surface");
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  // Cairo keeps premultiplied pixels in native-endian words, alpha in the top byte.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    auto* d = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (std::uint32_t x = 0; x < width; ++x, s += 4) {
      std::uint32_t a = s[3];
      auto pm = [a](std::uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
      d[x] = (a << 24) | (pm(s[0]) << 16) | (pm(s[1]) << 8) | pm(s[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  std::string out;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, append, &out);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("PNG: ") + cairo_status_to_string(status));
  return out;
}

void write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
               std::uint32_t height) {
  std::string png = encode_png(rgba, width, height);
  core::detail::AtomicWriteError error{};
  if (!core::detail::write_file_atomic(path, path.parent_path() / ("." + path.filename().string()), png, error)) {
    throw std::runtime_error("PNG: cannot write " + path.string() + ": " + error.code.message());
  }
}

}  // namespace orvane::render
