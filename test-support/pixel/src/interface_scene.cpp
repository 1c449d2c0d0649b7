/*
 * Builds a pseudo-random but repeatable GUI-like frame, and the two textures its meshes refer to
 * by id. A seeded builder appends clipped meshes in drawing order while a triangle budget runs
 * down: first the background, then windows filled with shapes, images and text. The order of the
 * random draws is part of the result, so adding, removing or moving one changes the rest of the
 * scene for a given seed.
 */
#include "orvane/pixel/interface_scene.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace orvane::pixel {
namespace {

using render::ClippedPrimitive;
using render::ClipRect;
using render::PixelMesh;
using render::PixelVertex;

// Has to equal kAtlasCells times the 16 texels of a cell, a width written as a literal in
// scene_textures().
constexpr std::uint32_t kAtlasSize = 256;
// The red and green ramps multiply the coordinate by 4, so 64 is the largest size that fits a
// byte: 63 * 4 = 252.
constexpr std::uint32_t kImageSize = 64;
constexpr int kAtlasCells = 16;  // 16 x 16 glyph cells of 16 texels

using Rgba = std::array<std::uint8_t, 4>;

// Collects the meshes and counts down the triangles still wanted. The loops in interface_scene()
// stop when budget reaches zero.
struct Builder {
  std::mt19937_64 rng;
  std::size_t budget;
  std::vector<ClippedPrimitive> out;

  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  Rgba colour(int min_alpha) {
    // Braced initialisers are evaluated left to right, which fixes the draw order as red, green,
    // blue, alpha.
    return {static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)),
            static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(min_alpha, 255))};
  }

  // The reference points into out and is invalid after the next call, which may reallocate the
  // vector. Fetch it again after opening another mesh.
  PixelMesh& mesh(const ClipRect& clip, std::optional<std::uint64_t> texture) {
    out.push_back({clip, PixelMesh{texture, {}, {}}});
    return std::get<PixelMesh>(out.back().content);
  }

  // Corner colours run clockwise on screen from the top left. Untextured callers leave all texture
  // coordinates at 0.
  void quad(PixelMesh& m, float x0, float y0, float x1, float y1, std::array<Rgba, 4> c, float u0 = 0, float v0 = 0,
            float u1 = 0, float v1 = 0) {
    // Indices count from the start of the mesh, so a shape added to a filled mesh is offset by the
    // vertices already there.
    auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({x0, y0, u0, v0, c[0]});
    m.vertices.push_back({x1, y0, u1, v0, c[1]});
    m.vertices.push_back({x1, y1, u1, v1, c[2]});
    m.vertices.push_back({x0, y1, u0, v1, c[3]});
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
    // budget is unsigned; without the clamp it would wrap past zero and the loops would run on.
    budget -= std::min<std::size_t>(budget, 2);
  }

  // A disc of `segments` triangles around a shared centre vertex, shaded from centre to rim.
  void fan(PixelMesh& m, float cx, float cy, float r, int segments, Rgba centre, Rgba rim) {
    auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({cx, cy, 0, 0, centre});
    for (int k = 0; k < segments; ++k) {
      float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(segments);
      m.vertices.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0, 0, rim});
    }
    for (int k = 0; k < segments; ++k) {
      m.indices.push_back(base);
      m.indices.push_back(base + 1 + static_cast<std::uint32_t>(k));
      // The modulo closes the disc: with 8 segments the last triangle joins rim vertex 7 to rim
      // vertex 0.
      m.indices.push_back(base + 1 + static_cast<std::uint32_t>((k + 1) % segments));
    }
    budget -= std::min<std::size_t>(budget, static_cast<std::size_t>(segments));
  }
};

}  // namespace

render::TextureDelta scene_textures() {
  render::FontImage atlas{kAtlasSize, kAtlasSize, std::vector<float>(kAtlasSize * kAtlasSize, 0.0f)};
  // Each cell holds a soft-edged ring and bar, like antialiased glyph outlines.
  for (std::uint32_t y = 0; y < kAtlasSize; ++y) {
    for (std::uint32_t x = 0; x < kAtlasSize; ++x) {
      // Cells are numbered row by row: x = 40, y = 20 lies in cell 1 * 16 + 2 = 18. That cell gets
      // radius 3 + 18 % 5 = 6 and a bar centred at fx = 18 % 7 - 3 = 1.
      int cell = static_cast<int>((y / 16) * kAtlasCells + x / 16);
      float fx = static_cast<float>(x % 16) + 0.5f - 8.0f, fy = static_cast<float>(y % 16) + 0.5f - 8.0f;
      float radius = 3.0f + static_cast<float>(cell % 5);
      float ring = 1.5f - std::abs(std::sqrt(fx * fx + fy * fy) - radius);
      float bar = 1.2f - std::abs(fx - static_cast<float>(cell % 7) + 3.0f);
      // The larger of ring and bar wins, and clamping leaves soft edges. At x = 40, y = 20 the
      // ring is about -0.96 and the bar 0.7, so coverage is 0.7.
      atlas.coverage[y * kAtlasSize + x] = std::clamp(std::max(ring, bar), 0.0f, 1.0f);
    }
  }
  render::ColorImage image{kImageSize, kImageSize, std::vector<std::uint8_t>(kImageSize * kImageSize * 4)};
  for (std::uint32_t y = 0; y < kImageSize; ++y) {
    for (std::uint32_t x = 0; x < kImageSize; ++x) {
      std::uint8_t* p = &image.rgba[(y * kImageSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 4);
      // Blue is a checkerboard of 8-texel squares, alternating 40 and 240.
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + 40);
      // Alpha falls along diagonals from 255 to 131 and starts again every 32 texels.
      p[3] = static_cast<std::uint8_t>(255 - ((x + y) % 32) * 4);
    }
  }
  render::TextureDelta delta;
  delta.set.emplace_back(kFontTexture, std::move(atlas));
  delta.set.emplace_back(kImageTexture, std::move(image));
  return delta;
}

// The background is drawn even for a budget of 0. When more triangles are wanted, the frame must
// be at least about 267 x 200, since the window size ranges start at 120 and 90 and end at 0.45 of
// the frame.
std::vector<render::ClippedPrimitive> interface_scene(float width, float height, std::size_t triangles,
                                                      std::uint64_t seed) {
  Builder b{std::mt19937_64(seed), triangles, {}};
  const ClipRect screen{0, 0, width, height};
  {
    PixelMesh& bg = b.mesh(screen, std::nullopt);
    Rgba c{30, 32, 38, 255};
    b.quad(bg, 0, 0, width, height, {c, c, c, c});
  }
  while (b.budget > 0) {
    // A window: its frame, then contents cut to its inner rectangle.
    float w = b.uniform(120, width * 0.45f), h = b.uniform(90, height * 0.45f);
    // Windows may hang over the frame by up to 20 points, so clipping at the frame's edge is
    // exercised too.
    float x = b.uniform(-20, width - w + 20), y = b.uniform(-20, height - h + 20);
    {
      PixelMesh& frame = b.mesh(screen, std::nullopt);
      Rgba c = b.colour(200);
      Rgba title = b.colour(255);
      b.quad(frame, x, y, x + w, y + h, {c, c, c, c});
      // The title bar fades downwards from its own colour into the window's.
      b.quad(frame, x, y, x + w, y + 18, {title, title, c, c});
    }
    // Whole-point edges, leaving a 4-point border and room for the 18-point title bar.
    ClipRect inner{std::round(x + 4), std::round(y + 20), std::round(x + w - 4), std::round(y + h - 4)};
    std::size_t items = static_cast<std::size_t>(b.pick(8, 40));
    // A pointer, because it has to move to a new mesh whenever an image or text interrupts the
    // plain shapes.
    PixelMesh* shapes = &b.mesh(inner, std::nullopt);
    for (std::size_t i = 0; i < items && b.budget > 0; ++i) {
      // Start points may fall outside the inner rectangle, so some items are cut by the clip.
      float ix = b.uniform(x, x + w), iy = b.uniform(y + 16, y + h);
      // Cases 0 to 3 each come up one time in ten; text takes the other six.
      switch (b.pick(0, 9)) {
        case 0: {
          Rgba c0 = b.colour(128), c1 = b.colour(128), c2 = b.colour(128), c3 = b.colour(128);
          b.quad(*shapes, ix, iy, ix + b.uniform(10, 160), iy + b.uniform(6, 60), {c0, c1, c2, c3});
          break;
        }
        case 1:
          b.fan(*shapes, ix, iy, b.uniform(3, 24), b.pick(8, 24), b.colour(160), b.colour(160));
          break;
        case 2: {
          Rgba c = b.colour(128);
          b.quad(*shapes, ix, iy, ix + b.uniform(8, 120), iy + b.uniform(1, 3), {c, c, c, c});
          break;
        }
        case 3: {
          PixelMesh& img = b.mesh(inner, kImageTexture);
          float s = b.uniform(16, 96);
          Rgba c = b.colour(255);
          // A white tint shows the image in its own colours.
          c[0] = c[1] = c[2] = 255;
          b.quad(img, ix, iy, ix + s, iy + s, {c, c, c, c}, 0, 0, 1, 1);
          // A fresh mesh keeps later shapes above the image, and the old pointer may dangle after
          // the push.
          shapes = &b.mesh(inner, std::nullopt);
          break;
        }
        default: {
          // A line of text: quads on the atlas, each glyph's cell, advancing by its width.
          PixelMesh& text = b.mesh(inner, kFontTexture);
          Rgba c = b.colour(255);
          int glyphs = b.pick(4, 30);
          float gx = ix, size = b.uniform(10, 18);
          for (int g = 0; g < glyphs && b.budget > 0; ++g) {
            int cell = b.pick(0, kAtlasCells * kAtlasCells - 1);
            // Column and row of the cell as texture coordinates: cell 37 is column 5, row 2, so u0
            // = 0.3125 and v0 = 0.125.
            float u0 = static_cast<float>(cell % kAtlasCells) / kAtlasCells;
            float v0 = static_cast<float>(cell / kAtlasCells) / kAtlasCells;
            float gw = size * 0.6f;
            b.quad(text, gx, iy, gx + gw, iy + size, {c, c, c, c}, u0, v0, u0 + 1.0f / kAtlasCells,
                   v0 + 1.0f / kAtlasCells);
            // Neighbouring glyphs overlap by a tenth: at size 10 each is 6 wide and steps 5.4.
            gx += gw * 0.9f;
          }
          shapes = &b.mesh(inner, std::nullopt);
          break;
        }
      }
    }
  }
  // Drop the meshes that received nothing, as a toolkit would.
  std::erase_if(b.out, [](const ClippedPrimitive& p) {
    // Two text lines in a row, for instance, leave the plain mesh opened between them empty.
    const auto* m = std::get_if<PixelMesh>(&p.content);
    return m && m->indices.empty();
  });
  // A member of a local is not moved implicitly on return, so without std::move the vector would
  // be copied.
  return std::move(b.out);
}

// Content other than a PixelMesh adds nothing to the count.
std::size_t triangle_count(const std::vector<render::ClippedPrimitive>& primitives) {
  std::size_t n = 0;
  for (const auto& p : primitives) {
    if (const auto* m = std::get_if<PixelMesh>(&p.content)) n += m->indices.size() / 3;
  }
  return n;
}

}  // namespace orvane::pixel
