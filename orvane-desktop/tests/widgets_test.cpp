#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::desktop {
namespace {

using nlohmann::json;
namespace w = widgets;

std::vector<json> of_kind(const Journal& j, std::string_view kind) {
  std::vector<json> out;
  for (const auto& e : j.entries()) {
    json v = json::parse(e);
    if (v["kind"] == kind) out.push_back(v);
  }
  return out;
}
Vec2 centre(const json& e) {
  return {(e["rect"][0].get<float>() + e["rect"][2].get<float>()) / 2, (e["rect"][1].get<float>() + e["rect"][3].get<float>()) / 2};
}

// Clicks the first widget of `kind` whose text is `text`, as found in the last frame's journal.
void click_on(HeadlessFrames& f, const std::function<void(Ui&)>& body, std::string_view kind, std::string_view text) {
  for (const auto& e : of_kind(f.journal(), kind))
    if (e["text"] == text) {
      f.click(centre(e));
      f.run_until_idle(body);
      return;
    }
  FAIL() << "no " << kind << " " << text;
}

TEST(WidgetsTest, RowPutsItemsSideBySideAndButtonsReportTheirClick) {
  HeadlessFrames f({600, 400});
  int clicks = 0;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      w::row(ui, [&](Ui& ui) {
        w::text(ui, "left", 12, Color32::rgb(1, 2, 3));
        if (w::button(ui, "Go")) ++clicks;
      });
      w::text(ui, "below");
    });
  };
  f.run(body);
  auto labels = of_kind(f.journal(), "label");
  ASSERT_EQ(labels.size(), 2u);
  auto go = of_kind(f.journal(), "button").at(0);
  EXPECT_EQ(labels[0]["color"], json::array({1, 2, 3, 255}));
  EXPECT_GT(go["rect"][0].get<float>(), labels[0]["rect"][2].get<float>());   // right of "left"
  EXPECT_GT(labels[1]["rect"][1].get<float>(), labels[0]["rect"][1].get<float>());  // on a line below
  click_on(f, body, "button", "Go");
  EXPECT_EQ(clicks, 1);
}

TEST(WidgetsTest, DisabledCheckboxKeepsItsValueAndComboPicksAnItem) {
  HeadlessFrames f({600, 400});
  bool on = true, locked = true;
  std::vector<std::string> items{"One", "Two", "Three"};
  std::size_t index = 0;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      w::checkbox(ui, "Enabled", on);
      w::checkbox(ui, "Locked", locked, false);
      w::combo(ui, "Pick", items, index);
    });
  };
  f.run(body);
  click_on(f, body, "checkbox", "Enabled");
  click_on(f, body, "checkbox", "Locked");
  EXPECT_FALSE(on);
  EXPECT_TRUE(locked);
  EXPECT_EQ(of_kind(f.journal(), "checkbox").at(1)["enabled"], false);
  click_on(f, body, "combo", "Pick");
  EXPECT_EQ(of_kind(f.journal(), "selectable").size(), 3u);
  click_on(f, body, "selectable", "Three");
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(of_kind(f.journal(), "combo").at(0)["value"], "Three");
}

TEST(WidgetsTest, ClipboardHoldsTheTextAndAClosedWindowDrawsNothing) {
  HeadlessFrames f({600, 400});
  bool open = true;
  auto body = [&](Ui& ui) {
    w::closable_window(ui, "Tool", open, {10, 10}, {200, 100}, [&](Ui& ui) {
      if (w::button(ui, "Copy")) w::set_clipboard(ui, "fam-1 %s");
      w::progress_bar(ui, 1.5f, "50%", Color32::rgb(0, 200, 83));
    });
  };
  f.run(body);
  EXPECT_EQ(of_kind(f.journal(), "progress").at(0)["fraction"], 1.0);
  click_on(f, body, "button", "Copy");
  EXPECT_EQ(w::clipboard_text(), "fam-1 %s");
  open = false;
  f.run(body);
  EXPECT_TRUE(of_kind(f.journal(), "window").empty());
}

}  // namespace
}  // namespace orvane::desktop
