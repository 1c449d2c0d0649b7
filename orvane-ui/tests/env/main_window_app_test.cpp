// The main window of a headless application: which panels and windows a frame declares from the
// switches, the windows without a coordination service, and pushed content.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {
namespace {

using testing::EnvVars;
using namespace std::chrono_literals;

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

TEST(MainWindowApp, SwitchesDecideThePanels) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    desktop::HeadlessFrames f({1400, 900});
    auto body = [&](desktop::Ui& ui) { app->render_all_panels(ui); };
    f.run(body);
    for (const char* t : {"🌸 Orvane", "⚙️ Controls", "🎵 Audio Representation", "📊 System", "🧠 Sensory Loop"})
      EXPECT_TRUE(shows(f.journal(), t)) << t;
    EXPECT_FALSE(shows(f.journal(), "Nerith API not available"));

    app->show_top_menu = app->show_controls = app->show_audio_panel = false;
    app->show_system_dashboard = app->show_trust_dashboard = false;
    f.run(body);
    for (const char* t : {"🌸 Orvane", "⚙️ Controls", "🎵 Audio Representation", "📊 System"})
      EXPECT_FALSE(shows(f.journal(), t)) << t;

    // No coordination service: the windows say so and fetch nothing.
    app->show_metrics = app->show_graph_builder = true;
    f.run(body);
    for (const char* t : {"Nerith API not available", "Start Quenmar sorvenne to enable metrics data.",
                          "Start Quenmar sorvenne to enable Graph Builder.",
                          "The Graph Builder requires Nerith API for graph persistence and execution."})
      EXPECT_TRUE(shows(f.journal(), t)) << t;
  });
}

TEST(MainWindowApp, PushedContentIsShownAsATree) {
  ORVANE_EXPECT_ISOLATED((kMainWindowQuiet), [] {
    auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
    app->show_top_menu = app->show_controls = app->show_audio_panel = false;
    app->show_system_dashboard = app->show_trust_dashboard = false;
    app->panel_content.update(PanelId::custom("status"), std::string("Status"),
                              core::serial::JsonValue(nlohmann::json{{"a", 1}}), app->now());
    desktop::HeadlessFrames f({300, 900});
    f.run([&](desktop::Ui& ui) { app->render_all_panels(ui); });
    EXPECT_TRUE(shows(f.journal(), "Status"));
    EXPECT_TRUE(shows(f.journal(), "a:"));
  });
}

}  // namespace
}  // namespace orvane::ui::app
