#pragma once
// Frames without a window: a given size, virtual time and queued input, giving the toolkit's
// draw data and the journal of every shape painted.

#include <functional>
#include <memory>
#include <optional>

#include "orvane/desktop/input.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/ui.hpp"

struct ImDrawData;

namespace orvane::desktop {

struct FrameState;

class HeadlessFrames {
 public:
  explicit HeadlessFrames(Vec2 size = {1400, 900});
  /// `FirstBuild::AfterFirstLayout`: the fonts are built as a window builds them, once, with
  /// the characters its first frame draws.
  HeadlessFrames(Vec2 size, FirstBuild first);
  ~HeadlessFrames();
  HeadlessFrames(const HeadlessFrames&) = delete;
  HeadlessFrames& operator=(const HeadlessFrames&) = delete;

  void push(const InputEvent& e);
  // Input helpers: each pushes the events a user would cause; presses and releases take a
  // frame each, so run a few frames (or `run_until_idle`) after them.
  void move_to(Vec2 p);
  void click(Vec2 p, int button = 0);
  void double_click(Vec2 p);
  void drag(Vec2 from, Vec2 to, int steps = 4, int button = 0);
  void press_key(int code);
  void scroll(float notches_y);

  /// One frame of `dt` virtual seconds.
  void run(const std::function<void(Ui&)>& body, double dt = 1.0 / 60);
  /// Frames until the input queue is empty, then one more; returns the number run.
  int run_until_idle(const std::function<void(Ui&)>& body, double dt = 1.0 / 60, int max_frames = 200);

  const Journal& journal() const;
  const FrameInput& last_input() const;
  ImDrawData* draw_data() const;
  double time() const;
  void resize(Vec2 size);
  /// Seconds after the last frame at which the painters asked for the next (0: at once).
  std::optional<double> repaint_after() const;
  /// Seconds after the last frame at which its earliest look between frames comes due.
  std::optional<double> look_after() const;
  /// Runs every look pending, as a window does when they come due (the one due last sets the
  /// time); true when one found a change and a window would paint.
  bool look();
  bool close_requested() const;
  /// Whether the last frame drew characters the atlas lacked (as U+FFFD); a window shows no
  /// such frame and draws the next at once, with them.
  bool lacked_glyphs() const;
  /// The font atlas's builds with the real faces so far.
  int font_builds() const;
  /// The journal is kept by default; measurements turn it off.
  void set_journal(bool on);

 private:
  std::unique_ptr<FrameState> s_;
};

}  // namespace orvane::desktop
