#pragma once
// The same draw data through OpenGL 3.3 core, the way a toolkit's GPU backend draws it: the
// interpolated colour, premultiplied, times a premultiplied texture (linear filtering, edges
// clamped), blended source-over, the clip as a scissor; the frame read back with glReadPixels.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/render/pixel_renderer.hpp"

namespace orvane::pixel {

/// An X server for the process: the one DISPLAY names (tests run under scripts/with-xvfb), else,
/// for programs started bare such as the benchmarks, an `Xvfb -displayfd` started here and stopped
/// with this object. `ok()` is false (and `error()` says why) when neither is there.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ok() const noexcept { return ok_; }
  const std::string& error() const noexcept { return error_; }

 private:
  int pid_ = -1;
  bool ok_ = false;
  std::string error_;
};

class GlReference {
 public:
  /// Throws std::runtime_error when no OpenGL 3.3 core context can be made.
  GlReference(std::uint32_t width, std::uint32_t height);
  ~GlReference();
  GlReference(const GlReference&) = delete;
  GlReference& operator=(const GlReference&) = delete;

  /// Premultiplied RGBA texels.
  void set_texture(std::uint64_t id, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  void set_pixels_per_point(float scale) { scale_ = scale; }

  /// Premultiplied RGBA, rows top to bottom, after the GPU has finished.
  std::vector<std::uint8_t> render(const std::vector<render::ClippedPrimitive>& primitives);
  /// The renderer string of the context ("llvmpipe ..." under Mesa's software rasteriser).
  std::string renderer_name() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::uint32_t width_, height_;
  float scale_ = 1.0f;
};

}  // namespace orvane::pixel
