/*
 * Draws one multi-line text area in a headless frame, types into it, and checks both the bound
 * string and the journal entry.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::desktop {
namespace {

TEST(TextArea, TakesSeveralLinesAndJournalsThem) {
  HeadlessFrames f({600, 400});
  std::string value = "first";
  bool changed = false;
  auto body = [&](Ui& ui) {
    // The widget call stands left of ||, because the other way round a true flag would skip
    // drawing it in later frames.
    ui.central_panel([&](Ui& in) { changed = widgets::text_area(in, "notes", value, {300, 120}) || changed; });
  };
  f.run(body);
  auto entry = nlohmann::json::parse(f.journal().entries().back());
  EXPECT_EQ(entry["kind"], "text_area");
  EXPECT_EQ(entry["id"], "notes");
  EXPECT_EQ(entry["text"], "first");
  // Corners, not sizes: origin 8, 8 plus 300 by 120 gives 308, 128.
  EXPECT_EQ(entry["rect"], nlohmann::json::array({8, 8, 308, 128}));
  f.click({150, 60});
  f.run_until_idle(body);
  // The click may put the caret anywhere, so End comes before the line break.
  f.press_key(key::End);
  f.press_key(key::Enter);
  for (char ch : std::string("second")) f.push(InputEvent::text(static_cast<char32_t>(ch)));
  f.run_until_idle(body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, "first\nsecond");
  entry = nlohmann::json::parse(f.journal().entries().back());
  EXPECT_EQ(entry["text"], "first\nsecond");
  EXPECT_EQ(entry["focused"], true);
}

}  // namespace
}  // namespace orvane::desktop
