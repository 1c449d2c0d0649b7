/*
 * Tests the accessibility panel by running it in headless frames, clicking its widgets by kind and
 * text, and checking both its settings and the journal of what was drawn. PanelRun holds the panel
 * with its frames, and preview picks the colour squares out of the journal. The cases cover the
 * preview colours, the size multipliers, the calls to the audio master and the saving of settings.
 * The last one needs no panel: it feeds TOML text straight to the settings reader and checks which
 * keys it refuses.
 */
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/ui/dashboards/accessibility_panel.hpp"

namespace orvane::ui::dashboards {
namespace {

using desktop::ColorPalette;
using desktop::ColorScheme;
using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;

// Builds the same [r, g, b, a] array that the journal holds as a fill, so the two compare
// directly.
json colour(desktop::Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

// The fills of the four preview squares, in order.
std::vector<json> preview(const desktop::Journal& j) {
  std::vector<json> out;
  for (const auto& e : entries(j, "rect")) {
    const auto& r = e["rect"];
    // The squares are known by their size alone: the rect holds left, top, right and bottom, and
    // must be exactly 30 wide and 20 high. Another size in the panel would leave this list empty.
    if (e.contains("fill") && r[2].get<float>() - r[0].get<float>() == 30 && r[3].get<float>() - r[1].get<float>() == 20)
      out.push_back(e["fill"]);
  }
  return out;
}

// `body` captures `this`, so a PanelRun must stay where it was built; in a copied or moved one the
// lambda would still draw the old panel.
struct PanelRun {
  AccessibilityPanel panel;
  HeadlessFrames frames{{900, 1000}};
  std::function<void(desktop::Ui&)> body = [this](desktop::Ui& ui) { panel.show(ui); };
  explicit PanelRun(AccessibilityPanel p) : panel(std::move(p)) {
    panel.visible = true;
    frames.run(body);
    frames.run(body);
  }
  // The tests read the journal right after a click without running a frame themselves, so
  // click_widget has to leave behind a journal that shows the result.
  bool click(std::string_view kind, std::string_view text) { return click_widget(frames, body, kind, text); }
};

TEST(AccessibilityPanelTest, SchemeChoiceRepaintsThePreviewAndSizesShowTheirMultiplier) {
  PanelRun run{AccessibilityPanel{}};
  auto def = ColorPalette::from_scheme(ColorScheme::Default);
  EXPECT_EQ(preview(run.frames.journal()),
            (std::vector<json>{colour(def.healthy), colour(def.warning), colour(def.error), colour(def.accent)}));
  // The list has to be opened first, since its entries are drawn only while it is open.
  ASSERT_TRUE(run.click("combo", "Color Scheme"));
  ASSERT_TRUE(run.click("selectable", "Light Mode"));
  EXPECT_EQ(run.panel.settings.color_scheme, ColorScheme::Light);
  auto light = ColorPalette::from_scheme(ColorScheme::Light);
  EXPECT_EQ(preview(run.frames.journal()),
            (std::vector<json>{colour(light.healthy), colour(light.warning), colour(light.error), colour(light.accent)}));

  struct Size {
    const char* label;
    const char* line;
  } sizes[] = {{"Small", "  → Current multiplier: 0.9x"}, {"Large", "  → Current multiplier: 1.3x"},
               {"X-Large", "  → Current multiplier: 1.6x"}, {"Medium", "  → Current multiplier: 1.0x"}};
  // Medium comes last, so its 1.0x has to be reached from X-Large and cannot be a leftover of the
  // starting state.
  for (const auto& s : sizes) {
    ASSERT_TRUE(run.click("selectable", s.label));
    EXPECT_NE(find_label(run.frames.journal(), s.line), nullptr) << s.label;
  }
}

TEST(AccessibilityPanelTest, AudioSwitchHidesTheVolumeAndDrivesTheAudioMaster) {
  std::vector<std::pair<bool, float>> master;
  PanelRun run{AccessibilityPanel::load({}, [&](bool on, float v) { master.emplace_back(on, v); })};
  // Two frames have run by now, yet there is exactly one call: the master hears of the stored
  // values once, not on each frame.
  EXPECT_EQ(master, (std::vector<std::pair<bool, float>>{{true, 0.8f}}));
  EXPECT_EQ(entries(run.frames.journal(), "slider").size(), 1u);
  ASSERT_TRUE(run.click("checkbox", "Enable Audio Sonification"));
  EXPECT_TRUE(entries(run.frames.journal(), "slider").empty());
  // Switching off passes the volume on unchanged; only the flag tells the master to be silent.
  EXPECT_EQ(master.back(), std::make_pair(false, 0.8f));
  // The two switches that are not available yet stay as stored.
  ASSERT_TRUE(run.click("checkbox", "Screen Reader Mode (not yet available)"));
  EXPECT_FALSE(run.panel.settings.screen_reader);
  // Set directly, so that the reset has a changed volume to undo besides the switch.
  run.panel.settings.audio_volume = 0.3f;
  ASSERT_TRUE(run.click("button", "🔄 Reset to Defaults"));
  EXPECT_EQ(run.panel.settings, desktop::AccessibilitySettings{});
  EXPECT_TRUE(run.panel.visible);
  // Compared with the double 0.8, which the float 0.8f widened to double does not equal, so the
  // journal has to hold the rounded decimal.
  EXPECT_EQ(entries(run.frames.journal(), "slider").at(0)["value"], 0.8);
  EXPECT_EQ(master.back(), std::make_pair(true, 0.8f));
  ASSERT_TRUE(run.click("button", "❌ Close"));
  EXPECT_FALSE(run.panel.visible);
  // A closed panel draws nothing at all, not even a frame.
  EXPECT_TRUE(run.frames.journal().entries().empty());
}

TEST(AccessibilityPanelTest, ApplyKeepsTheSettingsForTheNextStart) {
  orvane::testing::TempDir dir;
  // The test does not create the "orvane" folder, so the panel has to make it before the file can
  // be written.
  auto path = dir.path() / "orvane" / "accessibility.toml";
  {
    PanelRun run{AccessibilityPanel::load(path)};
    run.panel.settings.color_scheme = ColorScheme::Tritanopia;
    run.panel.settings.font_size = desktop::FontSize::ExtraLarge;
    run.panel.settings.audio_volume = 0.25f;
    run.panel.settings.reduced_motion = true;
    run.frames.run(run.body);
    ASSERT_TRUE(run.click("button", "✅ Apply Settings"));
    // Apply also closes the panel, unlike Reset. The block then destroys it, so the values read
    // below can come only from the file.
    EXPECT_FALSE(run.panel.visible);
  }
  auto again = AccessibilityPanel::load(path);
  EXPECT_EQ(again.settings.color_scheme, ColorScheme::Tritanopia);
  EXPECT_EQ(again.settings.font_size, desktop::FontSize::ExtraLarge);
  EXPECT_EQ(again.settings.audio_volume, 0.25f);
  EXPECT_TRUE(again.settings.reduced_motion);
  // Nothing but the file itself is left in the directory.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) files += e.is_regular_file();
  // A temporary file left over from writing would make this 2.
  EXPECT_EQ(files, 1u);
}

TEST(AccessibilityPanelTest, BadValuesFallBackToTheirDefaults) {
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  } cases[] = {
      {"audio_volume = 0.5\ncolor_scheme = \"Dark\"\n", {}},
      {"audio_volume = 1\n", {}},
      {"audio_volume = 7.5\nhigh_contrast = true\n", {"audio_volume"}},
      {"audio_volume = nan\n", {"audio_volume"}},
      {"color_scheme = \"Purple\"\nfont_size = 3\nkeyboard_only = \"yes\"\n", {"color_scheme", "font_size", "keyboard_only"}},
      {"unrelated = 1\n", {}},
  };
  for (const auto& c : cases) {
    // The refused keys are compared in order. An integer 1 passes as a volume, 7.5 and nan do not,
    // and an unknown key is no problem.
    auto r = settings_from_toml(c.text);
    EXPECT_EQ(r.problems, c.problems) << c.text;
  }
  // A refused value costs only its own key: high_contrast stands between two bad lines and is
  // still taken.
  auto r = settings_from_toml("audio_volume = 7.5\nhigh_contrast = true\ncolor_scheme = \"Purple\"\n");
  EXPECT_EQ(r.settings.audio_volume, 0.8f);
  EXPECT_EQ(r.settings.color_scheme, ColorScheme::Default);
  EXPECT_TRUE(r.settings.high_contrast);
  std::string deep = "high_contrast = true\n";
  // Yields one dotted key of 60,001 parts, which would nest as many tables; the reader has to
  // refuse it, not descend into it.
  for (int i = 0; i < 60'000; ++i) deep += "a.";
  deep += "a = 1\n";
  for (const std::string& text : {std::string("audio_volume = = 3"), deep}) {
    auto broken = settings_from_toml(text);
    // Text that does not parse is dropped whole: the valid first line of `deep` has no effect
    // either.
    EXPECT_EQ(broken.settings, desktop::AccessibilitySettings{});
    ASSERT_EQ(broken.problems.size(), 1u);
    // rfind from position 0 is a prefix test, which leaves the parser's own wording after the
    // bracket open.
    EXPECT_EQ(broken.problems[0].rfind("not TOML (", 0), 0u) << broken.problems[0];
  }
  // Written settings read back whole.
  desktop::AccessibilitySettings s;
  s.color_scheme = ColorScheme::HighContrast;
  s.font_size = desktop::FontSize::Small;
  s.audio_enabled = false;
  // 0.1 has no exact binary form, so equality below also demands that the written text gives back
  // the very same float. Together with audio_enabled it differs from the defaults, so leaving
  // either out of the file would show.
  s.audio_volume = 0.1f;
  s.text_to_speech = s.keyboard_only = s.screen_reader = s.high_contrast = true;
  auto back = settings_from_toml(settings_to_toml(s));
  EXPECT_TRUE(back.problems.empty());
  EXPECT_EQ(back.settings, s);
}

}  // namespace
}  // namespace orvane::ui::dashboards
