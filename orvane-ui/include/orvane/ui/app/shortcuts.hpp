#pragma once
// The main window's keys: one table of rows (the key, its help text, whether it acts while a
// text field types, and its action) read by the key handling, the help window and the View
// menu's hints. Ctrl means the Control key held; while a text field has the keyboard only F1 and
// Escape act, so typing never toggles panels. Tab, Shift+Tab, Enter and Space are the toolkit's
// own focus keys: the help lists them and nothing here handles them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/interaction/panel_id.hpp"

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

/// The keys a frame may act on.
enum class ShortcutKey : std::uint8_t {
  QuestionMark, Escape, F1, A, D, H, T, R, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7,
  Plus, Equals, Minus, P, M, G, V,
};

/// What a view key does: flip a panel's switch (logging "{log_name} enabled|disabled") or switch
/// the central area between the graph and the scene viewer.
struct ViewAction {
  enum class Kind : std::uint8_t { None, TogglePanel, SwitchCentralView };
  Kind kind = Kind::None;
  interaction::frame::PanelKind::Kind panel = interaction::frame::PanelKind::Kind::TopMenu;
  std::string_view log_name{};
};

enum class KeyModifiers : std::uint8_t {
  Any,    // with or without Ctrl
  Ctrl,   // Ctrl held
  Plain,  // neither Ctrl nor Shift
};

/// One row of the key table. A shortcut row (`action`) competes with the others: the first one
/// pressed, in `order`, is the frame's one shortcut. A view row (`view`) acts whenever pressed.
struct KeyBinding {
  std::optional<ShortcutKey> key;  // none: the toolkit's own key, listed in the help only
  KeyModifiers modifiers;
  ShortcutAction action;
  ViewAction view;
  bool while_typing;
  std::uint8_t order;          // the shortcut rows' test order
  std::string_view section;    // the help window's section
  std::string_view keys;       // the help row's key text; empty: folded into the row above
  std::string_view help;
};

/// The table, in the help window's order.
std::span<const KeyBinding> key_bindings();
/// The key text of the view row that flips `panel` ("P"), empty when none does.
std::string_view view_key_hint(interaction::frame::PanelKind::Kind panel);

/// The shortcut rows as a pure function: Escape and question mark and F1 whatever the flag, the
/// Ctrl rows with the flag set, nothing otherwise (view keys included).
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
  /// The view rows pressed in this frame, in table order (none while a text field types).
  static std::vector<ViewAction> view_actions(const desktop::FrameInput& input, bool text_field_active);
  /// The "⌨️ Keyboard Shortcuts" window at the centre of the screen, while `show_help`.
  void render_help(desktop::Ui& ui, const desktop::ColorPalette& palette);
};

/// The font-size step after Ctrl++ (0, 1, 2, 3 → 1, 2, 3, 3) and Ctrl+- (→ 0, 0, 1, 2).
std::uint8_t larger_font_step(std::uint8_t step);
std::uint8_t smaller_font_step(std::uint8_t step);

}  // namespace orvane::ui::app
