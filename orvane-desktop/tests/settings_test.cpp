/*
 * Checks palettes, freshness texts, panel focus rules, backend names and the built-in icon by
 * comparing exact values. The palette, indicator, backend and icon cases build small values and
 * query them, mostly with boundary inputs. The focus case instead drives one manager through a
 * chain of registrations, updates and removals, so each expectation there depends on the calls
 * above it and its lines can't be reordered freely.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/desktop/backend.hpp"
#include "orvane/desktop/focus.hpp"
#include "orvane/desktop/palette.hpp"

namespace orvane::desktop {
namespace {

TEST(PaletteTest, SchemesAndSizes) {
  EXPECT_EQ(ColorPalette::from_scheme(ColorScheme::Dark), ColorPalette::from_scheme(ColorScheme::Default));
  auto deut = ColorPalette::from_scheme(ColorScheme::Deuteranopia), def = ColorPalette::from_scheme(ColorScheme::Default);
  EXPECT_EQ(deut.healthy, Color32::rgb(50, 150, 255));
  // The colour-blind scheme changes status colours such as healthy, yet keeps the default
  // background and border.
  EXPECT_EQ(deut.background, def.background);
  EXPECT_EQ(deut.border, def.border);
  auto light = ColorPalette::from_scheme(ColorScheme::Light);
  EXPECT_EQ(light.text, Color32::rgb(20, 20, 25));
  EXPECT_EQ(ColorPalette::from_scheme(ColorScheme::HighContrast).surface, Color32::rgb(20, 20, 20));
  EXPECT_EQ(all_color_schemes().size(), 7u);
  EXPECT_EQ(label(ColorScheme::Tritanopia), "Tritanopia (Blue-Yellow)");
  EXPECT_EQ(label(FontSize::ExtraLarge), "X-Large");
  EXPECT_FLOAT_EQ(multiplier(FontSize::Small), 0.85f);
  AccessibilitySettings s;
  EXPECT_FLOAT_EQ(s.audio_volume, 0.8f);
  EXPECT_TRUE(s.audio_enabled);
  // Scaling covers alpha too, and rounds instead of truncating: 255 * 0.5 = 127.5 becomes 128.
  EXPECT_EQ(Color32::rgba(200, 100, 50, 255).scaled(0.5f), Color32::rgba(100, 50, 25, 128));
}

TEST(LiveIndicatorTest, AgeTextsAndStaleness) {
  struct Case {
    double age;
    const char* text;
  };
  // The unit is picked from the raw age before rounding, so 59.96 stays in seconds and prints as
  // "60.0s ago", while 60 moves on to minutes. A negative age counts as "Just now".
  const Case cases[] = {{0.5, "Just now"}, {-5, "Just now"}, {12.5, "12.5s ago"}, {59.96, "60.0s ago"},
                        {60, "1.0m ago"},  {3600, "1.0h ago"}};
  for (const auto& c : cases) {
    LiveIndicator li{"src", 1000.0, 5.0, true};
    EXPECT_EQ(li.age_string(1000.0 + c.age), c.text) << c.age;
  }
  LiveIndicator li{"src", 1000.0, 5.0, true};
  EXPECT_FALSE(li.is_stale(1010.0));  // exactly twice the interval
  EXPECT_TRUE(li.is_stale(1010.001));
  EXPECT_FALSE(li.is_stale(990.0));   // clock went back
  // With a zero interval the limit of twice the interval is zero as well, so one millisecond of
  // age is already stale.
  LiveIndicator zero{"z", 1000.0, 0.0, true};
  EXPECT_TRUE(zero.is_stale(1000.001));
  LiveIndicator never{"n"};
  EXPECT_NE(never.age_string().find("h ago"), std::string::npos);
  never.mark_updated(42.0);
  EXPECT_TRUE(never.has_data);
  EXPECT_EQ(never.last_update, 42.0);
}

// Copies the views into strings so that the results compare directly with a vector of strings.
std::vector<std::string> names(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

TEST(FocusManagerTest, OrderQueriesAndFocus) {
  FocusManager fm;
  EXPECT_FALSE(fm.exclusive_panel());
  EXPECT_FALSE(fm.has_exclusive_panel());
  EXPECT_TRUE(fm.mouse_interested_panels().empty());
  // The values are keyboard interest, mouse interest, exclusive use and priority, as the queries
  // further down show.
  fm.register_panel("A", {true, false, false, 5});
  fm.register_panel("B", {false, true, true, 9});
  fm.register_panel("C", {true, true, false, 5});
  // Higher priority comes first, and equal priorities keep registration order: B has 9, then A and
  // C tie at 5.
  EXPECT_EQ(fm.panel_order(), (std::vector<std::string>{"B", "A", "C"}));
  fm.register_panel("D", {false, false, true, 5});
  EXPECT_EQ(fm.panel_order(), (std::vector<std::string>{"B", "A", "C", "D"}));
  fm.update_preferences("A", {true, false, false, 10});
  EXPECT_EQ(fm.panel_order(), (std::vector<std::string>{"A", "B", "C", "D"}));
  // Preferences for an unknown id are dropped; they don't register a panel, even at priority 255.
  fm.update_preferences("nobody", {true, true, true, 255});
  EXPECT_EQ(fm.panel_order(), (std::vector<std::string>{"A", "B", "C", "D"}));
  // B and D both ask for exclusive use; B wins because it stands earlier in the order (9 against
  // 5).
  EXPECT_EQ(fm.exclusive_panel(), "B");
  EXPECT_TRUE(fm.has_exclusive_panel());
  EXPECT_EQ(names(fm.keyboard_interested_panels()), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(names(fm.mouse_interested_panels()), (std::vector<std::string>{"B", "C"}));
  // A second registration replaces the entry instead of listing the id twice.
  fm.register_panel("C", {true, true, false, 200});
  EXPECT_EQ(fm.panel_order(), (std::vector<std::string>{"C", "A", "B", "D"}));
  fm.set_focus("C");
  // Removing an unknown id leaves the focus alone, whereas removing the focused panel clears it.
  fm.unregister_panel("nobody");
  EXPECT_EQ(fm.focused_panel(), "C");
  fm.unregister_panel("C");
  EXPECT_FALSE(fm.focused_panel());
  EXPECT_EQ(fm.panel_order(), (std::vector<std::string>{"A", "B", "D"}));
}

TEST(BackendTest, ChoiceFromText) {
  struct Case {
    const char* text;
    std::optional<BackendChoice> choice;
  };
  // Matching ignores case but doesn't trim, so the trailing space in "pure-tessik " makes it
  // unknown. Several names may lead to the same choice.
  const Case cases[] = {{"auto", BackendChoice::Auto},          {"Auto", BackendChoice::Auto},
                        {"AUTO", BackendChoice::Auto},          {"Wyvell", BackendChoice::NativeWindow},
                        {"plendra", BackendChoice::NativeWindow}, {"Compute.Provider", BackendChoice::Discovered},
                        {"pure-tessik", BackendChoice::Discovered}, {"pure-tessik ", std::nullopt},
                        {"", std::nullopt},                     {"\xff", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_backend_choice(c.text), c.choice) << c.text;
}

TEST(BackendTest, IconIsAFiveLobedFlower) {
  auto icon = load_icon();
  EXPECT_EQ(icon, load_icon());
  auto px = [&](int r, int c) {
    // Pixels lie row by row, 32 to a row and four bytes each: row 15, column 27 starts at (15 * 32
    // + 27) * 4 = 2028.
    const auto* p = &icon->rgba[(r * 32 + c) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> centre{219, 112, 147, 255}, lobe{255, 182, 193, 255}, ring{199, 21, 133, 200}, clear{0, 0, 0, 0};
  EXPECT_EQ(px(15, 15), centre);
  EXPECT_EQ(px(16, 16), centre);
  EXPECT_EQ(px(0, 0), clear);
  EXPECT_EQ(px(15, 27), lobe);
  EXPECT_EQ(px(15, 28), ring);
  int counts[4] = {};
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) {
      auto p = px(r, c);
      // The last bucket takes whatever matches none of the three colours, so a stray shade would
      // raise the clear count. The expected totals 52 + 376 + 188 + 408 make 1024, the full 32 by
      // 32 image.
      counts[p == centre ? 0 : p == lobe ? 1 : p == ring ? 2 : 3]++;
    }
  EXPECT_EQ(counts[0], 52);
  EXPECT_EQ(counts[1], 376);
  EXPECT_EQ(counts[2], 188);
  EXPECT_EQ(counts[3], 408);
}

}  // namespace
}  // namespace orvane::desktop
