#include "orvane/desktop/input.hpp"

#include <algorithm>
#include <bitset>

#include <imgui.h>

#include "orvane/core/serial/json.hpp"

namespace orvane::desktop {

std::string key_name(int code) {
  if (code >= key::A && code <= key::Z) return std::string(1, static_cast<char>(code));
  if (code >= key::Num0 && code <= key::Num9) return std::string(1, static_cast<char>(code));
  if (code >= key::F1 && code <= key::F12) return "F" + std::to_string(code - key::F1 + 1);
  switch (code) {
    case key::Space: return "Space";
    case key::Escape: return "Escape";
    case key::Enter: return "Enter";
    case key::Tab: return "Tab";
    case key::Backspace: return "Backspace";
    case key::Insert: return "Insert";
    case key::Delete: return "Delete";
    case key::Right: return "ArrowRight";
    case key::Left: return "ArrowLeft";
    case key::Down: return "ArrowDown";
    case key::Up: return "ArrowUp";
    case key::PageUp: return "PageUp";
    case key::PageDown: return "PageDown";
    case key::Home: return "Home";
    case key::End: return "End";
    case 45: return "Minus";
    case 61: return "Equals";
    case 44: return "Comma";
    case 46: return "Period";
    case 47: return "Slash";
  }
  return "Key" + std::to_string(code);
}

bool FrameInput::key_pressed(int code) const { return std::find(pressed.begin(), pressed.end(), code) != pressed.end(); }


FrameInput InputQueue::take_frame(ImGuiIO* io) {
  FrameInput out;
  std::bitset<key::Last + 1> keys_moved;
  std::bitset<3> buttons_moved;
  bool button_moved = false;
  bool pointer_moved = false;
  bool key_pressed = false;
  Vec2 notches;
  while (!events_.empty()) {
    const InputEvent& e = events_.front();
    switch (e.kind) {
      case InputEvent::Kind::Key: {
        if (e.code < 0 || e.code > key::Last) break;
        if (keys_moved[e.code] || keys_[e.code] == e.down) {
          if (keys_moved[e.code]) goto done;  // its next transition waits for the next frame
          break;                              // a repeat: no transition
        }
        // A key pressed in this frame is seen with the modifiers held when it went down: a
        // modifier's change after it (Ctrl let go before the 2 of Ctrl+2) waits for the next frame.
        const bool modifier = e.code >= key::LeftShift && e.code <= key::RightSuper;
        if (modifier && key_pressed) goto done;
        if (!modifier && e.down) key_pressed = true;
        keys_moved[e.code] = true;
        keys_[e.code] = e.down;
        (e.down ? out.pressed : out.released).push_back(e.code);
        out.events.push_back(e);
        break;
      }
      case InputEvent::Kind::Button:
        if (e.code < 0 || e.code > 2) break;
        if (buttons_[e.code] == e.down && !buttons_moved[e.code]) break;
        // A button change waits for its own frame after a move or another change of the same
        // button, so the toolkit sees where it happened and every phase of a drag.
        if (buttons_moved[e.code] || pointer_moved) goto done;
        buttons_moved[e.code] = true;
        button_moved = true;
        buttons_[e.code] = e.down;
        break;
      case InputEvent::Kind::Move:
        // A move after a button change waits, so the toolkit sees the change where it happened.
        if (button_moved) goto done;
        pointer_ = e.pos;
        pointer_moved = true;
        break;
      case InputEvent::Kind::Leave:
        if (button_moved) goto done;
        pointer_.reset();
        break;
      case InputEvent::Kind::Focus:
        out.events.push_back(e);
        if (io) io->AddFocusEvent(e.down);
        break;
      case InputEvent::Kind::Scroll:
        notches += e.pos;
        break;
      case InputEvent::Kind::Text:
        if (e.ch >= 0x20 && e.ch != 0x7F) {
          core::serial::append_utf8(out.text, e.ch);
          out.events.push_back(e);
        }
        if (io) io->AddInputCharacter(static_cast<unsigned>(e.ch));
        break;
    }
    events_.pop_front();
  }
done:
  out.pointer = pointer_;
  out.scroll = notches * kPointsPerNotch;
  out.ctrl = keys_[key::LeftControl] || keys_[key::RightControl];
  out.shift = keys_[key::LeftShift] || keys_[key::RightShift];
  out.alt = keys_[key::LeftAlt] || keys_[key::RightAlt];
  out.super = keys_[key::LeftSuper] || keys_[key::RightSuper];
  if (io) {
    for (int k = 0; k <= key::Last && k < 512; ++k) io->KeysDown[k] = keys_[k];
    for (int b = 0; b < 3; ++b) io->MouseDown[b] = buttons_[b];
    io->MousePos = pointer_ ? ImVec2(pointer_->x, pointer_->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    io->MouseWheel = notches.y;
    io->MouseWheelH = notches.x;
    io->KeyCtrl = out.ctrl;
    io->KeyShift = out.shift;
    io->KeyAlt = out.alt;
    io->KeySuper = out.super;
    // The toolkit presses a focused control with Space only, and gives Enter to text fields:
    // Enter presses it as well, where no text field has the keyboard.
    const bool enter = keys_[key::Enter] || keys_[key::KeypadEnter];
    io->NavInputs[ImGuiNavInput_Activate] = enter && !io->WantTextInput ? 1.0f : 0.0f;
    // Its own Tab reaches text fields only: outside one, Tab moves to the next control in reading
    // order (right, then the next line) and Shift+Tab back, as its arrows do. Ctrl+Tab stays its
    // own, to go from window to window.
    tab_moves_ = keys_[key::Tab] && !out.ctrl && !io->WantTextInput;
    io->NavInputs[ImGuiNavInput_KeyRight_] = tab_moves_ && !out.shift ? 1.0f : 0.0f;
    io->NavInputs[ImGuiNavInput_KeyLeft_] = tab_moves_ && out.shift ? 1.0f : 0.0f;
    if (tab_moves_) io->KeysDown[key::Tab] = false;
  }
  return out;
}

}  // namespace orvane::desktop
