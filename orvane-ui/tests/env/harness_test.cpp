// The headless harness on the application: frames and their records, input queued through the
// kit (a click and a modified key press spread over the frames of their transitions), the
// virtual clock, the observations before any frame, and captures through the software renderer.
// The application reads the environment, so each case runs in a child with private directories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "orvane/desktop/error.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/harness/headless_harness.hpp"

namespace orvane::ui::harness {
namespace {

using PK = interaction::frame::PanelKind::Kind;
using testing::EnvVars;
namespace key = desktop::key;

// Two tables and one longer scenario pin down what callers of HeadlessHarness can rely on. Each
// entry of the first table builds its own harness, and the loop runs it in isolation under this
// environment, so no queued event or clock value carries over to the next case. The input cases
// share a rhythm: queue events, run a frame, then read what that frame consumed. The closing table
// checks the conversion from points to pixels and needs no harness.
const EnvVars kQuiet = {{"ORVANE_NO_FALLBACK", "true"}};

TEST(HeadlessHarness, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"three frames give three records and the panels of the third",
       [] {
         HeadlessHarness h;
         const auto records = h.run_frames(3);
         ASSERT_EQ(records.size(), 3u);
         EXPECT_EQ(h.frames().size(), 3u);
         // Compares addresses: the returned records point into the harness's own list, so they
         // must not outlive it.
         EXPECT_EQ(records[2], &h.frames().back());
         EXPECT_EQ(h.visible_panels(), h.frames().back().visible_panel_kinds());
         EXPECT_FALSE(h.visible_panels().empty());
         EXPECT_TRUE(h.run_frames(0).empty());
         EXPECT_EQ(h.frames().size(), 3u);
       }},
      {"modifiers are held for the frames of one press",
       [] {
         HeadlessHarness h;
         h.run_frame();
         h.key_press_with_modifiers(key::A, Modifiers{.ctrl = true});
         h.run_frame();
         EXPECT_TRUE(h.last_input().ctrl);
         // The modifier goes down before the key and, in the next frame, comes up after it, so A
         // is never down without Ctrl.
         EXPECT_EQ(h.last_input().pressed, (std::vector<int>{key::LeftControl, key::A}));
         h.run_frame();
         EXPECT_EQ(h.last_input().released, (std::vector<int>{key::A, key::LeftControl}));
         EXPECT_FALSE(h.last_input().ctrl);
         h.run_frame();
         EXPECT_FALSE(h.last_input().ctrl);
       }},
      {"a click is two events and completes in the second frame",
       [] {
         HeadlessHarness h;
         // The move gets a frame of its own, which empties the queue; the count of two below is
         // then the click alone.
         h.pointer_move(600, 400);
         h.run_frame();
         h.click(600, 400);
         ASSERT_EQ(h.pending_events().size(), 2u);
         EXPECT_EQ(h.pending_events()[0].kind, desktop::InputEvent::Kind::Button);
         EXPECT_TRUE(h.pending_events()[0].down);
         EXPECT_FALSE(h.pending_events()[1].down);
         h.run_frame();
         EXPECT_TRUE(h.last_buttons().pressed);
         // The release stays queued for the next frame, so the press is seen as a state of its
         // own.
         EXPECT_FALSE(h.last_buttons().released);
         h.run_frame();
         EXPECT_TRUE(h.last_buttons().released);
         EXPECT_FALSE(h.last_buttons().down);
       }},
      {"input of different kinds arrives in call order",
       [] {
         HeadlessHarness h;
         h.pointer_move(10, 20);
         h.key_press(key::Tab);
         h.type_text("hé");
         EXPECT_EQ(h.pending_events().size(), 5u);  // move, press, release, two characters
         h.run_frame();
         ASSERT_TRUE(h.last_input().pointer.has_value());
         EXPECT_FLOAT_EQ(h.last_input().pointer->x, 10);
         EXPECT_EQ(h.last_input().pressed, std::vector<int>{key::Tab});
         // The first frame takes the move and the press and stops at the release. The text queued
         // behind it waits too, which keeps call order: two events now, three in the next frame.
         EXPECT_EQ(h.last_input().text, "");
         h.run_frame();
         EXPECT_EQ(h.last_input().released, std::vector<int>{key::Tab});
         EXPECT_EQ(h.last_input().text, "hé");
       }},
      {"the sixtieth frame is at one second",
       [] {
         HeadlessHarness h;
         h.run_frames(60);
         // Each frame advances the clock by 1/60 s, the first one included; starting at zero would
         // put the sixtieth at 59/60, about 0.983. The tolerance absorbs floating-point rounding.
         EXPECT_NEAR(h.last_frame_time(), 1.0, 1e-9);
         EXPECT_NEAR(h.time(), 1.0, 1e-9);
       }},
      {"nothing is visible before the first frame",
       [] {
         HeadlessHarness h;
         EXPECT_TRUE(h.visible_panels().empty());
         for (auto kind : {PK::TopMenu, PK::Controls, PK::Dashboard, PK::GraphCanvas, PK::Awakening})
           EXPECT_FALSE(h.is_panel_visible(kind));
         EXPECT_FALSE(h.is_showing_data("a"));
         EXPECT_TRUE(h.tessellate().empty());
         const auto cleared = h.render_pixels();
         EXPECT_EQ(cleared.width, 1280u);
         EXPECT_EQ(cleared.height, 720u);
         // Must hold before the check below, because all_of is true for an empty range.
         ASSERT_EQ(cleared.rgba.size(), 1280u * 720u * 4u);
         EXPECT_TRUE(std::all_of(cleared.rgba.begin(), cleared.rgba.end(), [](auto b) { return b == 0; }));
       }},
      {"a zero screen is refused",
       [] {
         auto h = HeadlessHarness::with_screen_size(0, 0);
         // The frame itself runs at zero size; only the capture throws, and the frame's record
         // survives it.
         h.run_frame();
         try {
           (void)h.render_pixels();
           ADD_FAILURE() << "no error";
         } catch (const desktop::DisplayError& e) {
           EXPECT_EQ(e.kind(), desktop::DisplayError::Kind::PixmapCreation);
         }
         EXPECT_EQ(h.frames().size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ORVANE_EXPECT_ISOLATED((kQuiet), c.check);
  }
}

TEST(HeadlessHarness, ACaptureShowsTheTopMenuWhereTheClearedImageIsEmpty) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto h = HeadlessHarness::with_screen_size(640, 360);
    // Taken before any frame, this is the blank baseline for the later capture.
    const auto cleared = h.render_pixels();
    h.run_frames(2);
    ASSERT_TRUE(h.is_panel_visible(PK::TopMenu));
    EXPECT_FALSE(h.tessellate().empty());
    const auto shot = h.render_pixels();
    ASSERT_EQ(shot.rgba.size(), cleared.rgba.size());
    // The menu bar's rows: opaque panel fill where the cleared image is transparent.
    std::size_t opaque = 0;
    // Four bytes per pixel with alpha last: x = 2, y = 1 is pixel 642, so its alpha is byte 2571.
    for (std::size_t y = 0; y < 20; ++y)
      for (std::size_t x = 0; x < 640; ++x) opaque += shot.rgba[(y * 640 + x) * 4 + 3] == 255;
    // More than half of the 12800 pixels in these 20 rows.
    EXPECT_GT(opaque, 640u * 10u);
    EXPECT_NE(shot.rgba, cleared.rgba);
  });
}

TEST(HeadlessHarness, PixelSizesOfScreenPoints) {
  struct Case {
    float points;
    std::uint32_t pixels;
  };
  // Fractions are dropped, negatives and NaN give 0, and 5e9 is held at the largest 32-bit value.
  // A bare cast of -3, NaN or 5e9 would be undefined behaviour.
  for (const Case c : {Case{1280.9f, 1280}, Case{0.0f, 0}, Case{-3.0f, 0}, Case{std::nanf(""), 0},
                       Case{5e9f, 4294967295u}})
    EXPECT_EQ(to_pixels(c.points), c.pixels) << c.points;
}

}  // namespace
}  // namespace orvane::ui::harness
