// The software renderer beside Mesa's llvmpipe drawing the same frame through OpenGL 3.3, both over
// one opaque background, compared by ImageMagick with a fuzz of 3/255.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "orvane/pixel/gl_reference.hpp"
#include "orvane/pixel/interface_scene.hpp"
#include "orvane/render/pixel_renderer.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace {

using namespace orvane;

// The pixels `compare` counts as further apart than the fuzz.
long differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b) {
  // AE prints the count of differing pixels, and compare writes it to stderr, hence the 2>&1.
  // 1.18% of 255 is 3.009, just enough to let a channel difference of 3 pass. The null: output
  // drops the difference image.
  std::string cmd = "compare -metric AE -fuzz 1.18% '" + a.string() + "' '" + b.string() + "' null: 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256] = {};
  std::string text;
  while (fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  // stol takes the leading number and throws when the text starts with something else, such as an
  // error message.
  try {
    return std::stol(text);
  } catch (...) {
    ADD_FAILURE() << "compare said: " << text;
    return -1;
  }
}

struct Case {
  const char* name;
  std::uint32_t width, height;
  float scale;
  std::size_t triangles;
};

TEST(PixelRendererBesideLlvmpipe, AgreesOnNearlyEveryPixel) {
  // Mesa reads this when it chooses a driver, so it has to be set before the display and the GL
  // context exist.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  pixel::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  orvane::testing::TempDir dir;
  render::TextureDelta textures = pixel::scene_textures();

  for (const Case& c : {Case{"interface", 1400, 900, 1.0f, 5000}, Case{"dense", 640, 480, 1.0f, 20000},
                        Case{"scaled", 700, 450, 1.5f, 3000}}) {
    SCOPED_TRACE(c.name);
    // The scene is laid out in points, the renderers in pixels: 700 x 450 at scale 1.5 gives a
    // scene of about 466.7 x 300 points.
    auto scene = pixel::interface_scene(static_cast<float>(c.width) / c.scale, static_cast<float>(c.height) / c.scale,
                                        c.triangles, 7);
    render::PlendraPixelRenderer soft(c.width, c.height);
    soft.set_pixels_per_point(c.scale);
    soft.update_textures(textures);
    auto ours = soft.render(scene);

    pixel::GlReference gl(c.width, c.height);
    EXPECT_NE(gl.renderer_name().find("llvmpipe"), std::string::npos) << gl.renderer_name();
    gl.set_pixels_per_point(c.scale);
    // GL is given the texels the software renderer holds after its update, so both sample the same
    // image.
    for (std::uint64_t id : {pixel::kFontTexture, pixel::kImageTexture}) {
      const render::Pixmap* t = soft.texture(id);
      ASSERT_NE(t, nullptr);
      gl.set_texture(id, t->width, t->height, t->pixels);
    }
    auto theirs = render::unpremultiply_rgba(gl.render(scene));

    auto ours_png = dir.file(std::string(c.name) + "-soft.png"), theirs_png = dir.file(std::string(c.name) + "-gl.png");
    render::write_png(ours_png, *ours, c.width, c.height);
    render::write_png(theirs_png, theirs, c.width, c.height);
    long differ = differing_pixels(ours_png, theirs_png);
    const double total = static_cast<double>(c.width) * c.height;
    // A failed comparison returns -1, which the upper bound alone would let through. That bound is
    // 0.5%, or 6300 pixels of the 1400 x 900 case.
    EXPECT_GE(differ, 0);
    EXPECT_LE(static_cast<double>(differ), total * 0.005) << differ << " of " << total << " pixels differ";
    // The expectations above are not fatal, so the images of a failing case are copied too. The
    // variable has to name an existing directory, as copy_file throws otherwise.
    if (const char* keep = std::getenv("ORVANE_KEEP_PIXELS")) {
      std::filesystem::copy_file(ours_png, std::filesystem::path(keep) / ours_png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(theirs_png, std::filesystem::path(keep) / theirs_png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
}

}  // namespace
