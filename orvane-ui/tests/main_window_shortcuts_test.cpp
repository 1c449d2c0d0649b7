// The keyboard shortcuts: the table in its order, the text-field rule and the help window.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal_support.hpp"
#include "orvane/desktop/input.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/ui/app/shortcuts.hpp"

namespace orvane::ui::app {
namespace {

using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
using Kind = ShortcutAction::Kind;

json shortcut_colour(desktop::Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

// ---- shortcuts ----

desktop::FrameInput keys(std::initializer_list<int> pressed, bool ctrl = false, std::string text = {}) {
  desktop::FrameInput in;
  in.pressed = pressed;
  in.ctrl = ctrl;
  in.text = std::move(text);
  return in;
}

TEST(MainWindowShortcuts, OneActionPerFrameInTableOrder) {
  using desktop::key::Escape, desktop::key::F1;
  struct Case {
    desktop::FrameInput in;
    bool typing;
    ShortcutAction action;
  } cases[] = {
      {keys({F1}), false, {Kind::ToggleHelp}},
      {keys({'H'}), false, {Kind::None}},
      {keys({'H'}, true), false, {Kind::ToggleHelp}},
      {keys({'A', 'R'}, true), false, {Kind::ToggleAccessibility}},
      {keys({'R', 'A'}, true), false, {Kind::ToggleAccessibility}},
      {keys({Escape}, false, "?"), false, {Kind::ToggleHelp}},
      {keys({Escape}), false, {Kind::CloseOverlays}},
      {keys({'1'}, true), false, {Kind::SelectColorScheme, 0}},
      {keys({'7'}, true), false, {Kind::SelectColorScheme, 6}},
      {keys({'8'}, true), false, {Kind::None}},
      {keys({'0'}, true), false, {Kind::None}},
      {keys({'T'}, true), false, {Kind::FocusTools}},
      {keys({'D'}, true), false, {Kind::ToggleDashboard}},
      {keys({61}, true), false, {Kind::IncreaseFontSize}},
      {keys({334}, true), false, {Kind::IncreaseFontSize}},
      {keys({45}, true), false, {Kind::DecreaseFontSize}},
      // While a text field has the keyboard only F1 and Escape act.
      {keys({'D'}, true), true, {Kind::None}},
      {keys({}, false, "?"), true, {Kind::None}},
      {keys({F1}), true, {Kind::ToggleHelp}},
      {keys({Escape}), true, {Kind::CloseOverlays}},
  };
  for (const auto& c : cases) {
    KeyboardShortcuts k;
    const ShortcutAction got = k.handle_input(c.in, c.typing);
    EXPECT_EQ(got, c.action) << to_string(c.action.kind) << " got " << to_string(got.kind);
    EXPECT_EQ(k.show_help, c.action.kind == Kind::ToggleHelp);
  }
  KeyboardShortcuts k;
  k.handle_input(keys({F1}), false);
  k.handle_input(keys({F1}), false);
  EXPECT_FALSE(k.show_help);
  EXPECT_EQ(map_key_to_action(ShortcutKey::H, false), std::nullopt);
  EXPECT_EQ(map_key_to_action(ShortcutKey::Escape, true), (ShortcutAction{Kind::CloseOverlays}));
}

TEST(MainWindowShortcuts, FontSteps) {
  const std::uint8_t up[] = {1, 2, 3, 3}, down[] = {0, 0, 1, 2};
  for (std::uint8_t s = 0; s < 4; ++s) {
    EXPECT_EQ(larger_font_step(s), up[s]);
    EXPECT_EQ(smaller_font_step(s), down[s]);
  }
}

TEST(MainWindowShortcuts, HelpWindowListsTheKeysAndCloses) {
  KeyboardShortcuts k;
  k.show_help = true;
  const auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  HeadlessFrames f({1400, 900});
  auto body = [&](desktop::Ui& ui) { k.render_help(ui, palette); };
  f.run(body);
  auto general = find_label(f.journal(), "General");
  EXPECT_EQ(general["color"], shortcut_colour(palette.accent));
  auto key = find_label(f.journal(), "Ctrl+1-7");
  EXPECT_TRUE(key["mono"].get<bool>());
  EXPECT_EQ(key["color"], shortcut_colour(palette.healthy));
  EXPECT_TRUE(has_text(f.journal(), "Select color scheme (1-7)"));
  ASSERT_TRUE(click_widget(f, body, "button", "✓ Close (ESC)"));
  EXPECT_FALSE(k.show_help);
  f.run(body);
  EXPECT_TRUE(f.journal().entries().empty());
}

}  // namespace
}  // namespace orvane::ui::app
