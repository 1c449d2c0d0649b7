#pragma once
// Window input as a queue: the window's callbacks push events, and each frame takes them in
// arrival order up to the second transition of any one key or button, so a press and its release
// arrive in two frames (the toolkit reads key state once per frame and would miss the pair).
// Pointer moves and button changes also take turns, so a drag shows its press, its movement and
// its release in frames of their own.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"

struct ImGuiIO;

namespace orvane::desktop {

/// Key codes (the window library's own values).
namespace key {
constexpr int Space = 32, A = 65, Z = 90, Num0 = 48, Num9 = 57;
constexpr int Escape = 256, Enter = 257, Tab = 258, Backspace = 259, Insert = 260, Delete = 261, Right = 262,
              Left = 263, Down = 264, Up = 265, PageUp = 266, PageDown = 267, Home = 268, End = 269, F1 = 290,
              F12 = 301, KeypadEnter = 335, LeftShift = 340, LeftControl = 341, LeftAlt = 342, LeftSuper = 343, RightShift = 344,
              RightControl = 345, RightAlt = 346, RightSuper = 347, Last = 348;
}  // namespace key

/// A key's name as the fixture prints it ("A", "Delete", "F5", "Space"); "Key<code>" otherwise.
std::string key_name(int code);

/// Points of scroll per wheel notch.
constexpr float kPointsPerNotch = 50.0f;

struct InputEvent {
  enum class Kind : std::uint8_t { Key, Button, Move, Scroll, Text, Leave, Focus };
  Kind kind = Kind::Move;
  int code = 0;       // key code or button 0..2
  bool down = false;  // Key, Button; Focus: gained
  Vec2 pos;           // Move: pointer; Scroll: notches (x, y)
  char32_t ch = 0;    // Text

  static InputEvent key(int code, bool down) { return {Kind::Key, code, down, {}, 0}; }
  static InputEvent button(int b, bool down) { return {Kind::Button, b, down, {}, 0}; }
  static InputEvent move(Vec2 p) { return {Kind::Move, 0, false, p, 0}; }
  static InputEvent scroll(Vec2 notches) { return {Kind::Scroll, 0, false, notches, 0}; }
  static InputEvent text(char32_t c) { return {Kind::Text, 0, false, {}, c}; }
  static InputEvent leave() { return {Kind::Leave, 0, false, {}, 0}; }
  static InputEvent focus(bool gained) { return {Kind::Focus, 0, gained, {}, 0}; }
};

/// What one frame received.
struct FrameInput {
  std::vector<int> pressed;   // keys pressed this frame, in order
  std::vector<int> released;
  /// The frame's key transitions, printable characters and focus changes, in arrival order.
  std::vector<InputEvent> events;
  std::string text;           // typed characters, UTF-8
  Vec2 scroll;                // in points; raw and smoothed are the same here
  std::optional<Vec2> pointer;
  bool ctrl = false, shift = false, alt = false, super = false;

  bool key_pressed(int code) const;
};

class InputQueue {
 public:
  void push(const InputEvent& e) { events_.push_back(e); }
  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }

  /// Takes this frame's events and applies them to the toolkit's input state (when given).
  FrameInput take_frame(ImGuiIO* io);
  /// Whether the last frame taken gave the toolkit Tab as a move to the next or previous control.
  bool tab_moves() const { return tab_moves_; }

 private:
  bool tab_moves_ = false;
  std::deque<InputEvent> events_;
  bool keys_[key::Last + 1] = {};
  bool buttons_[3] = {};
  std::optional<Vec2> pointer_;
};

}  // namespace orvane::desktop
