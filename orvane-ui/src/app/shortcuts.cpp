/*
 * Turns one frame's key input into application actions and draws the help window, both from the
 * single table `kBindings`. A row can carry a shortcut action, a view action, a help line, or a
 * help line with one of the two. `handle_input` tries the shortcut rows in the sequence
 * `kShortcutOrder` derives from their `order` and stops at the first hit, while `view_actions`
 * walks the table itself and collects every hit. Apart from `show_help`, which `handle_input`
 * flips and the help window's button clears, nothing is changed here: the caller carries out the
 * returned actions.
 */
#include "orvane/ui/app/shortcuts.hpp"

#include <array>

#include "orvane/desktop/input.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using Kind = ShortcutAction::Kind;

namespace {
// The window library's codes beyond the named ones.
constexpr int kSlash = 47, kEqual = 61, kMinus = 45, kKeypadSubtract = 333, kKeypadAdd = 334;

using Key = ShortcutKey;
using Mods = KeyModifiers;
using PK = interaction::frame::PanelKind::Kind;
constexpr ViewAction kNoView{};
constexpr ViewAction toggle(PK panel, std::string_view log_name) {
  return {ViewAction::Kind::TogglePanel, panel, log_name};
}
// `n` counts from zero, one less than the digit on the key: Ctrl+3 gives `scheme(2)`, which the
// frame code uses as an index into the list of colour schemes.
constexpr ShortcutAction scheme(std::uint8_t n) { return {Kind::SelectColorScheme, n}; }
// Marks a row that stays out of the shortcut test order; real orders must therefore stay below
// 255.
constexpr std::uint8_t kNoOrder = 0xff;

// Position in the table and `order` are separate: position sets the help lines and the sequence of
// view actions, `order` sets which shortcut wins. Rows of one section must stay adjacent, since
// the help prints a heading at each change of section. An empty key text hides a row from the help
// but leaves its key working, so the one line "Ctrl+1-7" speaks for seven rows. Rows without a key
// exist for the help alone.
constexpr KeyBinding kBindings[] = {
    {Key::QuestionMark, Mods::Any, {Kind::ToggleHelp}, kNoView, false, 0, "General", "?", "Show/hide this help"},
    {Key::F1, Mods::Any, {Kind::ToggleHelp}, kNoView, true, 2, "General", "F1", "Show/hide this help"},
    {Key::Escape, Mods::Any, {Kind::CloseOverlays}, kNoView, true, 1, "General", "ESC", "Close overlays"},
    {Key::R, Mods::Ctrl, {Kind::RefreshData}, kNoView, false, 7, "General", "Ctrl+R", "Refresh data"},
    {Key::A, Mods::Ctrl, {Kind::ToggleAccessibility}, kNoView, false, 3, "Panels", "Ctrl+A", "Toggle Accessibility"},
    {Key::D, Mods::Ctrl, {Kind::ToggleDashboard}, kNoView, false, 4, "Panels", "Ctrl+D", "Toggle Dashboard"},
    {Key::T, Mods::Ctrl, {Kind::FocusTools}, kNoView, false, 6, "Panels", "Ctrl+T", "Focus Tools menu"},
    {Key::H, Mods::Ctrl, {Kind::ToggleHelp}, kNoView, false, 5, "Panels", "Ctrl+H", "Toggle Help"},
    {Key::P, Mods::Plain, {}, toggle(PK::Proprioception, "Nerith Proprioception Panel"), false, kNoOrder, "Panels",
     "P", "Toggle Proprioception"},
    {Key::M, Mods::Plain, {}, toggle(PK::Metrics, "Nerith Metrics Dashboard"), false, kNoOrder, "Panels", "M",
     "Toggle Metrics Dashboard"},
    {Key::G, Mods::Plain, {}, toggle(PK::GraphBuilder, "Graph Builder"), false, kNoOrder, "Panels", "G",
     "Toggle Graph Builder"},
    {Key::V, Mods::Plain, {}, {ViewAction::Kind::SwitchCentralView}, false, kNoOrder, "Panels", "V",
     "Switch graph / scene view"},
    {Key::Digit1, Mods::Ctrl, scheme(0), kNoView, false, 8, "Accessibility", "Ctrl+1-7", "Select color scheme (1-7)"},
    {Key::Digit2, Mods::Ctrl, scheme(1), kNoView, false, 9, "Accessibility", "", ""},
    {Key::Digit3, Mods::Ctrl, scheme(2), kNoView, false, 10, "Accessibility", "", ""},
    {Key::Digit4, Mods::Ctrl, scheme(3), kNoView, false, 11, "Accessibility", "", ""},
    {Key::Digit5, Mods::Ctrl, scheme(4), kNoView, false, 12, "Accessibility", "", ""},
    {Key::Digit6, Mods::Ctrl, scheme(5), kNoView, false, 13, "Accessibility", "", ""},
    {Key::Digit7, Mods::Ctrl, scheme(6), kNoView, false, 14, "Accessibility", "", ""},
    {Key::Plus, Mods::Ctrl, {Kind::IncreaseFontSize}, kNoView, false, 15, "Accessibility", "Ctrl++", "Increase font size"},
    {Key::Equals, Mods::Ctrl, {Kind::IncreaseFontSize}, kNoView, false, 16, "Accessibility", "", ""},
    {Key::Minus, Mods::Ctrl, {Kind::DecreaseFontSize}, kNoView, false, 17, "Accessibility", "Ctrl+-", "Decrease font size"},
    {std::nullopt, Mods::Any, {}, kNoView, false, kNoOrder, "Navigation", "Tab", "Next element"},
    {std::nullopt, Mods::Any, {}, kNoView, false, kNoOrder, "Navigation", "Shift+Tab", "Previous element"},
    {std::nullopt, Mods::Any, {}, kNoView, false, kNoOrder, "Navigation", "Enter", "Activate"},
    {std::nullopt, Mods::Any, {}, kNoView, false, kNoOrder, "Navigation", "Space", "Select"},
};

bool is_shortcut(const KeyBinding& b) { return b.key && b.action.kind != Kind::None; }
bool is_view(const KeyBinding& b) { return b.key && b.view.kind != ViewAction::Kind::None; }

// The shortcut rows in their test order: with several pressed in one frame, the earliest wins.
constexpr std::size_t kShortcutCount = [] {
  // Each comparison adds 0 or 1, so the count follows the table when a row is added or removed.
  std::size_t n = 0;
  for (const KeyBinding& b : kBindings) n += b.order != kNoOrder;
  return n;
}();
// With exactly n ordered rows, being in range and free of repeats is enough to prove that no order
// is missing. The check for a key is what lets `handle_input` dereference `b.key` without testing
// it.
static_assert(
    [] {
      std::array<bool, kShortcutCount> seen{};
      for (const KeyBinding& b : kBindings) {
        if (b.order == kNoOrder) continue;
        // The range test has to come first, as it guards the index into `seen`.
        if (b.order >= kShortcutCount || seen[b.order] || !b.key || b.action.kind == Kind::None) return false;
        seen[b.order] = true;
      }
      return true;
    }(),
    "the shortcut rows' orders are 0 .. n-1, each once, each on a row with a key and an action");
// Inverts the table: slot `order` holds the row's index. Escape is row 2 with order 1, so slot 1
// holds 2, and F1, row 1 with order 2, lands in slot 2.
constexpr auto kShortcutOrder = [] {
  std::array<std::size_t, kShortcutCount> out{};
  for (std::size_t i = 0; i < std::size(kBindings); ++i)
    if (kBindings[i].order != kNoOrder) out[kBindings[i].order] = i;
  return out;
}();

// Ctrl rows ignore Shift, without which Ctrl and a shifted "=" could not reach the Plus row. Plain
// rows refuse both modifiers, so neither Ctrl+P nor Shift+P toggles a panel.
bool modifiers_match(const KeyBinding& b, bool ctrl, bool shift) {
  switch (b.modifiers) {
    case Mods::Any: return true;
    case Mods::Ctrl: return ctrl;
    case Mods::Plain: return !ctrl && !shift;
  }
  return false;
}

}  // namespace

std::span<const KeyBinding> key_bindings() { return kBindings; }

// Gives the key text of the first row that toggles `panel`, such as "M" for Metrics, and an empty
// view for a panel without a key.
std::string_view view_key_hint(PK panel) {
  for (const KeyBinding& b : kBindings)
    if (is_view(b) && b.view.kind == ViewAction::Kind::TogglePanel && b.view.panel == panel) return b.keys;
  return {};
}

// The names are indexed by the enumerator's value, so they must stand in the order of the enum.
// The assertion compares only the count; a swapped pair would still compile.
std::string_view to_string(Kind k) noexcept {
  static constexpr std::string_view kNames[] = {
      "None",       "ToggleHelp",  "CloseOverlays",     "ToggleAccessibility", "ToggleDashboard",
      "FocusTools", "RefreshData", "SelectColorScheme", "IncreaseFontSize",    "DecreaseFontSize"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(Kind::DecreaseFontSize) + 1);
  return kNames[static_cast<std::size_t>(k)];
}

// Looks a key up in table order without reading any input. R with Ctrl gives RefreshData, R
// without it gives nothing, and P gives nothing either way because its row holds only a view
// action.
std::optional<ShortcutAction> map_key_to_action(ShortcutKey key, bool ctrl) {
  for (const KeyBinding& b : kBindings)
    if (is_shortcut(b) && *b.key == key && (b.modifiers == Mods::Any || ctrl)) return b.action;
  return std::nullopt;
}

bool shortcut_key_pressed(const desktop::FrameInput& in, ShortcutKey key) {
  switch (key) {
    case ShortcutKey::QuestionMark:
      // The typed character finds the question mark wherever the keyboard layout puts it; Shift
      // with the slash key also counts when no such text arrived.
      return in.text.find('?') != std::string::npos || (in.shift && in.key_pressed(kSlash));
    case ShortcutKey::Escape: return in.key_pressed(desktop::key::Escape);
    case ShortcutKey::F1: return in.key_pressed(desktop::key::F1);
    case ShortcutKey::A: return in.key_pressed('A');
    case ShortcutKey::D: return in.key_pressed('D');
    case ShortcutKey::H: return in.key_pressed('H');
    case ShortcutKey::T: return in.key_pressed('T');
    case ShortcutKey::R: return in.key_pressed('R');
    // Plus needs Shift on the "=" key and Equals needs it released, so one press of that key
    // matches only one of the two rows.
    case ShortcutKey::Plus: return in.key_pressed(kKeypadAdd) || (in.shift && in.key_pressed(kEqual));
    case ShortcutKey::Equals: return !in.shift && in.key_pressed(kEqual);
    case ShortcutKey::Minus: return in.key_pressed(kMinus) || in.key_pressed(kKeypadSubtract);
    case ShortcutKey::P: return in.key_pressed('P');
    case ShortcutKey::M: return in.key_pressed('M');
    case ShortcutKey::G: return in.key_pressed('G');
    case ShortcutKey::V: return in.key_pressed('V');
    default: break;
  }
  // Whatever has no case above is taken for a digit, so a new key that is not one needs its own
  // case. Digit1 to Digit7 must be consecutive: Digit3 gives 2, hence the code `Num0 + 3`.
  int digit = static_cast<int>(key) - static_cast<int>(ShortcutKey::Digit1);
  return in.key_pressed(desktop::key::Num0 + 1 + digit);
}

// At most one action comes out per frame; with "?" and Escape pressed together, "?" wins and
// Escape is dropped. Help is already toggled on return, so a caller must not flip `show_help`
// again, whereas closing it for CloseOverlays is left to the caller.
ShortcutAction KeyboardShortcuts::handle_input(const desktop::FrameInput& in, bool text_field_active) {
  for (std::size_t i : kShortcutOrder) {
    const KeyBinding& b = kBindings[i];
    if (text_field_active && !b.while_typing) continue;
    if (!modifiers_match(b, in.ctrl, in.shift) || !shortcut_key_pressed(in, *b.key)) continue;
    if (b.action.kind == Kind::ToggleHelp) show_help = !show_help;
    return b.action;
  }
  return {};
}

// Unlike shortcuts, several view keys pressed in one frame all count, in table order.
std::vector<ViewAction> KeyboardShortcuts::view_actions(const desktop::FrameInput& in, bool text_field_active) {
  std::vector<ViewAction> out;
  if (text_field_active) return out;
  for (const KeyBinding& b : kBindings)
    if (is_view(b) && modifiers_match(b, in.ctrl, in.shift) && shortcut_key_pressed(in, *b.key)) out.push_back(b.view);
  return out;
}

ShortcutAction KeyboardShortcuts::handle_input(desktop::Ui& ui) {
  return handle_input(ui.input(), ui.text_field_active());
}

void KeyboardShortcuts::render_help(desktop::Ui& ui, const desktop::ColorPalette& palette) {
  if (!show_help) return;
  constexpr float kWidth = 500, kHeightGuess = 640, kMargin = 12;
  const desktop::Vec2 screen = ui.screen_size();
  // Centred on the screen: a fixed area (not movable, not resizable) with a title line of its own.
  const desktop::Vec2 pos{screen.x / 2 - kWidth / 2 - kMargin, std::max(0.0f, screen.y / 2 - kHeightGuess / 2)};
  ui.fixed_area("keyboard_help", pos, [&](desktop::Ui& ui) {
    ui.frame(
        [&](desktop::Ui& ui) {
          w::sized_column(ui, "keyboard_help_body", {kWidth, kHeightGuess - 2 * kMargin}, [&](desktop::Ui& ui) {
            w::heading(ui, "⌨️ Keyboard Shortcuts");
            w::separator(ui);
            w::heading(ui, "Keyboard Navigation");
            w::text(ui, "Orvane is fully keyboard accessible!");
            w::separator(ui);
            w::space(ui, 5);
            std::string_view section;
            for (const KeyBinding& b : kBindings) {
              // Skips the rows whose keys another row's line already covers.
              if (b.keys.empty()) continue;
              // `section` starts empty, so the first heading gets no gap above it.
              if (b.section != section) {
                if (!section.empty()) w::space(ui, 10);
                section = b.section;
                w::text(ui, section, w::kBodySize, palette.accent, true);
              }
              w::row(ui, [&](desktop::Ui& ui) {
                w::mono_text(ui, b.keys, w::kBodySize, palette.healthy);
                w::text(ui, "→");
                w::text(ui, b.help);
              });
            }
            w::space(ui, 10);
            w::separator(ui);
            w::row(ui, [&](desktop::Ui& ui) {
              if (w::button(ui, "✓ Close (ESC)")) show_help = false;
            });
          });
        },
        palette.surface, palette.border);
  });
}

// Both steps stop at the ends of 0 to 3, because callers cast the result back to a font size.
// Without the test for 0, the smaller step would wrap round to 255.
std::uint8_t larger_font_step(std::uint8_t step) { return step >= 3 ? 3 : step + 1; }
std::uint8_t smaller_font_step(std::uint8_t step) { return step == 0 ? 0 : step - 1; }

}  // namespace orvane::ui::app
