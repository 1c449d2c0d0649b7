#pragma once
// The main window's keyboard shortcuts: one action per frame from the keys pressed, and the help
// window that lists them.
//
// The keys, as the README lists them (Ctrl means the Control key held):
//   ? or F1        show or hide the keyboard help
//   Escape         close the accessibility settings and the help
//   Ctrl+H         show or hide the keyboard help
//   Ctrl+A         open or close the accessibility settings
//   Ctrl+D         show or hide the system dashboard
//   Ctrl+T         (reserved for the Tools menu; does nothing)
//   Ctrl+R         refresh the graph now
//   Ctrl+1 … 7     colour scheme: Default, High Contrast, Deuteranopia, Protanopia, Tritanopia,
//                  Dark, Light
//   Ctrl++ / Ctrl+=, Ctrl+-   larger / smaller text
//   P, M, G        the proprioception, metrics and graph builder windows (the frame's own keys)
//   V              the central area between the topology graph and the scene viewer
// While a text field has the keyboard only F1 and Escape act, so typing never toggles panels.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::desktop {
class Ui;
struct ColorPalette;
struct FrameInput;
}  // namespace orvane::desktop

namespace orvane::ui::app {

struct ShortcutAction {
  enum class Kind : std::uint8_t {
    None, ToggleHelp, CloseOverlays, ToggleAccessibility, ToggleDashboard, FocusTools, RefreshData,
    SelectColorScheme, IncreaseFontSize, DecreaseFontSize,
  };
  Kind kind = Kind::None;
  std::uint8_t scheme = 0;  // SelectColorScheme: 0..6
  bool operator==(const ShortcutAction&) const = default;
};

std::string_view to_string(ShortcutAction::Kind k) noexcept;

/// The keys a frame may act on, in the order they are tested.
enum class ShortcutKey : std::uint8_t {
  QuestionMark, Escape, F1, A, D, H, T, R, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7,
  Plus, Equals, Minus,
};

/// The table as a pure function: Escape and question mark and F1 whatever the flag, the Ctrl
/// column with the flag set, nothing otherwise.
std::optional<ShortcutAction> map_key_to_action(ShortcutKey key, bool ctrl);

/// Whether `key` was pressed in this frame's input (the question mark as typed text, or Slash
/// with Shift).
bool shortcut_key_pressed(const desktop::FrameInput& input, ShortcutKey key);

class KeyboardShortcuts {
 public:
  bool show_help = false;

  /// The first pressed key, in table order, that has an action decides; ToggleHelp flips
  /// `show_help` first. With `text_field_active` only F1 and Escape are looked at.
  ShortcutAction handle_input(const desktop::FrameInput& input, bool text_field_active);
  ShortcutAction handle_input(desktop::Ui& ui);
  /// The "⌨️ Keyboard Shortcuts" window at the centre of the screen, while `show_help`.
  void render_help(desktop::Ui& ui, const desktop::ColorPalette& palette);
};

/// The font-size step after Ctrl++ (0, 1, 2, 3 → 1, 2, 3, 3) and Ctrl+- (→ 0, 0, 1, 2).
std::uint8_t larger_font_step(std::uint8_t step);
std::uint8_t smaller_font_step(std::uint8_t step);

}  // namespace orvane::ui::app
