// The main window of a headless application: which panels and windows a frame declares from the
// switches, the windows without a coordination service, and pushed content.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/testing/journal_helpers.hpp"

namespace orvane::ui::app {
namespace {

using testing::EnvVars;
using namespace std::chrono_literals;
using PK = interaction::frame::PanelKind::Kind;

const EnvVars kMainWindowQuiet = {{"ORVANE_NO_FALLBACK", "true"}};

std::vector<std::string> window_texts(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& e : j.entries()) {
    auto v = nlohmann::json::parse(e);
    if ((v["kind"] == "label" || v["kind"] == "button" || v["kind"] == "checkbox") && v["text"].is_string())
      out.push_back(v["text"]);
  }
  return out;
}
bool shows(const desktop::Journal& j, std::string_view t) {
  for (const auto& s : window_texts(j))
    if (s == t) return true;
  return false;
}

void close_side_panels(OrvaneApp& app) {
  for (PK kind : {PK::TopMenu, PK::Controls, PK::AudioSonification, PK::Dashboard, PK::TrustDashboard})
    app.set_panel_open(kind, false);
}

// A panel of its own: the class and one `add` are all the window needs to draw it, list it in
// the View menu, report it and let a motor command switch it.
class ExamplePanel final : public WindowPanel {
 public:
  ExamplePanel() : WindowPanel(PanelId::Kind::GraphStats, PanelKind::custom("example"), false, {PanelId::Kind::TopMenu}) {}
  MenuEntry menu() const override { return {"Example Window", {}, {}, 1, 9}; }
  void draw(desktop::Ui& ui, const PanelFrame&) override {
    ui.floating_window("Example Window", {10, 10}, {200, 100}, [](desktop::Ui& ui) { desktop::widgets::text(ui, "example body"); });
  }
};

TEST(MainWindowApp, ARegisteredPanelJoinsEveryList) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    const PanelKind example = PanelKind::custom("example");
    app->window_panels().add(std::make_unique<ExamplePanel>());
    EXPECT_THROW(app->window_panels().add(std::make_unique<ExamplePanel>()), std::invalid_argument);
    desktop::HeadlessFrames f({1400, 900});
    const auto body = [&](desktop::Ui& ui) { app->render_all_panels(ui); };
    f.run(body);
    EXPECT_FALSE(shows(f.journal(), "example body"));

    // The View menu lists it after the Nerith windows, and its checkbox opens it.
    ASSERT_TRUE(testing_support::click_on(f, body, "button", "👁️ View"));
    const auto texts = window_texts(f.journal());
    const auto at = [&](std::string_view t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    ASSERT_LT(at("Example Window"), static_cast<long>(texts.size()));
    EXPECT_LT(at("🎨 Graph Builder (G)"), at("Example Window"));
    ASSERT_TRUE(testing_support::click_on(f, body, "checkbox", "Example Window"));
    EXPECT_TRUE(app->panel_open(example));
    EXPECT_TRUE(shows(f.journal(), "example body"));

    const auto snap = app->introspect();
    ASSERT_EQ(snap.panels.size(), 12u);
    EXPECT_EQ(snap.panels[9].kind, example);
    EXPECT_TRUE(snap.panels[9].visible);

    // Its motor target switches it together with the top menu.
    apply_motor_command(*app, interaction::awareness::motor::SetPanelVisibility{PanelId::Kind::TopMenu, false});
    EXPECT_FALSE(app->panel_open(example));
    EXPECT_FALSE(app->panel_open(PK::TopMenu));
  });
}

TEST(MainWindowApp, SwitchesDecideThePanels) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    desktop::HeadlessFrames f({1400, 900});
    auto body = [&](desktop::Ui& ui) { app->render_all_panels(ui); };
    f.run(body);
    for (const char* t : {"🌸 Orvane", "⚙️ Controls", "🎵 Audio Representation", "📊 System", "🧠 Sensory Loop"})
      EXPECT_TRUE(shows(f.journal(), t)) << t;
    EXPECT_FALSE(shows(f.journal(), "Nerith API not available"));

    close_side_panels(*app);
    f.run(body);
    for (const char* t : {"🌸 Orvane", "⚙️ Controls", "🎵 Audio Representation", "📊 System"})
      EXPECT_FALSE(shows(f.journal(), t)) << t;

    // No coordination service: the windows say so and fetch nothing.
    app->set_panel_open(PK::Metrics, true);
    app->set_panel_open(PK::GraphBuilder, true);
    f.run(body);
    for (const char* t : {"Nerith API not available", "Start Quenmar sorvenne to enable metrics data.",
                          "Start Quenmar sorvenne to enable Graph Builder.",
                          "The Graph Builder requires Nerith API for graph persistence and execution."})
      EXPECT_TRUE(shows(f.journal(), t)) << t;
  });
}

TEST(MainWindowApp, TrustDashboardCountsTheGraphTheWindowShows) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    const auto add = [&](std::string id) {
      core::VeltanInfo v(id, id, "svc", "scenario://" + id, {}, core::VeltanHealthStatus::Healthy, 0);
      v.properties.insert_or_assign("trust_level", core::PropertyValue(80.0));
      app->graph()->write().value()->add_node(std::move(v));
    };
    for (const char* id : {"a", "b", "c"}) add(id);
    // Wide enough that the trust panel keeps its width rather than folding to its strip.
    desktop::HeadlessFrames f({1920, 1080});
    const auto body = [&](desktop::Ui& ui) { app->render_all_panels(ui); };
    f.run(body);
    EXPECT_FALSE(shows(f.journal(), "No veltans discovered yet"));
    EXPECT_TRUE(shows(f.journal(), "Total Veltans:"));
    EXPECT_TRUE(shows(f.journal(), "3"));
    EXPECT_TRUE(shows(f.journal(), "Unknown (80)"));
    add("d");  // a service arrives: the next frame counts it
    f.run(body);
    EXPECT_TRUE(shows(f.journal(), "4"));
  });
}

TEST(MainWindowApp, PushedContentIsShownAsATree) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    close_side_panels(*app);
    app->panel_content().update(PanelId::custom("status"), std::string("Status"),
                              core::serial::JsonValue(nlohmann::json{{"a", 1}}), app->now());
    desktop::HeadlessFrames f({300, 900});
    f.run([&](desktop::Ui& ui) { app->render_all_panels(ui); });
    EXPECT_TRUE(shows(f.journal(), "Status"));
    EXPECT_TRUE(shows(f.journal(), "a:"));
  });
}

// The proprioception window (P) asks the coordination service the start-up found and shows its
// figures, not the empty local record.
TEST(MainWindowApp, TheProprioceptionWindowShowsTheServicesFigures) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    const std::string reply =
        R"({"jsonrpc":"2.0","id":{id},"result":{"timestamp":"2026-01-01T00:00:00Z","family_id":"kez0",)"
        R"("health":{"percentage":87.0,"status":"healthy"},"confidence":91.0,)"
        R"("sensory":{"active_sockets":7,"last_scan":"2026-01-01T00:00:00Z"},)"
        R"("self_awareness":{"knows_about":5,"can_coordinate":true,"has_security":true,"has_discovery":false,"has_compute":false},)"
        R"("motor":{"can_deploy":false,"can_execute_graphs":true,"can_coordinate_veltans":false},)"
        R"("afferent_channels":[],"efferent_channels":[]}})";
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");
    auto peer = testing::FakePeer::unix_socket(runtime / "quenmar-nerith-api-kez0.sock", {testing::Script::canned(reply)});
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    app->set_panel_open(PK::Proprioception, true);
    desktop::HeadlessFrames f({1400, 900});
    const auto body = [&](desktop::Ui& ui) { app->update_headless(ui); };
    // Frames until the window shows the service's record (the fetch runs as a task).
    for (int i = 0; i < 5000 && !shows(f.journal(), "Health: 87.0%"); ++i) {
      f.run(body);
      if (!shows(f.journal(), "Health: 87.0%")) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(shows(f.journal(), "Health: 87.0%"));
    EXPECT_TRUE(shows(f.journal(), "Status: Healthy"));
    EXPECT_FALSE(shows(f.journal(), "Health: 0.0%"));
    bool asked = false;
    for (const auto& r : peer.requests()) asked |= r.find("nerith_api.get_proprioception") != std::string::npos;
    EXPECT_TRUE(asked);
  });
}

}  // namespace
}  // namespace orvane::ui::app
