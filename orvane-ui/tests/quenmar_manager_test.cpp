// The device and niche management window: its connection line and the tab row that picks the view.

#include <gtest/gtest.h>

#include "journal_support.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/ecosystem/quenmar_ui_manager.hpp"

namespace orvane::ui::ecosystem {
namespace {

using testing::entries;

// A manager window on headless frames, with helpers that read the journal of the last frame.
// Nothing is drawn until run or frames.run is called, so a test can set the manager's fields
// first.
struct Window {
  // Must stay declared above m: members are initialised in declaration order, and m takes a copy
  // of this pointer.
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::RuntimeOptions{1});
  QuenmarUIManager m{events::NicheDesigner(std::make_shared<core::AsyncRwLock<events::UIEventHandler>>(), runtime),
                     [](const std::string&, const std::string&) {}};
  desktop::HeadlessFrames frames;
  void body(desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& u) { m.ui(u); }); }
  void run() { frames.run_until_idle([this](desktop::Ui& ui) { body(ui); }); }
  std::vector<std::string> labels() { return testing::label_texts(frames.journal()); }
  bool shows(std::string_view text) { return testing::has_text(frames.journal(), text); }
  // Gives the first selected entry in journal order, or an empty string when none is selected.
  std::string selected_tab() {
    for (const auto& e : entries(frames.journal(), "selectable"))
      if (e["selected"] == true) return e["text"];
    return "";
  }
};

// The degraded flag outranks the provider: with the flag set, both provider cases expect the same
// yellow warning. Only with it clear does the provider choose between green and red.
TEST(QuenmarManager, ConnectionLineTestsTheFlagFirst) {
  struct Case {
    bool degraded;
    bool provider;
    std::vector<std::string> row;  // the labels after the separator, up to the tabs
    desktop::Color32 colour;
  };
  const Case cases[] = {
      {true, true, {"⚠ Ecosystem unavailable (offline/degraded)", "(serving cached sample data)"}, {255, 255, 0, 255}},
      {true, false, {"⚠ Ecosystem unavailable (offline/degraded)", "(serving cached sample data)"}, {255, 255, 0, 255}},
      {false, true, {"✓ Connected to Quenmar"}, {0, 255, 0, 255}},
      {false, false, {"✗ No ecosystem connection", "(panels empty until Quenmar is reachable)"}, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Window w;
    w.m.degraded = c.degraded;
    // Setting the address is enough for the connected line; the test starts no server.
    if (c.provider) w.m.provider = "ws://127.0.0.1:1/events";
    w.run();
    const auto labels = w.labels();
    // Guards the slice below. A row of two labels needs at least three in all, as the title comes
    // first.
    ASSERT_GE(labels.size(), 1 + c.row.size());
    EXPECT_EQ(labels[0], "🌸 Quenmar Device & Niche Management");
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.begin() + 1 + c.row.size()), c.row)
        << c.degraded << c.provider;
    // Only the first label of the row is checked for colour, not the hint after it.
    const auto first = testing::find_label(w.frames.journal(), c.row[0]);
    EXPECT_EQ(first["color"], (nlohmann::json{c.colour.r, c.colour.g, c.colour.b, c.colour.a}));
  }
}

TEST(QuenmarManager, TabsPickTheViewInTheFrameOfTheClick) {
  Window w;
  w.run();
  EXPECT_EQ(w.selected_tab(), "🖥️ Devices");
  EXPECT_TRUE(w.shows("🖥️ Devices")) << "the device panel is drawn";
  EXPECT_FALSE(w.shows("Select a template to start designing"));
  // The frame that sees the click already draws the designer.
  for (const auto& e : entries(w.frames.journal(), "selectable"))
    if (e["text"] == "🎨 Niche Designer") w.frames.click(testing::centre_of(e));
  // The click may take several frames to arrive, so up to 20 are drawn one at a time. Window::run
  // would go on until idle and leave only the last journal, losing the frame that reports the
  // click.
  bool switched_in_frame = false;
  for (int i = 0; i < 20 && !switched_in_frame; ++i) {
    w.frames.run([&](desktop::Ui& ui) { w.body(ui); });
    for (const auto& e : entries(w.frames.journal(), "selectable"))
      if (e["text"] == "🎨 Niche Designer" && e["clicked"] == true)
        switched_in_frame = w.shows("Select a template to start designing");
  }
  EXPECT_TRUE(switched_in_frame);
  // Once settled, the stored tab and the highlighted entry must agree.
  w.run();
  EXPECT_EQ(w.m.tab, ManagerTab::NicheDesigner);
  EXPECT_EQ(w.selected_tab(), "🎨 Niche Designer");
}

TEST(QuenmarManager, RpcInterfaceLogsItsCreation) {
  Window w;
  // The manager is moved out of the window, so w.m is not used after this; w still holds the
  // runtime.
  auto shared = std::make_shared<core::AsyncRwLock<QuenmarUIManager>>(std::move(w.m));
  // The interface is built inside the captured call, so that the message logged on construction
  // lands in the text.
  const std::string log = orvane::testing::capture_log([&] { QuenmarUIRPC rpc(shared); }, "info");
  EXPECT_NE(log.find("📡 Creating Quenmar UI RPC interface"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::ui::ecosystem
