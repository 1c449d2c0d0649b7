// The keyboard shortcuts: the table in its order, the text-field rule and the help window.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/testing/journal_support.hpp"
#include "orvane/desktop/input.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/ui/app/shortcuts.hpp"

namespace orvane::ui::app {
namespace {

using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
using Kind = ShortcutAction::Kind;

// Gives a colour the same four-number shape, red, green, blue, alpha, that journal entries carry
// in "color", so the two compare directly.
json shortcut_colour(desktop::Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

// ---- shortcuts ----

desktop::FrameInput keys(std::initializer_list<int> pressed, bool ctrl = false, std::string text = {}) {
  // The shift flag keeps its default here; a test that needs it sets it on the returned input.
  desktop::FrameInput in;
  in.pressed = pressed;
  in.ctrl = ctrl;
  in.text = std::move(text);
  return in;
}

// Each case is one frame. Ctrl with A and R pressed gives ToggleAccessibility in either press
// order, so the table decides and not the order of the keys. In the same way a typed "?" wins over
// Escape.
TEST(MainWindowShortcuts, OneActionPerFrameInTableOrder) {
  using desktop::key::Escape, desktop::key::F1;
  // Scheme keys count from 1 and the action's index from 0: Ctrl+1 gives 0 and Ctrl+7 gives 6,
  // while Ctrl+8 and Ctrl+0 give no action.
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
    // A new object for each case, so help opened by one case cannot leak into the next.
    KeyboardShortcuts k;
    const ShortcutAction got = k.handle_input(c.in, c.typing);
    EXPECT_EQ(got, c.action) << to_string(c.action.kind) << " got " << to_string(got.kind);
    // Help starts closed, so one ToggleHelp must leave it open and every other action must leave
    // it closed.
    EXPECT_EQ(k.show_help, c.action.kind == Kind::ToggleHelp);
  }
  // The same object takes both presses here: the first F1 opens help and the second closes it.
  KeyboardShortcuts k;
  k.handle_input(keys({F1}), false);
  k.handle_input(keys({F1}), false);
  EXPECT_FALSE(k.show_help);
  // For a key with no binding the mapping returns an empty optional, where handle_input returns an
  // action of Kind::None.
  EXPECT_EQ(map_key_to_action(ShortcutKey::H, false), std::nullopt);
  EXPECT_EQ(map_key_to_action(ShortcutKey::Escape, true), (ShortcutAction{Kind::CloseOverlays}));
}

TEST(MainWindowShortcuts, ViewKeysAllActWithoutModifiersAndNeverWhileTyping) {
  using PK = interaction::frame::PanelKind::Kind;
  // V is pressed before P, yet P's panel comes out first. Unlike shortcuts, both keys act in the
  // same frame.
  const auto views = KeyboardShortcuts::view_actions(keys({'V', 'P'}), false);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].panel, PK::Proprioception);  // in table order
  EXPECT_EQ(views[0].log_name, "Nerith Proprioception Panel");
  EXPECT_EQ(views[1].kind, ViewAction::Kind::SwitchCentralView);
  // Ctrl or shift held down turns a view key off, as does typing.
  EXPECT_TRUE(KeyboardShortcuts::view_actions(keys({'P'}, true), false).empty());
  desktop::FrameInput shifted = keys({'G'});
  shifted.shift = true;
  EXPECT_TRUE(KeyboardShortcuts::view_actions(shifted, false).empty());
  EXPECT_TRUE(KeyboardShortcuts::view_actions(keys({'M'}), true).empty());
  // A view key is no shortcut: it never takes the frame's one action.
  KeyboardShortcuts k;
  // P is a view key and D is a shortcut only with Ctrl, so the frame yields the default, empty
  // action.
  EXPECT_EQ(k.handle_input(keys({'P', 'D'}, false), false), ShortcutAction{});
  EXPECT_EQ(view_key_hint(PK::Metrics), "M");
  EXPECT_EQ(view_key_hint(PK::Dashboard), "");
}

TEST(MainWindowShortcuts, FontSteps) {
  // Indexed by the current step. Both directions stop at the ends: 3 stays 3 going up and 0 stays
  // 0 going down.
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
  // The same body serves the plain frames and click_widget, so the click reaches the very object
  // whose flag is checked afterwards.
  auto body = [&](desktop::Ui& ui) { k.render_help(ui, palette); };
  f.run(body);
  auto general = find_label(f.journal(), "General");
  EXPECT_EQ(general["color"], shortcut_colour(palette.accent));
  auto key = find_label(f.journal(), "Ctrl+1-7");
  EXPECT_TRUE(key["mono"].get<bool>());
  EXPECT_EQ(key["color"], shortcut_colour(palette.healthy));
  EXPECT_TRUE(has_text(f.journal(), "Select color scheme (1-7)"));
  // Every row of the table that has a key text is listed, the view keys too.
  for (const KeyBinding& b : key_bindings()) {
    // A binding may have no key text; such a row has nothing to look up in the window.
    if (b.keys.empty()) continue;
    EXPECT_EQ(find_label(f.journal(), std::string(b.keys))["mono"], true) << b.keys;
  }
  EXPECT_TRUE(has_text(f.journal(), "Switch graph / scene view"));
  ASSERT_TRUE(click_widget(f, body, "button", "✓ Close (ESC)"));
  EXPECT_FALSE(k.show_help);
  // With the flag cleared render_help draws nothing, so this frame's journal is empty.
  f.run(body);
  EXPECT_TRUE(f.journal().entries().empty());
}

}  // namespace
}  // namespace orvane::ui::app
