// The desktop application on headless frames: construction, the frame's steps, motor commands
// and the frame's introspection. Construction reads the environment, so every case runs in a
// child with private directories.

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/app/mode_presets.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {
namespace {

namespace motor = interaction::awareness::motor;
using Kind = PanelId::Kind;
using PK = interaction::frame::PanelKind::Kind;
using testing::EnvVars;

const EnvVars kQuiet = {{"ORVANE_NO_FALLBACK", "true"}};

std::unique_ptr<OrvaneApp> quiet_app() { return OrvaneApp::new_headless(AppOptions{nullptr, true}); }

void frame(OrvaneApp& app, desktop::HeadlessFrames& frames) {
  frames.run([&](desktop::Ui& ui) { app.update_headless(ui); });
}

struct Switches {
  bool controls, audio, system, trust, top, proprioception, stats;
  bool operator==(const Switches&) const = default;
};
Switches switches(const OrvaneApp& a) {
  return {a.show_controls, a.show_audio_panel,    a.show_system_dashboard,         a.show_trust_dashboard,
          a.show_top_menu, a.show_proprioception, a.visual_renderer->show_stats};
}

TEST(AppConstruction, DefaultsWithoutScenario) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    EXPECT_EQ(switches(*app), (Switches{true, true, true, true, true, false, true}));
    EXPECT_FALSE(app->show_capability_panel || app->show_metrics || app->show_graph_builder);
    EXPECT_TRUE(app->central_view.is_graph());
    EXPECT_FLOAT_EQ(app->refresh_interval, 5.0f);
    EXPECT_TRUE(app->auto_refresh);
    EXPECT_FALSE(app->awakening.active);
    EXPECT_EQ(app->frame_count, 0u);
    EXPECT_FLOAT_EQ(app->visual_renderer->zoom, 1.0f);
  });
}

TEST(AppMotor, PanelVisibilitySwitchTable) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    const struct {
      PanelId panel;
      Switches after;  // every switch on, then this panel set to false
    } cases[] = {
        {Kind::LeftSidebar, {false, true, true, true, true, true, true}},
        {Kind::RightSidebar, {true, false, false, false, true, true, true}},
        {Kind::TopMenu, {true, true, true, true, false, true, true}},
        {Kind::SystemDashboard, {true, true, false, true, true, true, true}},
        {Kind::AudioPanel, {true, false, true, true, true, true, true}},
        {Kind::TrustDashboard, {true, true, true, false, true, true, true}},
        {Kind::Proprioception, {true, true, true, true, true, false, true}},
        {Kind::GraphStats, {true, true, true, true, true, true, false}},
        {PanelId::custom("anything"), {true, true, true, true, true, true, true}},
    };
    auto app = quiet_app();
    for (const auto& c : cases) {
      for (auto& m : commands_for_mode("full")) apply_motor_command(*app, m);
      const auto before = app->proprioception_panel->motor_history().size();
      apply_motor_command(*app, motor::SetPanelVisibility{c.panel, false});
      EXPECT_EQ(switches(*app), c.after) << interaction::awareness::debug_text(c.panel);
      EXPECT_EQ(app->proprioception_panel->motor_history().size(), std::min<std::size_t>(before + 1, 20));
    }
  });
}

TEST(AppMotor, ZoomLayoutModeAndHistory) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    apply_motor_command(*app, motor::SetZoom{50.0f});
    EXPECT_FLOAT_EQ(app->visual_renderer->zoom, 10.0f);
    apply_motor_command(*app, motor::SetZoom{0.01f});
    EXPECT_FLOAT_EQ(app->visual_renderer->zoom, 0.1f);

    const std::pair<const char*, core::LayoutAlgorithm> layouts[] = {
        {"Hierarchical", core::LayoutAlgorithm::Hierarchical}, {"Circular", core::LayoutAlgorithm::Circular},
        {"circular", core::LayoutAlgorithm::ForceDirected},    {"Random", core::LayoutAlgorithm::Random},
        {"", core::LayoutAlgorithm::ForceDirected}};
    for (const auto& [text, expected] : layouts) {
      apply_motor_command(*app, motor::SetLayout{text});
      EXPECT_EQ(app->current_layout, expected) << text;
      EXPECT_EQ(app->graph->read().value()->layout_algorithm, expected) << text;
    }

    auto fresh = quiet_app();
    apply_motor_command(*fresh, motor::SetMode{"clinical"});
    const auto& history = fresh->proprioception_panel->motor_history();
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.back().command, R"(SetMode { mode: "clinical" })");
    EXPECT_EQ(history[7].command, "SetAwakening { enabled: false }");
    EXPECT_EQ(history[8].command, "FitToView");
    EXPECT_FALSE(fresh->show_controls);
    EXPECT_FALSE(fresh->show_proprioception);

    auto other = quiet_app();
    apply_motor_command(*other, motor::SetMode{"Clinical"});
    EXPECT_EQ(other->proprioception_panel->motor_history().size(), 1u);
    EXPECT_TRUE(other->show_controls);
  });
}

TEST(AppFrame, CommandsSentBeforeAFrameAreAppliedInItAtMost256) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({300, 300});
    auto tx = app->motor_sender();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(tx.send(motor::Notification{"info", std::to_string(i), std::nullopt}).ok());
    frame(*app, frames);
    EXPECT_EQ(app->notifications.size(), 64u);  // 256 applied, the queue keeps the last 64
    EXPECT_EQ(app->notifications.entries().back().message, "255");
    frame(*app, frames);
    EXPECT_EQ(app->notifications.entries().back().message, "299");

    // After the channel is replaced, the old sender's commands never arrive.
    auto [tx2, rx2] = core::make_drop_oldest_channel<MotorCommand>(kMotorQueueCapacity);
    app->replace_motor_channel(tx2, std::move(rx2));
    (void)tx.send(motor::SetZoom{3.0f});
    ASSERT_TRUE(tx2.send(motor::SetZoom{2.0f}).ok());
    frame(*app, frames);
    EXPECT_FLOAT_EQ(app->visual_renderer->zoom, 2.0f);
  });
}

TEST(AppFrame, IntrospectionSnapshotsBoundDataAndInteractions) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({400, 300});
    frame(*app, frames);
    EXPECT_EQ(app->frame_count, 1u);
    for (auto* flag : {&app->show_top_menu, &app->show_controls, &app->show_audio_panel, &app->show_system_dashboard,
                       &app->show_trust_dashboard})
      *flag = false;
    auto off = app->introspect();
    ASSERT_EQ(off.panels.size(), 11u);
    EXPECT_EQ(off.visible_panel_count(), 1u);
    EXPECT_TRUE(off.is_panel_visible(PK::GraphCanvas));
    EXPECT_EQ(off.panels[4].data_source, std::nullopt);
    EXPECT_TRUE(off.bound_data.empty());
    ASSERT_EQ(off.possible_interactions.size(), 2u);
    EXPECT_EQ(off.possible_interactions[0].intent, interaction::frame::InteractionKind::Navigate);
    EXPECT_EQ(off.possible_interactions[1].intent, interaction::frame::InteractionKind::TogglePanel);

    app->show_system_dashboard = true;
    app->awakening.start();
    {
      auto g = app->graph->write();
      for (const char* id : {"a", "b", "c"}) {
        core::VeltanInfo v;
        v.id = id;
        g.value()->add_node(v);
      }
      g.value()->add_edge(core::TopologyEdge{"a", "b"});
      g.value()->add_edge(core::TopologyEdge{"b", "c"});
    }
    auto on = app->introspect();
    ASSERT_EQ(on.panels.size(), 12u);
    EXPECT_EQ(on.panels.back().kind, PK::Awakening);
    EXPECT_EQ(on.panels[4].data_source, "proc_stats");
    std::vector<std::string> ids;
    for (const auto& b : on.bound_data) ids.push_back(b.data_object_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "a->b", "b->c"}));
  });
}

}  // namespace
}  // namespace orvane::ui::app
