/*
 * Checks a software mesh renderer and its PNG encoder by comparing pixels with values worked out
 * by hand. Small helpers build clipped triangles and quads, which go through a renderer that
 * returns straight RGBA bytes, and single pixels are then read back from the result. Textures are
 * state held by the renderer: updates upload or free them by id, and a later render call looks
 * them up by that id. Encoded PNGs are decoded again with cairo and stb_image, so two independent
 * readers confirm the bytes.
 */
#include "orvane/render/pixel_renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <cairo.h>
#include <stb/stb_image.h>

namespace {

using namespace orvane::render;
using Rgba = std::array<std::uint8_t, 4>;

// Far larger than the targets used here, so a primitive with this clip is cut by the image edges
// alone.
constexpr ClipRect kAll{0, 0, 1e6f, 1e6f};

// Texture coordinates stay at zero because these triangles carry plain vertex colours.
ClippedPrimitive triangle(float x0, float y0, float x1, float y1, float x2, float y2, Rgba c,
                          ClipRect clip = kAll) {
  PixelMesh m;
  m.vertices = {{x0, y0, 0, 0, c}, {x1, y1, 0, 0, c}, {x2, y2, 0, 0, c}};
  m.indices = {0, 1, 2};
  return {clip, std::move(m)};
}

// Corners and their colours run top left, top right, bottom right, bottom left. The two triangles
// share the diagonal from corner 0 to corner 2, and texture coordinates span 0 to 1 over the quad.
ClippedPrimitive quad(float x0, float y0, float x1, float y1, std::array<Rgba, 4> c, ClipRect clip = kAll,
                      std::optional<std::uint64_t> texture = std::nullopt) {
  PixelMesh m{texture, {{x0, y0, 0, 0, c[0]}, {x1, y0, 1, 0, c[1]}, {x1, y1, 1, 1, c[2]}, {x0, y1, 0, 1, c[3]}},
              {0, 1, 2, 0, 2, 3}};
  return {clip, std::move(m)};
}

// Pixels are stored row by row, four bytes each: at width 16, pixel (2, 1) starts at byte (16 + 2)
// x 4 = 72. There is no bounds check, so x and y must lie inside the image.
Rgba at(const std::vector<std::uint8_t>& img, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(Rgba got, Rgba want, int tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

TEST(PixelRenderer, DrawsMeshesLikeTheToolkitsGpuBackend) {
  constexpr Rgba red{255, 0, 0, 255}, half_blue{0, 0, 255, 128}, half_green{0, 255, 0, 128};
  struct Case {
    const char* name;
    std::vector<ClippedPrimitive> primitives;
    std::vector<std::pair<std::array<std::uint32_t, 2>, Rgba>> expect;  // pixel, colour (tolerance 1)
  };
  std::vector<Case> cases;
  cases.push_back({"empty list is transparent", {}, {{{0, 0}, {0, 0, 0, 0}}, {{15, 15}, {0, 0, 0, 0}}}});
  cases.push_back({"opaque triangle",
                   {triangle(0, 0, 16, 0, 0, 16, red)},
                   {{{2, 2}, red}, {{14, 14}, {0, 0, 0, 0}}}});
  {
    // The first index past the vertices drops its triangle, the rest is drawn.
    ClippedPrimitive p = quad(0, 0, 16, 16, {red, red, red, red});
    // Triangle 0, 1, 9 would cover the upper right half, so (12, 2) stays empty, while 0, 2, 3
    // still fills the lower left half.
    std::get<PixelMesh>(p.content).indices = {0, 1, 9, 0, 2, 3};
    cases.push_back({"index past the vertices", {p}, {{{12, 2}, {0, 0, 0, 0}}, {{2, 12}, red}}});
  }
  {
    ClippedPrimitive p = quad(0, 0, 16, 16, {red, red, red, red});
    // Leaves 0, 1, 2 and the incomplete 0, 2, so the upper right half is drawn and the lower left
    // is not.
    std::get<PixelMesh>(p.content).indices.resize(5);
    cases.push_back({"five indices draw one triangle", {p}, {{{12, 2}, red}, {{2, 12}, {0, 0, 0, 0}}}});
  }
  // Where both overlap, green contributes 128 and blue about 64 after premultiplying; divided by
  // alpha 192 they give 170 and 85. Drawing in the reverse order would swap the two.
  cases.push_back({"source-over in order",
                   {quad(0, 0, 16, 16, {half_blue, half_blue, half_blue, half_blue}),
                    quad(0, 0, 8, 16, {half_green, half_green, half_green, half_green})},
                   // Green 128/255 over blue 128/255: alpha 192, colour unpremultiplied.
                   {{{12, 8}, {0, 0, 255, 128}}, {{4, 8}, {0, 170, 85, 192}}}});
  // Far clip edges are exclusive at 8 and 9 after 8.4 and 8.6: column 7 and row 8 are the last
  // ones drawn.
  cases.push_back({"clip rectangle cuts",
                   {quad(0, 0, 16, 16, {red, red, red, red}, ClipRect{4, 4, 8.4f, 8.6f})},
                   {{{3, 5}, {0, 0, 0, 0}}, {{4, 4}, red}, {{7, 8}, red}, {{8, 8}, {0, 0, 0, 0}}, {{7, 9}, {0, 0, 0, 0}}}});
  cases.push_back({"clip starting at the width skips the primitive",
                   {quad(0, 0, 16, 16, {red, red, red, red}, ClipRect{16, 0, 40, 16})},
                   {{{2, 2}, {0, 0, 0, 0}}}});
  cases.push_back({"callbacks are not drawn", {ClippedPrimitive{kAll, PaintCallback{}}}, {{{0, 0}, {0, 0, 0, 0}}}});
  // The first triangle has its corners on one line and the second holds a NaN. The third has
  // finite coordinates and would cover both probed pixels, yet its extreme extent must leave them
  // empty.
  cases.push_back({"degenerate and non-finite triangles are skipped",
                   {triangle(0, 0, 8, 8, 16, 16, red), triangle(0, 0, 16, 0, NAN, 16, red),
                    triangle(0, 0, 1e30f, 0, 0, 16, red)},
                   {{{8, 8}, {0, 0, 0, 0}}, {{1, 1}, {0, 0, 0, 0}}}});
  {
    // Colour interpolates across a horizontal gradient: pixel centre x + 0.5 of 16.
    Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
    // Column 0 gives 0.5 / 16 x 255 = 7.97, so 8; column 7 gives 119.5, so 120; column 15 gives
    // 247.
    cases.push_back({"vertex colours interpolate",
                     {quad(0, 0, 16, 16, {black, white, white, black})},
                     {{{0, 4}, {8, 8, 8, 255}}, {{7, 4}, {120, 120, 120, 255}}, {{15, 4}, {247, 247, 247, 255}}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlendraPixelRenderer r(16, 16);
    auto img = r.render(c.primitives);
    // Stops the test on a wrong size, since the pixel lookups below index the buffer unchecked.
    ASSERT_EQ(img->size(), 16u * 16 * 4);
    for (const auto& [xy, want] : c.expect) {
      SCOPED_TRACE(testing::Message() << "pixel " << xy[0] << "," << xy[1]);
      expect_near(at(*img, 16, xy[0], xy[1]), want, 1);
    }
  }
}

TEST(PixelRenderer, SharedEdgesNeitherOverlapNorGap) {
  // Two triangles of a half-transparent quad at fractional positions: every covered pixel is
  // blended exactly once.
  PlendraPixelRenderer r(32, 32);
  Rgba c{255, 255, 255, 100};
  auto img = r.render({quad(1.3f, 2.7f, 29.6f, 30.2f, {c, c, c, c})});
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::uint8_t a = at(*img, 32, x, y)[3];
      // Edges are not antialiased, so no partial alpha is allowed. A pixel on the diagonal drawn
      // by both triangles would show 100 + 100 x 155 / 255, about 161.
      EXPECT_TRUE(a == 0 || a == 100) << x << "," << y << " alpha " << int(a);
    }
  }
}

TEST(PixelRenderer, ScalesPointsToPixels) {
  PlendraPixelRenderer r(16, 16);
  r.set_pixels_per_point(2.0f);
  Rgba red{255, 0, 0, 255};
  // Both the vertices and the clip are given in points and must be scaled: the quad is 8 pixels
  // wide, but its clip ends it at 6.
  auto img = r.render({quad(0, 0, 4, 4, {red, red, red, red}, ClipRect{0, 0, 3, 8})});
  expect_near(at(*img, 16, 5, 7), red, 0);
  expect_near(at(*img, 16, 6, 7), {0, 0, 0, 0}, 0);  // clip at 3 points = 6 pixels
  expect_near(at(*img, 16, 5, 8), {0, 0, 0, 0}, 0);  // quad ends at 8 pixels
}

TEST(PixelRenderer, SamplesTexturesAtTheInterpolatedCoordinates) {
  PlendraPixelRenderer r(8, 8);
  // 2 x 1 texture: opaque red, then half-transparent green.
  TextureDelta delta;
  delta.set.emplace_back(5, ColorImage{2, 1, {255, 0, 0, 255, 0, 255, 0, 128}});
  r.update_textures(delta);
  ASSERT_NE(r.texture(5), nullptr);
  // Uploaded colours are straight and stored premultiplied, so green 255 at alpha 128 becomes 128.
  EXPECT_EQ(r.texture(5)->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 128, 0, 128}));
  Rgba white{255, 255, 255, 255}, half{255, 255, 255, 128};
  // The second quad names texture 77, which was never uploaded.
  auto img = r.render({quad(0, 0, 8, 8, {white, white, white, white}, kAll, 5),
                       quad(0, 4, 8, 8, {half, half, half, half}, ClipRect{0, 4, 8, 8}, 77)});
  expect_near(at(*img, 8, 0, 0), {255, 0, 0, 255}, 0);    // left: edge clamped to the red texel
  expect_near(at(*img, 8, 7, 0), {0, 255, 0, 128}, 1);    // right: green
  // Pixel centre 4.5 of 8 lands at 4.5 / 8 x 2 - 0.5 = 0.625 between the texel centres.
  // Premultiplied, that is red 96, green 80, alpha 176, and dividing by alpha gives 139 and 116.
  expect_near(at(*img, 8, 4, 0), {139, 116, 0, 176}, 1);  // 3/8 red + 5/8 green, premultiplied
  // An unknown texture samples as white: white at alpha 128 over the row below.
  expect_near(at(*img, 8, 0, 6), {255, 127, 127, 255}, 1);
}

TEST(PixelRenderer, TextureUpdatesApplyInOrderAndStopAtABadImage) {
  PlendraPixelRenderer r(4, 4);
  TextureDelta first;
  first.set.emplace_back(1, FontImage{2, 1, {1.0f, 0.0f}});
  first.set.emplace_back(2, FontImage{1, 1, {0.5f}});
  r.update_textures(first);
  EXPECT_EQ(r.texture(1)->pixels, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}));
  // 0.5^0.55 x 255 + 0.5 = 174.67, truncated; colour 174 x 174 / 255 rounded.
  EXPECT_EQ(r.texture(2)->pixels, (std::vector<std::uint8_t>{119, 119, 119, 174}));

  // An image is refused for a zero side, for a byte count that does not match its size (4 bytes
  // where 2 x 2 needs 16), or for a side above the limit. All three report the same error.
  for (TextureImage bad : {TextureImage{FontImage{0, 1, {}}}, TextureImage{ColorImage{2, 2, {1, 2, 3, 4}}},
                           TextureImage{FontImage{kMaxPixmapDimension + 1, 1, {}}}}) {
    TextureDelta delta;
    delta.set.emplace_back(3, FontImage{1, 1, {1.0f}});
    delta.set.emplace_back(4, bad);
    delta.set.emplace_back(5, FontImage{1, 1, {1.0f}});
    // Frees come after the uploads, so a refused image also keeps texture 1 alive. That matters
    // here because one renderer serves all rounds.
    delta.free = {1};
    try {
      r.update_textures(delta);
      ADD_FAILURE() << "accepted";
    } catch (const PixelRenderError& e) {
      EXPECT_EQ(e.kind(), PixelRenderError::Kind::PixmapTextureCreation);
      EXPECT_STREQ(e.what(), "Failed to create pixmap for texture");
    }
    EXPECT_NE(r.texture(3), nullptr);
    EXPECT_EQ(r.texture(4), nullptr);
    EXPECT_EQ(r.texture(5), nullptr);
    EXPECT_NE(r.texture(1), nullptr);
  }
  TextureDelta free;
  // Id 99 was never set; freeing it must pass without an error.
  free.free = {1, 99};
  r.update_textures(free);
  EXPECT_EQ(r.texture(1), nullptr);
}

TEST(PixelRenderer, RefusesImageSizesOutsideTheRange) {
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {kMaxPixmapDimension + 1, 1u}, {1u, 70000u}}) {
    // Constructed outside the try block because the size is refused at render time, not here. The
    // 1 x 70000 case shows that the limit holds for a single side, not for the area.
    PlendraPixelRenderer r(w, h);
    try {
      r.render({});
      ADD_FAILURE() << w << "x" << h << " accepted";
    } catch (const PixelRenderError& e) {
      EXPECT_EQ(e.kind(), PixelRenderError::Kind::PixmapCreation);
      EXPECT_STREQ(e.what(), "Failed to create pixmap");
    }
  }
}

TEST(PixelRenderer, UnpremultipliesWholePixels) {
  // Division truncates: 64 x 255 / 128 = 127.5 becomes 127. Alpha 0 clears the colour, alpha 255
  // leaves it alone, and the two trailing bytes are dropped because they do not form a pixel.
  EXPECT_EQ(unpremultiply_rgba(std::vector<std::uint8_t>{64, 32, 0, 128, 10, 10, 10, 0, 1, 2, 3, 255, 9, 9}),
            (std::vector<std::uint8_t>{127, 63, 0, 128, 0, 0, 0, 0, 1, 2, 3, 255}));
}

TEST(PixelRenderer, EncodesPngThatCairoReadsBack) {
  std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 0, 255, 128};
  std::string png = encode_png(rgba, 2, 1);
  ASSERT_GT(png.size(), 8u);
  // The PNG signature has one non-text byte before these letters.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  struct Reader {
    std::string_view data;
    // Cairo expects exactly n bytes per call, so a short remainder is an error rather than a
    // partial read. The view shrinks from the front to keep the read position.
    static cairo_status_t read(void* self, unsigned char* out, unsigned int n) {
      auto* r = static_cast<Reader*>(self);
      if (r->data.size() < n) return CAIRO_STATUS_READ_ERROR;
      std::copy_n(r->data.data(), n, out);
      r->data.remove_prefix(n);
      return CAIRO_STATUS_SUCCESS;
    }
  } reader{png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(Reader::read, &reader);
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  // Cairo holds ARGB in native 32-bit words, so comparing whole words avoids depending on byte
  // order. With a single row, the stride plays no part.
  const auto* words = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  EXPECT_EQ(words[0], 0xffff0000u);
  EXPECT_EQ(words[1], 0x80000080u);  // premultiplied blue at half alpha
  cairo_surface_destroy(s);
  // A 3 x 1 image needs 12 bytes and the buffer has 8.
  EXPECT_THROW(encode_png(rgba, 3, 1), std::runtime_error);
}

// Straight RGBA goes into the file as it is: colour under low or zero alpha survives, and every
// row filter the encoder may pick decodes back to the same bytes.
TEST(PixelRenderer, PngDecodesToExactlyThePixelsEncoded) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::function<Rgba(std::uint32_t, std::uint32_t)> pixel;
  };
  // Repeatable noise: the hash depends on the coordinates alone, and its unsigned arithmetic wraps
  // by definition. Alpha is noise too, so colour under arbitrary alpha is covered.
  const auto noise = [](std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = (x * 73856093u) ^ (y * 19349663u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return Rgba{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16),
                static_cast<std::uint8_t>(h >> 24)};
  };
  const Case cases[] = {
      {"opaque gradient", 64, 48,
       [](std::uint32_t x, std::uint32_t y) {
         return Rgba{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 200, 255};
       }},
      {"transparent with colour", 9, 4, [](std::uint32_t x, std::uint32_t y) {
         return Rgba{static_cast<std::uint8_t>(30 * x), 250, static_cast<std::uint8_t>(60 * y), 0};
       }},
      {"low alpha", 16, 16,
       [](std::uint32_t x, std::uint32_t y) {
         // Alpha runs from 1 to 6, where a round trip through premultiplied colour would lose most
         // of the colour detail.
         return Rgba{static_cast<std::uint8_t>(255 - x), static_cast<std::uint8_t>(17 * y), 3,
                     static_cast<std::uint8_t>(1 + (x + y) % 6)};
       }},
      {"one pixel", 1, 1, [](std::uint32_t, std::uint32_t) { return Rgba{12, 34, 56, 7}; }},
      {"odd width, one row", 7, 1, noise},
      {"odd widths", 13, 11, noise},
      {"flat panel with a line", 101, 33,
       [](std::uint32_t x, std::uint32_t y) {
         return y == 16 || x == 50 ? Rgba{255, 255, 255, 255} : Rgba{25, 25, 30, 255};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        for (std::uint8_t v : c.pixel(x, y)) rgba.push_back(v);
    const std::string png = encode_png(rgba, c.width, c.height);
    int w = 0, h = 0, channels = 0;
    // stb_image returns straight alpha, unlike cairo, so the comparison can be exact. The final 4
    // requests four channels per pixel whatever the file holds, which matches the layout of the
    // input.
    stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                             &w, &h, &channels, 4);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, static_cast<int>(c.width));
    EXPECT_EQ(h, static_cast<int>(c.height));
    EXPECT_EQ(std::vector<std::uint8_t>(decoded, decoded + rgba.size()), rgba);
    stbi_image_free(decoded);
  }
}

}  // namespace
