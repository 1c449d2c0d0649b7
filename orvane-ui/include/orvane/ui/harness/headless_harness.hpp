#pragma once
// Drives the whole desktop application without a window, for tests: input queued through the
// kit, frames on a virtual clock of exactly 60 a second, what each frame showed, and the last
// frame's pixels through the software renderer.
//
// The kit hands the toolkit one transition of a key or button per frame (the toolkit reads their
// state once a frame and would lose a press and release given together), so a `click` completes
// in the second frame after it, and the modifiers of `key_press_with_modifiers` stay held for the
// frames of that press.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/input.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/render/pixel_renderer.hpp"

namespace orvane::ui::app {
class OrvaneApp;
}
namespace orvane::desktop {
class HeadlessFrames;
class Journal;
}

namespace orvane::ui::harness {

using interaction::frame::FrameIntrospection;
using interaction::frame::PanelKind;

/// The screen a harness starts with, in points.
inline constexpr desktop::Vec2 kDefaultScreenSize{1280, 720};
inline constexpr double kFrameStep = 1.0 / 60.0;

struct Modifiers {
  bool ctrl = false, shift = false, alt = false, command = false;
};

/// What the toolkit saw of the primary button in the last frame.
struct PointerButtons {
  bool down = false, pressed = false, released = false;
};

struct PixelCapture {
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
  std::uint32_t width = 0, height = 0;
};

class HeadlessHarness {
 public:
  /// An application from `OrvaneApp::new_headless` whose first frame switches the start-up
  /// awakening off. Throws the application's construction error.
  HeadlessHarness();
  explicit HeadlessHarness(desktop::Vec2 screen_size);
  static HeadlessHarness with_screen_size(float width, float height);
  HeadlessHarness(HeadlessHarness&&) noexcept;
  HeadlessHarness& operator=(HeadlessHarness&&) noexcept;
  ~HeadlessHarness();

  /// Advances the clock by 1/60 s, hands the queued input to the kit, runs the application's
  /// frame and records what it showed.
  const FrameIntrospection& run_frame();
  /// The records of the `n` frames run by this call, in order.
  std::vector<const FrameIntrospection*> run_frames(std::size_t n);

  // Input: each call only queues; the next frames deliver it in call order.
  void pointer_move(float x, float y);
  /// Primary press and release where the pointer is, moving it there first when it is not.
  void click(float x, float y);
  void key_press_with_modifiers(int key, Modifiers modifiers);
  void key_press(int key) { key_press_with_modifiers(key, {}); }
  void type_text(std::string_view text);
  /// Events queued since the last frame.
  const std::vector<desktop::InputEvent>& pending_events() const { return pending_; }

  // The last frame (empty and false before the first).
  std::vector<PanelKind> visible_panels() const;
  bool is_showing_data(std::string_view data_id) const;
  bool is_panel_visible(const PanelKind& kind) const;
  const std::vector<FrameIntrospection>& frames() const { return frames_; }
  const desktop::FrameInput& last_input() const;
  PointerButtons last_buttons() const { return buttons_; }
  /// The application's frame time in the last frame.
  double last_frame_time() const { return frame_time_; }

  /// The last frame's draw data as clipped meshes in points (none before the first frame).
  std::vector<render::ClippedPrimitive> tessellate() const;
  /// The last frame drawn by the software renderer at the screen size (each dimension truncated,
  /// negative and NaN giving 0); before any frame the renderer's cleared image. A zero dimension
  /// throws DisplayError (PixmapCreation) and changes nothing.
  PixelCapture render_pixels() const;

  /// The last frame's shape journal.
  const desktop::Journal& journal() const;
  desktop::Vec2 screen_size() const { return screen_size_; }
  double time() const { return time_; }
  app::OrvaneApp& app() { return *app_; }

 private:
  std::unique_ptr<app::OrvaneApp> app_;
  std::unique_ptr<desktop::HeadlessFrames> kit_;
  std::vector<desktop::InputEvent> pending_;
  std::vector<FrameIntrospection> frames_;
  desktop::Vec2 screen_size_;
  double time_ = 0.0;
  double frame_time_ = 0.0;
  PointerButtons buttons_;
  std::optional<desktop::Vec2> pointer_;  // where the queued input leaves the pointer
  // The font atlas as coverage, read in the first frame (the kit builds it with the context).
  std::shared_ptr<render::FontImage> font_;
};

/// Screen points to pixels: truncation, negative and NaN to 0, 2^32 and above to 4294967295.
std::uint32_t to_pixels(float points);

}  // namespace orvane::ui::harness
