/*
 * Runs widgets in headless frames and judges them by the JSON journal each frame leaves. A test
 * runs its body once to get entries, finds a widget's rectangle among them, clicks or hovers at
 * its centre, and runs more frames so the widget can react. The values the widgets edit live in
 * the test and are captured by reference, so they carry over from frame to frame. Layout checks
 * compare rectangles with each other more than with fixed pixels.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::desktop {
namespace {

using nlohmann::json;
namespace w = widgets;

// Returns parsed copies in journal order, so callers can index them and keep them while later
// frames run.
std::vector<json> of_kind(const Journal& j, std::string_view kind) {
  std::vector<json> out;
  for (const auto& e : j.entries()) {
    json v = json::parse(e);
    if (v["kind"] == kind) out.push_back(v);
  }
  return out;
}
// Rectangles are stored as left, top, right, bottom; 8, 8, 308, 128 gives the point 158, 68.
Vec2 centre(const json& e) {
  return {(e["rect"][0].get<float>() + e["rect"][2].get<float>()) / 2, (e["rect"][1].get<float>() + e["rect"][3].get<float>()) / 2};
}

// Clicks the first widget of `kind` whose text is `text`, as found in the last frame's journal.
void click_on(HeadlessFrames& f, const std::function<void(Ui&)>& body, std::string_view kind, std::string_view text) {
  // Needs an earlier frame that drew the widget, since positions come from the journal. Frames run
  // after the click because the widget only sees it when the body is drawn again.
  for (const auto& e : of_kind(f.journal(), kind))
    if (e["text"] == text) {
      f.click(centre(e));
      f.run_until_idle(body);
      return;
    }
  // This ends the helper only; the calling test carries on to its next line.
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
  // The body runs for several frames, yet the button reports the click in just one of them.
  EXPECT_EQ(clicks, 1);
}

// A label is as wide as its own text at its own size and style, whatever was measured just before.
TEST(WidgetsTest, ALabelIsAsWideAsItsOwnTextWhateverWasMeasuredBeforeIt) {
  HeadlessFrames f({600, 400});
  float wide = 0;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      // This and the discarded measurements between the labels vary text, size and style, so a
      // width remembered from the wrong call would show up in the next label.
      wide = ui.label_width("wide wide wide", 12, TextStyle::Regular);
      w::text(ui, "wide wide wide", 12);
      w::text(ui, "narrow", 12);
      (void)ui.label_width("narrow", 20, TextStyle::Regular);
      w::text(ui, "narrow", 12);
      (void)ui.label_width("narrow", 12, TextStyle::Bold);
      w::text(ui, "narrow", 12);
      (void)ui.label_width("wide wide wide", 12, TextStyle::Regular);
      w::text(ui, "narrow", 12);
    });
  };
  f.run(body);
  // The second frame starts with whatever measurements the first one left behind.
  f.run(body);
  const auto labels = of_kind(f.journal(), "label");
  ASSERT_EQ(labels.size(), 5u);
  const auto width = [](const json& e) { return e["rect"][2].get<float>() - e["rect"][0].get<float>(); };
  EXPECT_FLOAT_EQ(width(labels[0]), wide);
  // The four "narrow" labels must agree with one another; the first serves as the reference.
  for (std::size_t i = 2; i < labels.size(); ++i) EXPECT_FLOAT_EQ(width(labels[i]), width(labels[1])) << i;
  EXPECT_LT(width(labels[1]), wide);
}

// A text fitted into a card or after a row's first item stops at that edge with "…", and the
// whole text's tooltip stays inside the window however long the text.
TEST(WidgetsTest, FittedTextEndsWithAnEllipsisAtItsCardOrRowAndItsTooltipStaysInTheWindow) {
  const std::string heading = "A card heading far too long for a card this narrow";
  const std::string value = "a value line that runs on " + std::string(3000, 'v');
  const Vec2 window{600, 400};
  HeadlessFrames f(window);
  Rect column;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      w::sized_column(ui, "##narrow", {200, 300}, [&](Ui& ui) {
        // Kept from inside the column, so the right edge can be compared after the frame.
        column = ui.available_rect();
        w::group_box(ui, [&](Ui& ui) { w::fitted_text(ui, heading, 14, std::nullopt, TextStyle::Bold); });
        w::row(ui, [&](Ui& ui) {
          w::text(ui, "key:");
          w::fitted_text(ui, value);
        });
      });
    });
  };
  f.run(body);
  const auto labels = of_kind(f.journal(), "label");
  ASSERT_EQ(labels.size(), 3u);
  const json& cut_heading = labels[0];
  const json& key = labels[1];
  const json& cut_value = labels[2];
  for (const json* e : {&cut_heading, &cut_value}) {
    const std::string t = (*e)["text"];
    // Guards the subtraction below, which would wrap around for a shorter text. The ellipsis is
    // one character but three bytes in UTF-8, hence the 3.
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.substr(t.size() - 3), "…") << t;
  }
  // The heading ends inside the card's margin, the value after the key and inside the column.
  EXPECT_LE(cut_heading["rect"][2].get<float>(), column.max.x - 6) << cut_heading;
  EXPECT_GT(cut_value["rect"][0].get<float>(), key["rect"][2].get<float>());
  EXPECT_LE(cut_value["rect"][2].get<float>(), column.max.x) << cut_value;

  // Hovered, the whole text shows in a tooltip that lies inside the window.
  for (const json* e : {&cut_heading, &cut_value}) {
    f.move_to(centre(*e));
    // Several frames give the tooltip time to appear and settle before its rectangle is read.
    for (int i = 0; i < 3; ++i) f.run(body);
    std::optional<json> tip;
    // Hover entries can exist without a visible tooltip, so only those marked as shown count.
    for (const auto& h : of_kind(f.journal(), "hover"))
      if (h["shown"].get<bool>()) tip = h;
    ASSERT_TRUE(tip) << (*e)["text"];
    // The journal carries the uncut text even though the label was shortened; comparing addresses
    // tells which of the two is being hovered.
    EXPECT_EQ((*tip)["text"], e == &cut_heading ? heading : value);
    ASSERT_TRUE(tip->contains("tip"));
    const json& r = (*tip)["tip"];
    EXPECT_GE(r[0].get<float>(), 0) << r;
    EXPECT_GE(r[1].get<float>(), 0) << r;
    EXPECT_LE(r[2].get<float>(), window.x) << r;
    EXPECT_LE(r[3].get<float>(), window.y) << r;
  }
}

TEST(WidgetsTest, DisabledCheckboxKeepsItsValueAndComboPicksAnItem) {
  HeadlessFrames f({600, 400});
  bool on = true, locked = true;
  std::vector<std::string> items{"One", "Two", "Three"};
  std::size_t index = 0;
  auto body = [&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      w::checkbox(ui, "Enabled", on);
      // The last argument disables the box: a click on it lands but leaves the value true.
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
  // The first click only opens the list, which is when the three selectable entries appear. The
  // second picks "Three" and moves the index from 0 to 2.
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
      // The percent sign checks that the text is copied as it stands and not treated as a format
      // string.
      if (w::button(ui, "Copy")) w::set_clipboard(ui, "fam-1 %s");
      w::progress_bar(ui, 1.5f, "50%", Color32::rgb(0, 200, 83));
    });
  };
  f.run(body);
  // The fraction of 1.5 is clamped to 1.0, independently of the caption "50%".
  EXPECT_EQ(of_kind(f.journal(), "progress").at(0)["fraction"], 1.0);
  click_on(f, body, "button", "Copy");
  EXPECT_EQ(w::clipboard_text(), "fam-1 %s");
  // The caller owns the flag, so clearing it by hand is enough to keep the window out of the next
  // frame.
  open = false;
  f.run(body);
  EXPECT_TRUE(of_kind(f.journal(), "window").empty());
}

}  // namespace
}  // namespace orvane::desktop
