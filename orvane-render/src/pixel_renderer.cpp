/*
 * Draws clipped triangle meshes into a premultiplied RGBA buffer on the CPU and returns the
 * picture with straight alpha. update_textures must run before a render that needs its images; it
 * stores them premultiplied in textures_. For each primitive, render turns the clip rectangle into
 * a pixel box, picks the texture and hands the mesh to Rasterizer. That class finds the covered
 * span of each row with integer edge functions and blends it over what is already there, so
 * primitives appear in list order.
 */
#include "orvane/render/pixel_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvane/core/base/huge_pages.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::render {
namespace {

constexpr const char* kTarget = "orvane::render::pixel_renderer";

// Positions are snapped to 1/256 pixel, as GPUs do, so that coverage is decided exactly and
// two triangles sharing an edge neither overlap nor leave a gap.
constexpr int kSubpixelBits = 8;
constexpr std::int64_t kSubpixel = 1 << kSubpixelBits;
// Beyond this many pixels from the origin the edge products could leave 64 bits.
constexpr double kMaxCoordinate = 1 << 21;

// Divides by 255 with rounding and no division, for products of two bytes. For 128 * 128 = 16384
// it gives 64, as 64.25 rounds.
inline std::uint8_t div255(std::uint32_t x) { return static_cast<std::uint8_t>((x + 128 + ((x + 128) >> 8)) >> 8); }

bool valid_size(std::uint32_t w, std::uint32_t h) {
  return w > 0 && h > 0 && w <= kMaxPixmapDimension && h <= kMaxPixmapDimension;
}

std::size_t byte_count(std::uint32_t w, std::uint32_t h) {
  return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
}

// Turns coverage into alpha along a curve that lifts the middle values: 0.5 becomes 174 rather
// than 128. NaN counts as no coverage. The output is sized from width and height but filled by the
// coverage count, so the caller must have checked that they agree, as update_textures does.
Pixmap pixmap_from(const FontImage& image) {
  Pixmap out{image.width, image.height, std::vector<std::uint8_t>(byte_count(image.width, image.height))};
  for (std::size_t i = 0; i < image.coverage.size(); ++i) {
    double c = image.coverage[i];
    double level = std::isnan(c) ? 0.0 : std::pow(std::clamp(c, 0.0, 1.0), 0.55) * 255.0 + 0.5;
    auto a = static_cast<std::uint32_t>(std::clamp(level, 0.0, 255.0));
    std::uint8_t premultiplied = a == 255 ? 255 : div255(a * a);
    std::uint8_t* p = &out.pixels[i * 4];
    p[0] = p[1] = p[2] = premultiplied;
    p[3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

// Converts straight alpha to premultiplied, which the sampler and the blending expect. A colour
// byte of 200 at alpha 128 becomes 100, and opaque pixels need no change.
Pixmap pixmap_from(const ColorImage& image) {
  Pixmap out{image.width, image.height, image.rgba};
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    std::uint32_t a = out.pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) out.pixels[i + c] = div255(out.pixels[i + c] * a);
  }
  return out;
}

std::size_t pixel_count(const FontImage& image) { return image.coverage.size(); }
std::size_t pixel_count(const ColorImage& image) { return image.rgba.size() / 4 + (image.rgba.size() % 4 ? 1 : 0); }

// C++ division truncates toward zero, which is wrong for positions left of or above the origin.
// Here -7 / 4 gives -2, and ceil_div gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {  // b > 0
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {  // b > 0
  std::int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

// The pixel range [x0, x1) x [y0, y1) that a clip rectangle lets through.
struct PixelBox {
  std::int64_t x0, y0, x1, y1;
  // A reversed rectangle counts as empty too.
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

std::int64_t clip_edge(float points, float scale, std::int64_t limit) {
  double v = static_cast<double>(points) * scale;
  if (std::isnan(v)) return 0;
  // Pixel centres at i + 0.5 lie in [min, max) for i in [ceil(min - 0.5), ceil(max - 0.5)).
  double edge = std::ceil(std::clamp(v, -1.0, static_cast<double>(limit) + 1.0) - 0.5);
  return std::clamp(static_cast<std::int64_t>(edge), std::int64_t{0}, limit);
}

PixelBox clip_box(const ClipRect& clip, float scale, std::uint32_t w, std::uint32_t h) {
  return {clip_edge(clip.min_x, scale, w), clip_edge(clip.min_y, scale, h), clip_edge(clip.max_x, scale, w),
          clip_edge(clip.max_y, scale, h)};
}

struct Texel {
  float r, g, b, a;  // premultiplied, 0..255
};

// Reads filtered colours from a pixmap it does not own, which must outlive it. Without a texture
// it yields opaque white, so the vertex colours come through unchanged.
class TextureSampler {
 public:
  explicit TextureSampler(const Pixmap* texture) : t_(texture) {
    if (t_) {
      w_ = static_cast<float>(t_->width);
      h_ = static_cast<float>(t_->height);
    }
  }
  bool textured() const { return t_ != nullptr; }

  // Bilinear between the four nearest texel centres, edges clamped.
  Texel sample(float u, float v) const {
    if (!t_) return {255, 255, 255, 255};
    // Subtracting half a texel puts texel centres on whole numbers: at width 4, u = 0.5 gives 1.5,
    // an even mix of texels 1 and 2. Clamping to one texel past the border keeps the integer cast
    // in range and still lands on the edge texel.
    float s = std::clamp(u * w_ - 0.5f, -1.0f, w_);
    float t = std::clamp(v * h_ - 0.5f, -1.0f, h_);
    float fs = std::floor(s), ft = std::floor(t);
    float ws = s - fs, wt = t - ft;
    auto max_x = static_cast<std::int64_t>(t_->width) - 1, max_y = static_cast<std::int64_t>(t_->height) - 1;
    auto x0 = std::clamp(static_cast<std::int64_t>(fs), std::int64_t{0}, max_x);
    auto x1 = std::clamp(static_cast<std::int64_t>(fs) + 1, std::int64_t{0}, max_x);
    auto y0 = std::clamp(static_cast<std::int64_t>(ft), std::int64_t{0}, max_y);
    auto y1 = std::clamp(static_cast<std::int64_t>(ft) + 1, std::int64_t{0}, max_y);
    const std::uint8_t* px = t_->pixels.data();
    std::size_t stride = static_cast<std::size_t>(t_->width) * 4;
    const std::uint8_t* p00 = px + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * 4;
    const std::uint8_t* p10 = px + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x1) * 4;
    const std::uint8_t* p01 = px + static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x0) * 4;
    const std::uint8_t* p11 = px + static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x1) * 4;
    // The four weights add up to 1. Mixing premultiplied values keeps the colour of transparent
    // texels from bleeding into their neighbours.
    float w00 = (1 - ws) * (1 - wt), w10 = ws * (1 - wt), w01 = (1 - ws) * wt, w11 = ws * wt;
    auto mix = [&](int c) { return p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11; };
    return {mix(0), mix(1), mix(2), mix(3)};
  }

 private:
  const Pixmap* t_;
  float w_ = 0, h_ = 0;
};

struct FixedPoint {
  std::int64_t x, y;
};

struct Edge {
  std::int64_t a, b, c;  // E(X, Y) = a X + b Y + c in 1/256 pixel units
  std::int64_t threshold;  // inside when E >= threshold (0 on top-left edges, else 1)
};

// Expects the corners in positive-area order. Two triangles sharing an edge walk it in opposite
// directions, so one gets threshold 0 and the other 1, and a pixel centre exactly on the edge is
// drawn once. An edge from (0,0) to (256,0) is a top edge with E = 256 Y, positive below it.
Edge make_edge(FixedPoint p, FixedPoint q) {
  std::int64_t dx = q.x - p.x, dy = q.y - p.y;
  // E = dx (Y - p.y) - dy (X - p.x); positive inside a triangle of positive area.
  Edge e{-dy, dx, dy * p.x - dx * p.y, 1};
  bool top_left = dy < 0 || (dy == 0 && dx > 0);
  if (top_left) e.threshold = 0;
  return e;
}

// Attribute planes: value(x, y) = base + dx * x + dy * y over pixel coordinates.
struct Plane {
  float base, dx, dy;
  float at(float x, float y) const { return base + dx * x + dy * y; }
};

// Solves for the plane through three corner values. area2 is twice the triangle's area in the
// units of xs and ys and must not be zero. For corners (0,0), (4,0), (0,2) with values 0, 1, 0 it
// is 8, so gx = 1 * 2 / 8 = 0.25 and gy = 0.
Plane make_plane(const double (&xs)[3], const double (&ys)[3], double area2, float f0, float f1, float f2) {
  double d1 = f1 - f0, d2 = f2 - f0;
  double ex1 = xs[1] - xs[0], ey1 = ys[1] - ys[0], ex2 = xs[2] - xs[0], ey2 = ys[2] - ys[0];
  double gx = (d1 * ey2 - d2 * ey1) / area2;
  double gy = (d2 * ex1 - d1 * ex2) / area2;
  return {static_cast<float>(f0 - gx * xs[0] - gy * ys[0]), static_cast<float>(gx), static_cast<float>(gy)};
}

// Holds the target by reference and writes rows without bounds checks, relying on the clip box to
// lie inside the target, as clip_box ensures.
class Rasterizer {
 public:
  Rasterizer(Pixmap& target, float scale) : t_(target), scale_(scale) {}

  void draw(const PixelMesh& mesh, const TextureSampler& sampler, const PixelBox& clip) {
    const auto& idx = mesh.indices;
    const std::size_t n = mesh.vertices.size();
    // One or two leftover indices at the end are ignored, and a triangle naming a missing vertex
    // is skipped alone.
    for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
      if (idx[i] >= n || idx[i + 1] >= n || idx[i + 2] >= n) continue;
      triangle(mesh.vertices[idx[i]], mesh.vertices[idx[i + 1]], mesh.vertices[idx[i + 2]], sampler, clip);
    }
  }

 private:
  void triangle(const PixelVertex& v0, const PixelVertex& v1, const PixelVertex& v2, const TextureSampler& sampler,
                const PixelBox& clip) {
    const PixelVertex* v[3] = {&v0, &v1, &v2};
    FixedPoint p[3];
    for (int k = 0; k < 3; ++k) {
      double x = static_cast<double>(v[k]->x) * scale_, y = static_cast<double>(v[k]->y) * scale_;
      if (!(std::abs(x) <= kMaxCoordinate && std::abs(y) <= kMaxCoordinate)) return;  // also NaN
      p[k] = {std::llround(x * kSubpixel), std::llround(y * kSubpixel)};
    }
    // Twice the signed area in 1/256 pixel units. The coordinate limit keeps positions within 2^29
    // and differences within 2^30, so the products stay within 2^60 and fit.
    std::int64_t area2 = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (area2 == 0) return;
    // Both windings are drawn. The edge tests need a positive area, and the vertices are swapped
    // along with the points so that colours and texture coordinates stay with their corners.
    if (area2 < 0) {
      std::swap(p[1], p[2]);
      std::swap(v[1], v[2]);
      area2 = -area2;
    }
    std::int64_t min_y = std::min({p[0].y, p[1].y, p[2].y}), max_y = std::max({p[0].y, p[1].y, p[2].y});
    std::int64_t min_x = std::min({p[0].x, p[1].x, p[2].x}), max_x = std::max({p[0].x, p[1].x, p[2].x});
    // Rows and columns whose centre (i + 0.5) lies within the bounds.
    std::int64_t row0 = std::max(clip.y0, ceil_div(min_y - kSubpixel / 2, kSubpixel));
    // The upper bounds are exclusive. A triangle from y = 0 to 512, two pixels, gives rows 0 to 2:
    // ceil(-128 / 256) = 0 and floor(384 / 256) + 1 = 2.
    std::int64_t row1 = std::min(clip.y1, floor_div(max_y - kSubpixel / 2, kSubpixel) + 1);
    std::int64_t col0 = std::max(clip.x0, ceil_div(min_x - kSubpixel / 2, kSubpixel));
    std::int64_t col1 = std::min(clip.x1, floor_div(max_x - kSubpixel / 2, kSubpixel) + 1);
    if (row0 >= row1 || col0 >= col1) return;

    Edge e[3] = {make_edge(p[0], p[1]), make_edge(p[1], p[2]), make_edge(p[2], p[0])};

    // With one colour and one texture position, the source pixel is the same everywhere, so it is
    // computed once and the per-pixel interpolation is skipped.
    bool flat_colour = v[0]->rgba == v[1]->rgba && v[0]->rgba == v[2]->rgba;
    bool flat_texture = !sampler.textured() || (v[0]->u == v[1]->u && v[0]->u == v[2]->u && v[0]->v == v[1]->v &&
                                                v[0]->v == v[2]->v);
    if (flat_colour && flat_texture) {
      Texel tex = sampler.sample(v[0]->u, v[0]->v);
      float a = v[0]->rgba[3] / 255.0f;
      // Vertex colours have straight alpha and are premultiplied here. Red 255 at alpha 128 over a
      // white texel gives 128 for both red and alpha.
      float s[4] = {v[0]->rgba[0] * a * tex.r / 255.0f, v[0]->rgba[1] * a * tex.g / 255.0f,
                    v[0]->rgba[2] * a * tex.b / 255.0f, a * tex.a};
      std::uint8_t src[4];
      for (int c = 0; c < 4; ++c) src[c] = static_cast<std::uint8_t>(std::clamp(s[c] + 0.5f, 0.0f, 255.0f));
      // Blending an all-zero source leaves the destination as it was.
      if (src[3] == 0 && (src[0] | src[1] | src[2]) == 0) return;
      spans(e, row0, row1, col0, col1, [&](std::uint8_t* row, std::int64_t x0, std::int64_t x1, float, float) {
        fill_flat(row, x0, x1, src);
      });
      return;
    }

    // The planes use the snapped corners, not the original ones, so that attributes agree with the
    // coverage computed from the same points.
    double xs[3], ys[3];
    for (int k = 0; k < 3; ++k) {
      xs[k] = static_cast<double>(p[k].x) / kSubpixel;
      ys[k] = static_cast<double>(p[k].y) / kSubpixel;
    }
    // Rescaled to square pixels to match xs and ys.
    double area = static_cast<double>(area2) / (kSubpixel * kSubpixel);
    Plane planes[6];
    for (int c = 0; c < 4; ++c) {
      planes[c] = make_plane(xs, ys, area, v[0]->rgba[c] / 255.0f, v[1]->rgba[c] / 255.0f, v[2]->rgba[c] / 255.0f);
    }
    planes[4] = make_plane(xs, ys, area, v[0]->u, v[1]->u, v[2]->u);
    planes[5] = make_plane(xs, ys, area, v[0]->v, v[1]->v, v[2]->v);
    spans(e, row0, row1, col0, col1, [&](std::uint8_t* row, std::int64_t x0, std::int64_t x1, float, float yc) {
      // Values are evaluated at the first pixel centre of the span and then advanced by their x
      // gradient, which spares a full plane evaluation per pixel.
      float xc = static_cast<float>(x0) + 0.5f;
      float r = planes[0].at(xc, yc), g = planes[1].at(xc, yc), b = planes[2].at(xc, yc), a = planes[3].at(xc, yc);
      float u = planes[4].at(xc, yc), t = planes[5].at(xc, yc);
      for (std::int64_t x = x0; x < x1; ++x) {
        Texel tex = sampler.sample(u, t);
        // Rounding and repeated additions can carry a value slightly outside 0 to 1, hence the
        // clamps on colour and alpha.
        float ca = std::clamp(a, 0.0f, 1.0f);
        float s[4] = {std::clamp(r, 0.0f, 1.0f) * ca * tex.r, std::clamp(g, 0.0f, 1.0f) * ca * tex.g,
                      std::clamp(b, 0.0f, 1.0f) * ca * tex.b, ca * tex.a};
        std::uint8_t* d = row + x * 4;
        // Source-over for premultiplied colour: the destination keeps the share the source alpha
        // leaves. The 0.5 below rounds to nearest, and the cap stops the byte from wrapping.
        float keep = 1.0f - s[3] / 255.0f;
        for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(std::min(s[c] + d[c] * keep + 0.5f, 255.0f));
        r += planes[0].dx;
        g += planes[1].dx;
        b += planes[2].dx;
        a += planes[3].dx;
        u += planes[4].dx;
        t += planes[5].dx;
      }
    });
  }

  // Finds the covered columns of each row directly instead of testing every pixel. Along a row E
  // is linear in x, so each edge narrows [x0, x1) from one side, and fn receives what remains if
  // it is not empty.
  template <class Fn>
  void spans(const Edge (&e)[3], std::int64_t row0, std::int64_t row1, std::int64_t col0, std::int64_t col1,
             Fn&& fn) {
    const std::size_t stride = static_cast<std::size_t>(t_.width) * 4;
    for (std::int64_t y = row0; y < row1; ++y) {
      std::int64_t yc = y * kSubpixel + kSubpixel / 2;
      std::int64_t x0 = col0, x1 = col1;
      for (const Edge& edge : e) {
        // E at column x: value0 + step x, with the column's centre x * 256 + 128.
        std::int64_t value0 = edge.a * (kSubpixel / 2) + edge.b * yc + edge.c;
        std::int64_t step = edge.a * kSubpixel;
        if (step > 0) {
          // E rises with x, so this edge sets the first column. With value0 = -300, step 256 and
          // threshold 0 it is ceil(300 / 256) = 2, where E is 212.
          x0 = std::max(x0, ceil_div(edge.threshold - value0, step));
        } else if (step < 0) {
          // E falls with x, so this edge sets the end. With value0 = 600, step -256 and threshold
          // 1 it is floor(599 / 256) + 1 = 3; E is 88 at column 2 and negative at 3.
          x1 = std::min(x1, floor_div(value0 - edge.threshold, -step) + 1);
        } else if (value0 < edge.threshold) {
          // A horizontal edge accepts or rejects the row as a whole.
          x1 = x0;
        }
      }
      if (x0 >= x1) continue;
      fn(t_.pixels.data() + static_cast<std::size_t>(y) * stride, x0, x1, 0.0f, static_cast<float>(y) + 0.5f);
    }
  }

  static void fill_flat(std::uint8_t* row, std::int64_t x0, std::int64_t x1, const std::uint8_t (&src)[4]) {
    std::uint8_t* d = row + x0 * 4;
    std::uint8_t* end = row + x1 * 4;
    // An opaque source hides the destination, so whole pixels are copied without reading it.
    if (src[3] == 255) {
      std::uint32_t word;
      std::memcpy(&word, src, 4);
      for (; d < end; d += 4) std::memcpy(d, &word, 4);
      return;
    }
    std::uint32_t keep = 255 - src[3];
    for (; d < end; d += 4) {
      for (int c = 0; c < 4; ++c) {
        std::uint32_t v = src[c] + div255(d[c] * keep);
        // The sum can pass 255 only if a colour byte is larger than the source alpha.
        d[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
      }
    }
  }

  Pixmap& t_;
  float scale_;
};

}  // namespace

PixelRenderError::PixelRenderError(Kind kind)
    : std::runtime_error(kind == Kind::PixmapTextureCreation ? "Failed to create pixmap for texture"
                                                              : "Failed to create pixmap"),
      kind_(kind) {}

PlendraPixelRenderer::PlendraPixelRenderer(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {}

void PlendraPixelRenderer::set_pixels_per_point(float scale) { pixels_per_point_ = scale; }

// Returns null for an unknown id. The pointer leads into textures_, so do not keep it across
// update_textures.
const Pixmap* PlendraPixelRenderer::texture(std::uint64_t id) const {
  auto it = textures_.find(id);
  return it == textures_.end() ? nullptr : &it->second;
}

// Images are stored before ids are freed, so an id in both lists ends up removed. A bad image
// throws before it is stored; those ahead of it stay in place and nothing in the free list is
// erased.
void PlendraPixelRenderer::update_textures(const TextureDelta& delta) {
  for (const auto& [id, image] : delta.set) {
    Pixmap pixmap = std::visit(
        [](const auto& img) {
          if (!valid_size(img.width, img.height) ||
              pixel_count(img) != static_cast<std::size_t>(img.width) * img.height) {
            throw PixelRenderError(PixelRenderError::Kind::PixmapTextureCreation);
          }
          return pixmap_from(img);
        },
        image);
    textures_.insert_or_assign(id, std::move(pixmap));
  }
  for (std::uint64_t id : delta.free) textures_.erase(id);
}

std::shared_ptr<const std::vector<std::uint8_t>> PlendraPixelRenderer::render(
    const std::vector<ClippedPrimitive>& primitives) {
  if (!valid_size(width_, height_)) throw PixelRenderError(PixelRenderError::Kind::PixmapCreation);
  const std::size_t bytes = byte_count(width_, height_);
  // The buffer is reused while the size stays the same. Both branches leave it fully zero, that is
  // transparent, so no trace of the last frame remains.
  if (target_.width != width_ || target_.height != height_ || target_.pixels.size() != bytes) {
    target_ = Pixmap{width_, height_, {}};
    // Reserving first lets the huge page advice reach the memory before resize writes to it.
    target_.pixels.reserve(bytes);
    core::advise_huge_pages(target_.pixels.data(), bytes);
    target_.pixels.resize(bytes);
  } else {
    std::memset(target_.pixels.data(), 0, bytes);
  }
  Rasterizer raster(target_, pixels_per_point_);
  for (const ClippedPrimitive& primitive : primitives) {
    PixelBox box = clip_box(primitive.clip, pixels_per_point_, width_, height_);
    // Tested before the callback check, so a callback that is clipped away logs no warning.
    if (box.empty()) continue;
    if (std::holds_alternative<PaintCallback>(primitive.content)) {
      core::log::warn(kTarget, "Callback primitives not supported in pixel renderer");
      continue;
    }
    const PixelMesh& mesh = std::get<PixelMesh>(primitive.content);
    // A mesh whose texture id is not stored is drawn as if it had none, with plain vertex colours.
    TextureSampler sampler(mesh.texture ? texture(*mesh.texture) : nullptr);
    raster.draw(mesh, sampler, box);
  }
  // The result is a separate copy, so a later render does not alter a frame the caller still
  // holds.
  return std::make_shared<const std::vector<std::uint8_t>>(unpremultiply_rgba(target_.pixels));
}

// Turns premultiplied pixels back to straight alpha. Trailing bytes that do not form a whole pixel
// are dropped, so 10 bytes in give 8 out.
std::vector<std::uint8_t> unpremultiply_rgba(std::span<const std::uint8_t> bytes) {
  const std::size_t whole = bytes.size() / 4 * 4;
  std::vector<std::uint8_t> out;
  out.reserve(whole);
  core::advise_huge_pages(out.data(), whole);
  out.resize(whole);
  const std::uint8_t* s = bytes.data();
  std::uint8_t* d = out.data();
  // Pixels with alpha 0 are skipped, which avoids dividing by zero and leaves the zeros from
  // resize.
  for (std::size_t i = 0; i < whole; i += 4) {
    std::uint32_t a = s[i + 3];
    if (a == 255) {
      std::memcpy(d + i, s + i, 4);
    } else if (a != 0) {
      // The division truncates, so a round trip can lose a step: 200 at alpha 128 is stored as 100
      // and returns as 25500 / 128 = 199. The cap handles colour bytes larger than their alpha.
      for (int c = 0; c < 3; ++c) d[i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(s[i + c] * 255u / a, 255));
      d[i + 3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace orvane::render
