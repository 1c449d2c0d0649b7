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

constexpr std::array<ShortcutKey, 18> kOrder = {
    ShortcutKey::QuestionMark, ShortcutKey::Escape, ShortcutKey::F1,     ShortcutKey::A,      ShortcutKey::D,
    ShortcutKey::H,            ShortcutKey::T,      ShortcutKey::R,      ShortcutKey::Digit1, ShortcutKey::Digit2,
    ShortcutKey::Digit3,       ShortcutKey::Digit4, ShortcutKey::Digit5, ShortcutKey::Digit6, ShortcutKey::Digit7,
    ShortcutKey::Plus,         ShortcutKey::Equals, ShortcutKey::Minus};

}  // namespace

std::string_view to_string(Kind k) noexcept {
  static constexpr std::string_view kNames[] = {
      "None",       "ToggleHelp",  "CloseOverlays",     "ToggleAccessibility", "ToggleDashboard",
      "FocusTools", "RefreshData", "SelectColorScheme", "IncreaseFontSize",    "DecreaseFontSize"};
  return kNames[static_cast<std::size_t>(k)];
}

std::optional<ShortcutAction> map_key_to_action(ShortcutKey key, bool ctrl) {
  switch (key) {
    case ShortcutKey::QuestionMark:
    case ShortcutKey::F1: return ShortcutAction{Kind::ToggleHelp};
    case ShortcutKey::Escape: return ShortcutAction{Kind::CloseOverlays};
    default: break;
  }
  if (!ctrl) return std::nullopt;
  switch (key) {
    case ShortcutKey::H: return ShortcutAction{Kind::ToggleHelp};
    case ShortcutKey::A: return ShortcutAction{Kind::ToggleAccessibility};
    case ShortcutKey::D: return ShortcutAction{Kind::ToggleDashboard};
    case ShortcutKey::T: return ShortcutAction{Kind::FocusTools};
    case ShortcutKey::R: return ShortcutAction{Kind::RefreshData};
    case ShortcutKey::Plus:
    case ShortcutKey::Equals: return ShortcutAction{Kind::IncreaseFontSize};
    case ShortcutKey::Minus: return ShortcutAction{Kind::DecreaseFontSize};
    default: break;
  }
  if (key >= ShortcutKey::Digit1 && key <= ShortcutKey::Digit7)
    return ShortcutAction{Kind::SelectColorScheme,
                          static_cast<std::uint8_t>(static_cast<int>(key) - static_cast<int>(ShortcutKey::Digit1))};
  return std::nullopt;
}

bool shortcut_key_pressed(const desktop::FrameInput& in, ShortcutKey key) {
  switch (key) {
    case ShortcutKey::QuestionMark:
      return in.text.find('?') != std::string::npos || (in.shift && in.key_pressed(kSlash));
    case ShortcutKey::Escape: return in.key_pressed(desktop::key::Escape);
    case ShortcutKey::F1: return in.key_pressed(desktop::key::F1);
    case ShortcutKey::A: return in.key_pressed('A');
    case ShortcutKey::D: return in.key_pressed('D');
    case ShortcutKey::H: return in.key_pressed('H');
    case ShortcutKey::T: return in.key_pressed('T');
    case ShortcutKey::R: return in.key_pressed('R');
    case ShortcutKey::Plus: return in.key_pressed(kKeypadAdd) || (in.shift && in.key_pressed(kEqual));
    case ShortcutKey::Equals: return !in.shift && in.key_pressed(kEqual);
    case ShortcutKey::Minus: return in.key_pressed(kMinus) || in.key_pressed(kKeypadSubtract);
    default: break;
  }
  int digit = static_cast<int>(key) - static_cast<int>(ShortcutKey::Digit1);
  return in.key_pressed(desktop::key::Num0 + 1 + digit);
}

ShortcutAction KeyboardShortcuts::handle_input(const desktop::FrameInput& in, bool text_field_active) {
  for (ShortcutKey key : kOrder) {
    if (text_field_active && key != ShortcutKey::F1 && key != ShortcutKey::Escape) continue;
    if (!shortcut_key_pressed(in, key)) continue;
    auto action = map_key_to_action(key, in.ctrl);
    if (!action) continue;
    if (action->kind == Kind::ToggleHelp) show_help = !show_help;
    return *action;
  }
  return {};
}

ShortcutAction KeyboardShortcuts::handle_input(desktop::Ui& ui) {
  return handle_input(ui.input(), ui.text_field_active());
}

void KeyboardShortcuts::render_help(desktop::Ui& ui, const desktop::ColorPalette& palette) {
  if (!show_help) return;
  struct Row {
    const char* key;
    const char* what;
  };
  struct Section {
    const char* title;
    std::array<Row, 4> rows;
    std::size_t count;
  };
  static constexpr Section kSections[] = {
      {"General",
       {{{"?", "Show/hide this help"}, {"F1", "Show/hide this help"}, {"ESC", "Close overlays"}, {"Ctrl+R", "Refresh data"}}},
       4},
      {"Panels",
       {{{"Ctrl+A", "Toggle Accessibility"},
         {"Ctrl+D", "Toggle Dashboard"},
         {"Ctrl+T", "Focus Tools menu"},
         {"Ctrl+H", "Toggle Help"}}},
       4},
      {"Accessibility",
       {{{"Ctrl+1-7", "Select color scheme (1-7)"},
         {"Ctrl++", "Increase font size"},
         {"Ctrl+-", "Decrease font size"},
         {"", ""}}},
       3},
      {"Navigation",
       {{{"Tab", "Next element"}, {"Shift+Tab", "Previous element"}, {"Enter", "Activate"}, {"Space", "Select"}}},
       4},
  };
  constexpr float kWidth = 500, kHeightGuess = 560, kMargin = 12;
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
            bool first = true;
            for (const Section& s : kSections) {
              if (!first) w::space(ui, 10);
              first = false;
              w::text(ui, s.title, w::kBodySize, palette.accent, true);
              for (std::size_t i = 0; i < s.count; ++i)
                w::row(ui, [&](desktop::Ui& ui) {
                  w::mono_text(ui, s.rows[i].key, w::kBodySize, palette.healthy);
                  w::text(ui, "→");
                  w::text(ui, s.rows[i].what);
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

std::uint8_t larger_font_step(std::uint8_t step) { return step >= 3 ? 3 : step + 1; }
std::uint8_t smaller_font_step(std::uint8_t step) { return step == 0 ? 0 : step - 1; }

}  // namespace orvane::ui::app
