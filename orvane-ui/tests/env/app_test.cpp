// The desktop application on headless frames: construction, the frame's steps, motor commands
// and the frame's introspection. Construction reads the environment, so every case runs in a
// child with private directories.

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/journal_helpers.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/interaction/rendering_capabilities.hpp"
#include "orvane/ipc/interaction_event.hpp"
#include "orvane/paint/awakening_overlay.hpp"
#include "orvane/paint/topology.hpp"
#include "orvane/ui/app/ai_adapter.hpp"
#include "orvane/ui/app/mode_presets.hpp"
#include "orvane/ui/dashboards/accessibility_panel.hpp"
#include "orvane/ui/panels/self_awareness_panel.hpp"
#include "orvane/selfaware/tracker.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/tools/system_dashboard.hpp"
#include "orvane/ui/viewer/interaction_bridge.hpp"

namespace orvane::ui::app {
namespace {

namespace motor = interaction::awareness::motor;
using Kind = PanelId::Kind;
using PK = interaction::frame::PanelKind::Kind;
using testing::EnvVars;

// The environment most cases here run their child process with. DiscoveryLines shows one effect:
// the hint about SHOWCASE_MODE is not logged.
const EnvVars kQuiet = {{"ORVANE_NO_FALLBACK", "true"}};

// The two options are no runtime and no audio, in the order AppOptions declares them.
std::unique_ptr<OrvaneApp> quiet_app() { return OrvaneApp::new_headless(AppOptions{nullptr, true}); }

// One call is one frame with one update in it. After it, the journal and the repaint and look
// requests in `frames` tell what that frame did.
void frame(OrvaneApp& app, desktop::HeadlessFrames& frames) {
  frames.run([&](desktop::Ui& ui) { app.update_headless(ui); });
}

// The fields stand in the order the tables below write their rows. The defaulted comparison checks
// a whole row at once, so a command that changes a second switch by mistake fails too.
struct Switches {
  bool controls, audio, system, trust, top, proprioception, stats;
  bool operator==(const Switches&) const = default;
};
// Six values are panel switches; the last is the renderer's own flag, because the graph's
// statistics are drawn by the topology renderer and are not a panel that opens.
Switches switches(const OrvaneApp& a) {
  return {a.panel_open(PK::Controls),       a.panel_open(PK::AudioSonification), a.panel_open(PK::Dashboard),
          a.panel_open(PK::TrustDashboard), a.panel_open(PK::TopMenu),           a.panel_open(PK::Proprioception),
          a.topology_renderer().show_stats};
}

TEST(AppConstruction, DefaultsWithoutScenario) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    // Of the seven switches only proprioception starts closed.
    EXPECT_EQ(switches(*app), (Switches{true, true, true, true, true, false, true}));
    for (PK kind : {PK::CapabilityStatus, PK::Metrics, PK::GraphBuilder}) EXPECT_FALSE(app->panel_open(kind));
    EXPECT_TRUE(app->central_view().is_graph());
    EXPECT_FLOAT_EQ(app->refresh_interval(), 5.0f);
    EXPECT_TRUE(app->auto_refresh());
    EXPECT_FALSE(app->awakening().active);
    EXPECT_EQ(app->frame_count(), 0u);
    EXPECT_FLOAT_EQ(app->topology_renderer().zoom, 1.0f);
  });
}

TEST(AppMotor, PanelVisibilitySwitchTable) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    // The left sidebar is the controls panel alone, while the right sidebar stands for three
    // panels: audio, system dashboard and trust. A custom id matches no switch and changes
    // nothing, though it is recorded like the others.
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
      // Mode "full" turns the seven switches back on, so each row starts from the same state
      // whatever the row before it closed.
      for (auto& m : commands_for_mode("full", app->window_panels())) apply_motor_command(*app, m);
      // Read after the reset, since the reset's seven commands enter the history as well.
      const auto before = app->proprioception_panel().motor_history().size();
      apply_motor_command(*app, motor::SetPanelVisibility{c.panel, false});
      EXPECT_EQ(switches(*app), c.after) << interaction::awareness::debug_text(c.panel);
      // The history stops growing at 20. The first row goes from 7 to 8, the second from 15 to 16,
      // the third reaches 20 during its reset, and from there the size stays.
      EXPECT_EQ(app->proprioception_panel().motor_history().size(), std::min<std::size_t>(before + 1, 20));
    }
  });
}

TEST(AppMotor, ZoomLayoutModeAndHistory) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    // Zoom is held between 0.1 and 10, so 50 becomes 10 and 0.01 becomes 0.1.
    apply_motor_command(*app, motor::SetZoom{50.0f});
    EXPECT_FLOAT_EQ(app->topology_renderer().zoom, 10.0f);
    apply_motor_command(*app, motor::SetZoom{0.01f});
    EXPECT_FLOAT_EQ(app->topology_renderer().zoom, 0.1f);

    // Layout names are matched with their case, and an unknown one gives ForceDirected. Both
    // unknown names follow a row that set another layout, so a command that left the old layout in
    // place would fail.
    const std::pair<const char*, core::LayoutAlgorithm> layouts[] = {
        {"Hierarchical", core::LayoutAlgorithm::Hierarchical}, {"Circular", core::LayoutAlgorithm::Circular},
        {"circular", core::LayoutAlgorithm::ForceDirected},    {"Random", core::LayoutAlgorithm::Random},
        {"", core::LayoutAlgorithm::ForceDirected}};
    for (const auto& [text, expected] : layouts) {
      apply_motor_command(*app, motor::SetLayout{text});
      EXPECT_EQ(app->current_layout(), expected) << text;
      // The layout is kept in two places, the application and the shared graph, and the command
      // must change both.
      EXPECT_EQ(app->graph()->read().value()->layout_algorithm, expected) << text;
    }

    auto fresh = quiet_app();
    apply_motor_command(*fresh, motor::SetMode{"clinical"});
    const auto& history = fresh->proprioception_panel().motor_history();
    // The mode's own commands are recorded before the mode: seven panel switches at 0 to 6, the
    // awakening at 7, the fit at 8, and SetMode itself at 9.
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.back().command, R"(SetMode { mode: "clinical" })");
    EXPECT_EQ(history[7].command, "SetAwakening { enabled: false }");
    EXPECT_EQ(history[8].command, "FitToView");
    EXPECT_FALSE(fresh->panel_open(PK::Controls));
    EXPECT_FALSE(fresh->panel_open(PK::Proprioception));

    auto other = quiet_app();
    apply_motor_command(*other, motor::SetMode{"Clinical"});
    // An unknown mode is still recorded, but it expands to no commands and the panels stay as they
    // were.
    EXPECT_EQ(other->proprioception_panel().motor_history().size(), 1u);
    EXPECT_TRUE(other->panel_open(PK::Controls));
  });
}

// The presets come from the panels' own entries: the table the modes are known by.
TEST(AppMotor, ModePresetsFromThePanelEntries) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    const struct {
      const char* mode;
      std::array<bool, 7> shown;  // TopMenu, LeftSidebar, SystemDashboard, AudioPanel, TrustDashboard, Proprioception, GraphStats
      bool quiet;                 // then the awakening stops and the view is fitted
    } cases[] = {
        {"full", {true, true, true, true, true, true, true}, false},
        {"developer", {true, true, true, true, true, true, true}, false},
        {"research", {true, false, true, false, true, true, true}, false},
        {"clinical", {true, false, true, false, true, false, true}, true},
        {"presentation", {false, false, false, false, false, false, false}, true},
        {"patient-facing", {true, false, false, false, false, false, false}, true},
    };
    // The order in which a preset must give its commands; the columns of `shown` follow it, so the
    // two have to be changed together.
    const PanelId order[] = {Kind::TopMenu,        Kind::LeftSidebar,    Kind::SystemDashboard, Kind::AudioPanel,
                             Kind::TrustDashboard, Kind::Proprioception, Kind::GraphStats};
    auto app = quiet_app();
    // Commands are compared by their debug text, in order, so a missing, swapped or wrongly set
    // command shows up by name.
    const auto texts = [](const std::vector<MotorCommand>& commands) {
      std::vector<std::string> out;
      for (const auto& c : commands) out.push_back(interaction::awareness::debug_text(c));
      return out;
    };
    for (const auto& c : cases) {
      std::vector<MotorCommand> want;
      for (std::size_t i = 0; i < std::size(order); ++i) want.emplace_back(motor::SetPanelVisibility{order[i], c.shown[i]});
      if (c.quiet) {
        want.emplace_back(motor::SetAwakening{false});
        want.emplace_back(motor::FitToView{});
      }
      EXPECT_EQ(texts(commands_for_mode(c.mode, app->window_panels())), texts(want)) << c.mode;
    }
    // A mode name has to match exactly: another case, a trailing space or an empty name gives no
    // commands.
    for (const char* other : {"Clinical", "clinical ", ""})
      EXPECT_TRUE(commands_for_mode(other, app->window_panels()).empty()) << '"' << other << '"';
  });
}

TEST(AppFrame, CommandsSentBeforeAFrameAreAppliedInItAtMost256) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({300, 300});
    auto tx = app->motor_sender();
    // A frame applies at most 256 commands, so the first takes messages 0 to 255, of which the
    // queue keeps 192 to 255. The remaining 44 wait in the channel and the second frame ends with
    // 299.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(tx.send(motor::Notification{"info", std::to_string(i), std::nullopt}).ok());
    frame(*app, frames);
    EXPECT_EQ(app->notifications().size(), 64u);  // 256 applied, the queue keeps the last 64
    EXPECT_EQ(app->notifications().entries().back().message, "255");
    frame(*app, frames);
    EXPECT_EQ(app->notifications().entries().back().message, "299");

    // After the channel is replaced, the old sender's commands never arrive.
    auto [tx2, rx2] = core::make_drop_oldest_channel<MotorCommand>(kMotorQueueCapacity);
    app->replace_motor_channel(tx2, std::move(rx2));
    (void)tx.send(motor::SetZoom{3.0f});
    // This send must succeed, unlike the one on the replaced channel, whose result is not looked
    // at because its receiver may be gone.
    ASSERT_TRUE(tx2.send(motor::SetZoom{2.0f}).ok());
    frame(*app, frames);
    EXPECT_FLOAT_EQ(app->topology_renderer().zoom, 2.0f);
  });
}

// The start-up searches ask for frames until they end.
bool startup_ended(OrvaneApp& app, desktop::HeadlessFrames& frames) {
  // The deadline uses the real clock and not the application's, which a test may have stopped. At
  // least one frame is drawn, and the result tells a finished start from one that ran out of time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    frame(app, frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (app.startup_pending() && std::chrono::steady_clock::now() < deadline);
  return !app.startup_pending();
}

TEST(AppFrame, AQuietWindowAsksForItsNextFrameOnlyWhenAFigureChanges) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    app->awakening().active = false;
    // Wide enough that the system panel is drawn, not folded to its strip.
    desktop::HeadlessFrames frames({1920, 1080});
    // The searches ask for frames of their own, so nothing can be said about a quiet window until
    // they are over.
    ASSERT_TRUE(startup_ended(*app, frames));
    ASSERT_TRUE(app->panel_open(PK::Dashboard));
    // In a frame that takes a reading (and queues its tones up to the next one), the system
    // dashboard looks again a second later and the graph's refresh five: no frame is asked for.
    while (app->notifications().size() > 0) app->notifications().dismiss(0);
    // The application's clock, which the dashboard and the status file read too, stands still
    // from here, two seconds on: a status write that its once-a-second limit held back goes out
    // in the next frame, and the intervals below are the window's own, however long a busy
    // machine takes over a frame.
    const SteadyTime fixed = app->now() + std::chrono::seconds(2);
    app->set_clock([fixed] { return fixed; });
    tools::SystemDashboard& dashboard = app->system_dashboard();
    // Makes the dashboard's reading and its tones due exactly at the stopped time, so the next
    // frame takes one. Refreshing the graph here starts its five seconds at the same instant.
    dashboard.last_refresh = fixed - dashboard.refresh_interval;
    dashboard.last_sonification = dashboard.last_refresh;
    app->refresh_graph_data();
    // Characters a frame draws for the first time are added to the atlas for the frame after,
    // which it asks for at once: a settled window has drawn them.
    const auto settled_frame = [&] {
      // A request for a repaint after 0.0 means "at once"; a later one or none ends the wait.
      // Comparing an empty optional with 0.0 counts as different, so "none" ends it as well.
      for (int i = 0; i < 3; ++i) {
        frame(*app, frames);
        if (frames.repaint_after() != 0.0) return;
      }
    };
    settled_frame();
    // The window can ask for two things: a repaint, which draws in any case, and a look, which
    // checks for changes and draws only if it finds one. A quiet window may ask only for the look.
    EXPECT_FALSE(frames.repaint_after());
    ASSERT_TRUE(frames.look_after());
    // The nearer of the two looks decides: the dashboard's after one second, not the graph's after
    // five.
    EXPECT_GT(*frames.look_after(), 0.5);
    EXPECT_LE(*frames.look_after(), 1.0);

    const auto add_service = [](OrvaneApp& a) {
      a.graph()->write().value()->add_node(
          core::VeltanInfo("quiet-new", "New", "service", "", {}, core::VeltanHealthStatus::Healthy, 0));
    };
    // A service's health is among the things the view draws, so the change has to bring a frame.
    const auto fail_service = [](OrvaneApp& a) {
      a.graph()->write().value()->get_node_mut("quiet-new")->info.health = core::VeltanHealthStatus::Critical;
    };
    const auto rename_service = [](OrvaneApp& a) { a.graph()->write().value()->get_node_mut("quiet-new")->info.name = "Renamed"; };
    // The graph is written to, but no drawn field changes: a look that went by the write alone
    // would paint for nothing.
    const auto keep_last_seen = [](OrvaneApp& a) { a.graph()->write().value()->get_node_mut("quiet-new")->info.last_seen = 42; };
    // Graphs replaced whole: one built apart by the same steps, and one left empty by a move,
    // whose stamps would otherwise be those the last look saw.
    const auto rebuild = [](OrvaneApp& a) {
      // The write lock is held from the copy to the swap, so nobody sees a half-built graph. Only
      // one name differs, so a look that compared sizes or counts of changes could miss it.
      auto lock = a.graph()->write();
      core::GraphEngine built;
      for (const core::Node& n : lock.value()->nodes()) {
        core::VeltanInfo info = n.info;
        if (info.id.as_string() == "quiet-new") info.name = "Rebuilt";
        built.add_node(std::move(info));
      }
      *lock.value() = std::move(built);
    };
    const auto emptied_by_a_move = [](OrvaneApp& a) {
      auto lock = a.graph()->write();
      // The graph is copied first and the copy is moved from, so what gets assigned back is an
      // engine in its moved-from state, without nodes.
      core::GraphEngine held = *lock.value();
      core::GraphEngine taken = std::move(held);
      *lock.value() = std::move(held);  // NOLINT(bugprone-use-after-move): the emptied engine
    };
    // The rows build on one another: the service added in the second row is the one the next three
    // change and the rebuild renames, so it has to come first.
    const struct {
      const char* what;
      std::function<void(OrvaneApp&)> change;
      bool repaint;
    } refreshes[] = {
        {"the same graph", [](OrvaneApp&) {}, false},
        {"a new service", add_service, true},
        {"a service turned critical", fail_service, true},
        {"a service renamed", rename_service, true},
        {"a field the view does not draw", keep_last_seen, false},
        {"a graph rebuilt apart", rebuild, true},
        {"a graph emptied by a move", emptied_by_a_move, true},
    };
    // Only the graph's refresh looks while the dashboard is closed, and with the panels that
    // show the refresh's time closed it paints only what the view draws.
    for (PK kind : {PK::Dashboard, PK::Controls, PK::TrustDashboard}) app->set_panel_open(kind, false);
    for (const auto& r : refreshes) {
      settled_frame();
      ASSERT_TRUE(frames.look_after()) << r.what;
      EXPECT_FALSE(frames.repaint_after()) << r.what;
      // A look that finds something here belongs to an earlier row or to the panels just closed.
      // Painting it first leaves the row's own change as the only difference.
      if (frames.look()) settled_frame();  // what changed before this case is painted first
      r.change(*app);
      EXPECT_EQ(frames.look(), r.repaint) << r.what;
    }

    // With the dashboard closed and the refresh off, nothing on a timer is left that could change
    // the picture.
    app->set_auto_refresh(false);
    settled_frame();
    EXPECT_FALSE(frames.repaint_after());
    // Only the status file's write that its rate limit held back may still look, and it paints nothing.
    EXPECT_FALSE(frames.look()) << "closed panels and no refresh: nothing brings a frame";
  });
}

// The window's first frame builds the application inside it and draws the interface, icons and
// all, from one font build: no frame is drawn with a replacement glyph or drawn twice for one.
TEST(AppFrame, TheFirstFrameDrawsEveryIconFromOneFontBuild) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    // The fonts are built only after the first layout, and the application is made inside that
    // same frame, so the build can take in the icons the interface asks for.
    desktop::HeadlessFrames frames({1400, 900}, desktop::FirstBuild::AfterFirstLayout);
    std::unique_ptr<OrvaneApp> app;
    frames.run([&](desktop::Ui& ui) {
      if (!app) app = quiet_app();
      app->update_headless(ui);
    });
    EXPECT_FALSE(frames.lacked_glyphs());
    // A second build would mean that the first one missed characters the interface uses.
    EXPECT_EQ(frames.font_builds(), 1);
    bool icon = false;
    for (const std::string& e : frames.journal().entries()) icon = icon || e.find("📊") != std::string::npos;
    EXPECT_TRUE(icon) << "the system dashboard's heading is in the first frame";
  });
}

// "Last refresh" moves at each refresh: the refresh brings its own frame, not the dashboard's.
TEST(AppFrame, ADueRefreshPaintsItsTimeWithTheDashboardClosed) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    app->awakening().active = false;
    desktop::HeadlessFrames frames({1400, 900});
    ASSERT_TRUE(startup_ended(*app, frames));
    while (app->notifications().size() > 0) app->notifications().dismiss(0);
    app->set_panel_open(PK::Dashboard, false);
    // This panel shows the time of the last refresh, and closing it would take away the reason to
    // paint.
    ASSERT_TRUE(app->panel_open(PK::Controls));
    // The test and the application's clock share this time point, so moving it on here is at once
    // the application's time.
    auto now = std::make_shared<SteadyTime>(app->now());
    app->set_clock([now] { return *now; });
    app->refresh_graph_data();
    // New characters reach the atlas in the frame after the one that drew them.
    for (int i = 0; i < 3; ++i) {
      frame(*app, frames);
      if (frames.repaint_after() != 0.0) break;
    }
    // Each refresh, when due, finds the graph as it was and still brings the frame that shows
    // its time.
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(frames.look_after()) << "round " << round;
      *now += std::chrono::seconds(5);
      // Five seconds on, the refresh is due. The graph is unchanged, yet the look must ask for a
      // frame, unlike the "same graph" case above, where the panels showing the time are closed.
      EXPECT_TRUE(frames.look()) << "round " << round;
      frame(*app, frames);
    }
  });
}

TEST(AppFrame, FrameHealthIsOneFigureForTheTrackerAndTheSensoryLoop) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({300, 300});
    // Draws 61 frames of one length, then reads the two judges: the proprioception tracker's frame
    // rate and the verdict of the rendering awareness.
    const auto judged = [&](double busy) {
      // Headless frames are busy for their whole step.
      for (int i = 0; i < 61; ++i) frames.run([&](desktop::Ui& ui) { app->update_headless(ui); }, busy);
      const float fps = app->proprioception().assess().frame_rate;
      auto lock = app->rendering_awareness()->read();
      return std::pair{fps, lock.value()->assess_self().frame_rate_ok};
    };
    const auto [fast, fast_ok] = judged(1.0 / 60);
    EXPECT_NEAR(fast, 60.0f, 0.5f);
    EXPECT_TRUE(fast_ok);
    const auto [slow, slow_ok] = judged(0.25);
    // A busy time of 0.25 s is 4 frames a second. Averaged with the 61 fast frames before them the
    // figure would be about 7.5, so the earlier frames must have left the average.
    EXPECT_NEAR(slow, 4.0f, 0.1f);
    EXPECT_FALSE(slow_ok);
  });
}

TEST(AppFrame, EveryFrameStartsWithoutTheLastFramesHitTargets) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({300, 300});
    // Put in by hand between frames, where it would go on catching clicks for a card no longer
    // drawn. The frame has to clear it before it draws.
    app->interaction_bridge().register_target(0, 0, interaction::DataObjectId::make("card", "gone"), 1);
    frame(*app, frames);
    EXPECT_EQ(app->interaction_bridge().target_count(), 0u);
  });
}

TEST(AppFrame, IntrospectionSnapshotsBoundDataAndInteractions) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({400, 300});
    frame(*app, frames);
    EXPECT_EQ(app->frame_count(), 1u);
    for (PK kind : {PK::TopMenu, PK::Controls, PK::AudioSonification, PK::Dashboard, PK::TrustDashboard})
      app->set_panel_open(kind, false);
    auto off = app->introspect();
    // Closed panels are listed as well, so the count is the same however many are open. Only the
    // graph canvas, which has no switch here, is visible with the five panels closed.
    ASSERT_EQ(off.panels.size(), 11u);
    EXPECT_EQ(off.visible_panel_count(), 1u);
    EXPECT_TRUE(off.is_panel_visible(PK::GraphCanvas));
    // Entry 4 is the system dashboard. A closed panel names no data source, and once it is opened
    // below the same entry gives "proc_stats".
    EXPECT_EQ(off.panels[4].data_source, std::nullopt);
    EXPECT_TRUE(off.bound_data.empty());
    ASSERT_EQ(off.possible_interactions.size(), 2u);
    EXPECT_EQ(off.possible_interactions[0].intent, interaction::frame::InteractionKind::Navigate);
    EXPECT_EQ(off.possible_interactions[1].intent, interaction::frame::InteractionKind::TogglePanel);

    app->set_panel_open(PK::Dashboard, true);
    // A running awakening adds a twelfth entry at the end, so the positions of the others do not
    // move.
    app->awakening().start();
    {
      // The block ends the write lock before introspect() is called, which has to read the graph.
      auto g = app->graph()->write();
      for (const char* id : {"a", "b", "c"}) {
        core::VeltanInfo v;
        v.id = id;
        g.value()->add_node(v);
      }
      for (const auto& [from, to] : {std::pair{"a", "b"}, std::pair{"b", "c"}}) {
        core::TopologyEdge e;
        e.from = from;
        e.to = to;
        g.value()->add_edge(e);
      }
    }
    auto on = app->introspect();
    ASSERT_EQ(on.panels.size(), 12u);
    EXPECT_EQ(on.panels.back().kind, PK::Awakening);
    EXPECT_EQ(on.panels[4].data_source, "proc_stats");
    std::vector<std::string> ids;
    for (const auto& b : on.bound_data) ids.push_back(b.data_object_id);
    // Services come first, then connections, each named by its two ends with an arrow between.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "a->b", "b->c"}));
  });
}

// Every recorded frame lists the graph as it is then, frame after frame, though the list is made
// again only when nodes or edges come or go.
TEST(AppFrame, RecordedFramesListTheGraphAsItIsNow) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({400, 300});
    const auto recorded = [&] {
      frame(*app, frames);
      std::vector<std::string> ids;
      for (const auto& b : app->rendering_awareness()->read().value()->content().last_frame()->bound_data)
        ids.push_back(b.data_object_id);
      return ids;
    };
    const auto add = [&](const char* id) {
      core::VeltanInfo v;
      v.id = id;
      app->graph()->write().value()->add_node(v);
    };
    add("a");
    add("b");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"a", "b"}));
    // The second frame has an unchanged graph, where the list from the frame before may be used
    // again; it must come out the same.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"a", "b"}));
    add("c");
    core::TopologyEdge edge;
    edge.from = "a";
    edge.to = "c";
    app->graph()->write().value()->add_edge(edge);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"a", "b", "c", "a->c"}));
    // Removing a service takes its connections along, so "a->c" has to leave the list together
    // with "a".
    app->graph()->write().value()->remove_node("a");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"b", "c"}));
  });
}

TEST(AppNotifications, LifetimeOrderCapAndMarkers) {
  const SteadyTime t0{};
  NotificationEntry e{1000, "info", "m", t0};
  // A notification expires only once more than its duration has passed, counted in whole
  // milliseconds: 1000 of 1000 is still shown and 1001 is not.
  EXPECT_FALSE(e.is_expired(t0 + std::chrono::milliseconds(1000)));
  EXPECT_TRUE(e.is_expired(t0 + std::chrono::milliseconds(1001)));
  NotificationEntry zero{0, "info", "m", t0};
  // Even a duration of 0 lasts a moment: 999 microseconds count as 0 ms, which is not more than 0.
  EXPECT_FALSE(zero.is_expired(t0 + std::chrono::microseconds(999)));
  EXPECT_TRUE(zero.is_expired(t0 + std::chrono::milliseconds(1)));
  EXPECT_FALSE((NotificationEntry{std::nullopt, "info", "m", t0}.is_expired(t0 + std::chrono::hours(1000))));

  NotificationQueue q;
  q.push("info", "first", std::nullopt, t0);
  q.push("info", "second", 10, t0);
  q.push("info", "third", 5000, t0);
  // After 11 ms only the one with 10 ms is over. The entry without a duration and the 5-second one
  // stay in the order they were pushed.
  q.drain_expired(t0 + std::chrono::milliseconds(11));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.entries()[0].message, "first");
  EXPECT_EQ(q.entries()[1].message, "third");
  for (int i = 0; i < 100; ++i) q.push("info", std::to_string(i), std::nullopt, t0);
  EXPECT_EQ(q.size(), NotificationQueue::kCapacity);
  // Two entries were left and 100 come in. With room for 64 the oldest 38 go: "first", "third" and
  // 0 to 35.
  EXPECT_EQ(q.entries().front().message, "36");

  // Levels are matched with their case, and an unknown one is marked like "info".
  const std::pair<const char*, const char*> markers[] = {
      {"error", "!!"}, {"warn", "!"}, {"success", "OK"}, {"Error", "i"}, {"info", "i"}, {"", "i"}};
  for (const auto& [level, marker] : markers) EXPECT_EQ(notification_marker(level), marker) << level;
}

TEST(AppNotifications, ToastsInANarrowWindowAndClickToDismiss) {
  // The toasts start 40 below the top and follow every 48.
  const float tops[] = {40, 88, 136, 184, 232};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto r = toast_rect({300, 600}, i);
    EXPECT_FLOAT_EQ(r.min.y, tops[i]);
    // A narrow window leaves 20 at each side, 300 - 40 = 260. A wide one stops at 400 and centres
    // the toast: (1400 - 400) / 2 = 500.
    EXPECT_FLOAT_EQ(r.width(), 260);
    EXPECT_FLOAT_EQ(r.min.x, 20);
  }
  EXPECT_FLOAT_EQ(toast_rect({1400, 900}, 0).width(), 400);
  EXPECT_FLOAT_EQ(toast_rect({1400, 900}, 0).min.x, 500);

  NotificationQueue q;
  for (int i = 0; i < 7; ++i) q.push(i == 0 ? "error" : "info", "n" + std::to_string(i), std::nullopt);
  desktop::HeadlessFrames frames({300, 600});
  const auto draw = [&](desktop::Ui& ui) { render_notifications(ui, q, std::chrono::steady_clock::now()); };
  frames.run(draw);
  std::vector<std::vector<float>> fills;
  for (const auto& line : frames.journal().entries()) {
    const auto j = nlohmann::json::parse(line);
    // The filled rectangles are the toasts' backgrounds, stored as left, top, right, bottom, so
    // index 1 below is the top edge. Seven notifications wait but only five are drawn.
    if (j["kind"] == "rect" && j.contains("fill")) fills.push_back(j["rect"].get<std::vector<float>>());
  }
  ASSERT_EQ(fills.size(), 5u) << frames.journal().lines();
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(fills[i][1], tops[i]) << i;
  // A height of 60 lies between the first toast's top at 40 and the second's at 88, so the click
  // removes "n0" and "n1" moves up.
  frames.click({150, 60});  // the first toast
  frames.run_until_idle(draw);
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q.entries().front().message, "n1");
}

TEST(AppPanelContent, KeysReplacementCapAndSize) {
  PanelContentStore store;
  const SteadyTime t0{};
  // The key is the panel's debug text, so the second update replaces the first and three entries
  // remain from four calls.
  store.update(Kind::TopMenu, "a", core::serial::JsonValue(nlohmann::json(1)), t0);
  store.update(Kind::TopMenu, "b", core::serial::JsonValue(nlohmann::json(2)), t0 + std::chrono::seconds(1));
  store.update(PanelId::custom("x"), std::nullopt, {}, t0);
  store.update(PanelId::custom("y\""), std::nullopt, {}, t0);
  ASSERT_EQ(store.size(), 3u);
  ASSERT_NE(store.find("TopMenu"), nullptr);
  EXPECT_EQ(store.find("TopMenu")->title, "b");
  EXPECT_EQ(store.find("TopMenu")->content.get(), nlohmann::json(2));
  EXPECT_NE(store.find(R"(Custom("x"))"), nullptr);
  // A quote in a custom name is escaped in the key, which keeps a name from ending its own text
  // early.
  EXPECT_NE(store.find(R"(Custom("y\""))"), nullptr);

  // The text alone is 1,048,576 bytes. A refused update returns false and leaves the earlier
  // content in place.
  EXPECT_FALSE(store.update(Kind::TopMenu, "big", core::serial::JsonValue(nlohmann::json(std::string(1 << 20, 'x'))),
                            t0 + std::chrono::seconds(2)));
  EXPECT_EQ(store.find("TopMenu")->title, "b");

  for (int i = 0; i < 70; ++i)
    store.update(PanelId::custom("p" + std::to_string(i)), std::nullopt, {}, t0 + std::chrono::seconds(10 + i));
  // The updates run from 10 s to 79 s, later than everything before them, so what is pushed out
  // goes by the time given and not by the key.
  EXPECT_EQ(store.size(), PanelContentStore::kCapacity);
  EXPECT_EQ(store.find("TopMenu"), nullptr);  // the least recently updated went first
  EXPECT_NE(store.find(R"(Custom("p69"))"), nullptr);
}

TEST(AppFrame, DisplayCheckRunsOnlyAfterMoreThanFiveSeconds) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    std::string logged = testing::capture_log([] {
      auto app = quiet_app();
      SteadyTime t = std::chrono::steady_clock::now();
      app->set_clock([&t] { return t; });
      desktop::HeadlessFrames frames({300, 300});
      // Exactly 5,000 ms is not enough for a check; the next step of 5,001 ms is. The line logged
      // between the two frames divides the log into before and after.
      t += std::chrono::milliseconds(5000);
      frame(*app, frames);
      core::log::info("test", "-- 5.001 s --");
      t += std::chrono::milliseconds(5001);
      frame(*app, frames);
    });
    const auto mark = logged.find("-- 5.001 s --");
    ASSERT_NE(mark, std::string::npos);
    // The backward search from the mark covers the first frame, the forward search in the next
    // line the second one.
    EXPECT_EQ(logged.rfind("Display verification", mark), std::string::npos);
    EXPECT_NE(logged.find("Display verification", mark), std::string::npos);
    EXPECT_NE(logged.find("Proprioception: Health=", mark), std::string::npos);
  });
}

TEST(AppFrame, HiddenWindowWarnsOnceUntilTheVerdictChanges) {
  ORVANE_EXPECT_ISOLATED((EnvVars{{"ORVANE_NO_FALLBACK", "true"}, {"DISPLAY", ":99"}}), [] {
    std::string logged = testing::capture_log([] {
      auto app = quiet_app();
      SteadyTime t = std::chrono::steady_clock::now();
      app->set_clock([&t] { return t; });
      desktop::HeadlessFrames frames({300, 300});
      // Each step is long enough for a check, so three are made, and two of them find the verdict
      // unchanged.
      for (int i = 0; i < 3; ++i) {
        t += std::chrono::milliseconds(5001);
        frame(*app, frames);
      }
    });
    std::size_t warns = 0;
    // Moving on by one after each find keeps the search from returning the same place again.
    for (std::size_t at = 0; (at = logged.find("Window may not be visible", at)) != std::string::npos; ++at) ++warns;
    EXPECT_EQ(warns, 1u) << logged;
  });
}

TEST(AppFrame, ViewKeysNeedNoModifier) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    desktop::HeadlessFrames frames({400, 300});
    const auto body = [&](desktop::Ui& ui) { app->update_headless(ui); };
    // Held with Control the key must not act as a view key, so the panel stays closed; the plain
    // presses below then open it.
    frames.push(desktop::InputEvent::key(desktop::key::LeftControl, true));
    frames.press_key('P');
    frames.push(desktop::InputEvent::key(desktop::key::LeftControl, false));
    frames.run_until_idle(body);
    EXPECT_FALSE(app->panel_open(PK::Proprioception));
    for (int k : {'P', 'M', 'G', 'V'}) frames.press_key(k);
    frames.run_until_idle(body);
    for (PK kind : {PK::Proprioception, PK::Metrics, PK::GraphBuilder}) EXPECT_TRUE(app->panel_open(kind));
    EXPECT_FALSE(app->central_view().is_graph());
    // The key switches between two central views, so a second press returns to the graph.
    frames.press_key('V');
    frames.run_until_idle(body);
    EXPECT_TRUE(app->central_view().is_graph());

    // While the awakening runs, keys change nothing.
    app->awakening().start();
    frames.press_key('P');
    frames.run_until_idle(body);
    // The panel was open before the awakening began, so a key that still worked would have closed
    // it.
    EXPECT_TRUE(app->panel_open(PK::Proprioception));
  });
}

// Ctrl+T opens the Tools menu under its entry in the bar wherever the pointer is; Escape, which
// the help names "Close overlays", closes it, and so does the help coming up over it.
TEST(AppFrame, CtrlTOpensTheToolsMenuUnderItsEntryAndEscapeClosesIt) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    app->awakening().active = false;
    desktop::HeadlessFrames frames({1400, 900});
    const auto body = [&](desktop::Ui& ui) { app->update_headless(ui); };
    // Looks in the journal of the last frame drawn; an empty result means the menu is not on the
    // screen.
    const auto heading = [&] { return testing_support::text_entry(frames.journal(), "🔧 Available Tools"); };
    // Control has to be down when T is pressed and up again afterwards, or the keys that follow
    // would count as shortcuts too. Running until idle gives the menu the frames it needs to
    // appear.
    const auto ctrl_t = [&] {
      frames.push(desktop::InputEvent::key(desktop::key::LeftControl, true));
      frames.press_key('T');
      frames.push(desktop::InputEvent::key(desktop::key::LeftControl, false));
      frames.run_until_idle(body);
    };
    frames.move_to({1100, 700});  // far from the bar
    frames.run_until_idle(body);
    EXPECT_FALSE(heading());
    ctrl_t();
    // The shortcut only leaves a request, which the frame uses up when it opens the menu. Left
    // standing, it would open the menu again after it was closed.
    EXPECT_FALSE(app->tools_menu_requested());
    const auto entry = testing_support::text_entry(frames.journal(), "🔧 Tools");
    const auto shown = heading();
    ASSERT_TRUE(entry && shown);
    // Rectangles are left, top, right, bottom. The heading has to lie within 20 of the entry's
    // left edge and less than 30 below its bottom, although the pointer is far away.
    const float entry_left = (*entry)["rect"][0], entry_bottom = (*entry)["rect"][3];
    const float menu_left = (*shown)["rect"][0], menu_top = (*shown)["rect"][1];
    EXPECT_NEAR(menu_left, entry_left, 20.0f);
    EXPECT_GE(menu_top, entry_bottom);
    EXPECT_LT(menu_top, entry_bottom + 30.0f);

    frames.press_key(desktop::key::Escape);
    frames.run_until_idle(body);
    EXPECT_FALSE(heading()) << "Escape leaves the Tools menu open";

    ctrl_t();
    ASSERT_TRUE(heading());
    // The help opens while the menu is up and must take its place; both at once would overlap.
    frames.press_key(desktop::key::F1);
    frames.run_until_idle(body);
    EXPECT_TRUE(testing_support::text_entry(frames.journal(), "Keyboard Navigation"));
    EXPECT_FALSE(heading()) << "the Tools menu covers the help";

    // A tool chosen from the menu closes it, and the next click on the entry opens it again.
    frames.press_key(desktop::key::Escape);
    frames.run_until_idle(body);
    ctrl_t();
    ASSERT_TRUE(heading());
    ASSERT_TRUE(testing_support::click_on(frames, body, "button", "Process Viewer"));
    EXPECT_FALSE(heading()) << "the menu stays open after a choice";
    EXPECT_TRUE(testing_support::has_text(frames.journal(), "📋 Process Viewer")) << "the tool fills the centre";
    // One click has to be enough. If the menu still counted as open after the choice, this click
    // would only close it.
    ASSERT_TRUE(testing_support::click_on(frames, body, "button", "🔧 Tools"));
    EXPECT_TRUE(heading()) << "the click after a choice does not open the menu";
  });
}

// The process id keeps children running side by side apart, while calls within one process write
// over the same file. Mode and zoom go into the JSON as they are, so they must not contain quotes
// or backslashes.
std::filesystem::path write_scenario(const std::string& mode, const std::string& zoom) {
  const auto path = std::filesystem::temp_directory_path() / ("app_scenario_" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << R"({"name": "demo", "description": "d", "version": "1.0", "mode": ")" << mode
                      << R"(", "ui_config": {"theme": "dark", "layout": "standard", "awakening_enabled": false,
                         "initial_zoom": ")" << zoom << R"(", "show_panels": {"audio_panel": false}},
                      "ecosystem": {"veltans": []}, "edges": []})";
  return path;
}

TEST(AppConstruction, ScenarioZoomModeAndPanels) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    // A zoom that is no finite number counts as none and gives 1.0, "nan" and "inf" included,
    // which a number parser may accept. "50" is held to 10. The mode "paint-demo" turns on
    // interactive drawing and "Paint" does not, so case matters.
    const struct {
      std::string mode, zoom;
      float expected_zoom;
      bool interactive;
    } cases[] = {
        {"m", "2.5", 2.5f, false},   {"m", "wide", 1.0f, false}, {"m", "", 1.0f, false},
        {"m", "nan", 1.0f, false},   {"m", "inf", 1.0f, false},  {"paint-demo", "50", 10.0f, true},
        {"Paint", "0.5", 0.5f, false},
    };
    for (const auto& c : cases) {
      // A fresh graph for each row, so nothing an earlier scenario loaded is left in it.
      auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
      auto app = OrvaneApp::new_with_shared_graph(write_scenario(c.mode, c.zoom), {}, graph, AppOptions{nullptr, true});
      EXPECT_FLOAT_EQ(app->topology_renderer().zoom, c.expected_zoom) << c.zoom;
      EXPECT_EQ(app->topology_renderer().interactive_mode, c.interactive) << c.mode;
      EXPECT_FALSE(app->panel_open(PK::AudioSonification));
      EXPECT_TRUE(app->panel_open(PK::Controls));
    }
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    const auto path = write_scenario("m", "fit");  // each case's file has this one path
    auto fit = OrvaneApp::new_with_shared_graph(path, {}, graph, AppOptions{nullptr, true});
    const auto& history = fit->proprioception_panel().motor_history();
    ASSERT_FALSE(history.empty());
    // "fit" is no number but a request: it goes through the motor commands and is recorded as the
    // last of them.
    EXPECT_EQ(history.back().command, "FitToView");
    std::filesystem::remove(path);
  });
}

// A scenario that cannot be loaded (missing, or refused by the checks): the start goes on
// without it, the ERROR line says why and a toast that stays until clicked names the file and
// why, and the graph stays empty.
TEST(AppConstruction, RefusedScenarioIsSaidInTheWindow) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    const std::string service = R"("name": "N", "type": "t", "family": "f", "status": "s", "health": 90, "confidence": 7)";
    // Three ways to fail: the file is missing, two services share an id, and a position is too
    // large. 1e39 is valid JSON but above a float's limit of about 3.4e38, so it turns into
    // infinity.
    const struct {
      std::optional<std::string> veltans;  // none: the file does not exist
      std::string cause;
    } cases[] = {
        {std::nullopt, "IO error: No such file or directory (os error 2)"},
        {R"({"id": "a", )" + service + R"(, "position": [1, 2]}, {"id": "a", )" + service + R"(, "position": [3, 4]})",
         "duplicate service id `a`"},
        {R"({"id": "b", )" + service + R"(, "position": [1e39, 0]})", "position must be finite: service `b` at (inf, 0)"},
    };
    for (const auto& c : cases) {
      testing::TempDir dir;
      const auto path = c.veltans ? dir.write("s.json", R"({"name": "demo", "description": "d", "version": "1.0", "mode": "m",
                                                           "ecosystem": {"veltans": [)" + *c.veltans + "]}}")
                                  : dir.path() / "absent.json";
      auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
      std::unique_ptr<OrvaneApp> app;
      const std::string logged = testing::capture_log(
          [&] { app = OrvaneApp::new_with_shared_graph(path, {}, graph, AppOptions{nullptr, true}); }, "error");
      EXPECT_NE(logged.find("❌ Failed to load scenario: " + c.cause), std::string::npos) << logged;
      ASSERT_EQ(app->notifications().size(), 1u) << c.cause;
      const NotificationEntry& toast = app->notifications().entries().front();
      EXPECT_EQ(toast.level, "error");
      EXPECT_EQ(toast.message, "Scenario " + path.string() + " not loaded: " + c.cause);
      // Without a duration the toast does not expire and stays until it is dismissed.
      EXPECT_FALSE(toast.duration_ms);
      desktop::HeadlessFrames frames({1400, 900});
      frame(*app, frames);
      // The toast wraps the message into lines: read back, they give it whole.
      std::string shown;
      for (const auto& line : frames.journal().entries())
        if (const auto e = nlohmann::json::parse(line); e["kind"] == "text") shown += e["text"].get<std::string>() + " ";
      EXPECT_NE(shown.find(toast.message), std::string::npos) << shown;
      // The bad entry is not skipped with the others kept: one fault refuses the whole file,
      // including the first of the two services named `a`.
      EXPECT_TRUE(graph->read().value()->nodes().empty());
    }
  });
}

// The window's form prepares the scenario off the frame: frames drawn meanwhile say which file is
// loading and how far it has come, over an empty graph; the first frame after it is ready shows
// the graph, with the scenario's settings applied as a scenario read at once would have them.
TEST(AppConstruction, ScenarioPreparedInTheBackgroundShowsItsProgressThenItsGraph) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    // One blocking thread, held until the test lets it go: the scenario waits its turn behind it.
    core::Runtime runtime(core::RuntimeOptions{1, 1, "app-test"});
    // The test decides with this when the blocking thread is free, so the loading state can be
    // checked without a race against the file being read.
    std::promise<void> release;
    // Started before the application, so this task holds the thread when the scenario is queued.
    // Sharing the future makes the lambda that holds it copyable.
    auto held = runtime.spawn_blocking([gate = release.get_future().share()] {
      gate.wait();
      return 0;
    });
    testing::TempDir dir;
    const auto path = dir.write("big.json", R"({"name": "demo", "description": "d", "version": "1.0", "mode": "m",
        "ui_config": {"awakening_enabled": false, "initial_zoom": "2.5", "show_panels": {"audio_panel": false}},
        "ecosystem": {"veltans": [["a", "svc-a", "t", "f", "ok", 90, 3, [0, 0]], ["b", "svc-b", "t", "f", "ok", 90, 3, [50, 0]],
                                  ["c", "svc-c", "t", "f", "ok", 40, 3, [0, 50]]]},
        "edges": [{"from": "a", "to": "b"}, {"from": "b", "to": "zz"}]})");
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    auto app = OrvaneApp::new_with_shared_graph(
        path, {}, graph, AppOptions{.runtime = &runtime, .no_audio = true, .scenario_in_background = true});
    desktop::HeadlessFrames frames({1400, 900});
    frame(*app, frames);
    const std::string loading = frames.journal().lines();
    for (const char* text : {"Loading scenario", "big.json", "Reading and checking the file"})
      EXPECT_NE(loading.find(text), std::string::npos) << text << " in " << loading;
    EXPECT_TRUE(app->startup_pending());
    EXPECT_TRUE(graph->read().value()->nodes().empty());
    // The file closes this panel, but its settings are not applied before the load is finished, so
    // the panel still has its default.
    EXPECT_TRUE(app->panel_open(PK::AudioSonification));

    // Waiting for the held task's result shows that the thread is free for the scenario.
    release.set_value();
    EXPECT_EQ(held.get(), 0);
    // The finished scenario is taken up by a frame, so frames have to be drawn while waiting. The
    // one after the loop draws the filled graph, and the journal read below is from that frame.
    for (int i = 0; i < 10000 && graph->read().value()->nodes().empty(); ++i) frame(*app, frames);
    frame(*app, frames);
    EXPECT_EQ(graph->read().value()->nodes().size(), 3u);
    // The file names two connections, and the one from "b" to "zz" has no service at its far end.
    // It is dropped without refusing the file, unlike the faults in the case before.
    EXPECT_EQ(graph->read().value()->edges().size(), 1u) << "the edge to an unknown service is left out";
    const std::string shown = frames.journal().lines();
    EXPECT_EQ(shown.find("Loading scenario"), std::string::npos);
    EXPECT_NE(shown.find("svc-a"), std::string::npos) << "the node's label";
    EXPECT_FLOAT_EQ(app->topology_renderer().zoom, 2.5f);
    EXPECT_FALSE(app->panel_open(PK::AudioSonification));
  });
}

// The accessibility settings of the last Apply come back at the next start; a bad file gives the
// defaults and one WARN.
TEST(AppConstruction, AccessibilitySettingsLastAcrossStarts) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    // The child's private configuration directory, so neither reading nor saving touches the
    // user's own settings.
    const auto path = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "orvane" / "accessibility.toml";
    {
      auto first = quiet_app();
      EXPECT_EQ(first->accessibility().settings_path, path);
      // No file exists at the first start, and that gives the defaults.
      EXPECT_EQ(first->accessibility().settings, desktop::AccessibilitySettings{});
      first->accessibility().settings.color_scheme = desktop::ColorScheme::Light;
      first->accessibility().settings.font_size = desktop::FontSize::Large;
      // An empty result means the file was written. The block then destroys this application, so
      // the next one can know the settings only from the file.
      ASSERT_FALSE(first->accessibility().save());
    }
    auto second = quiet_app();
    EXPECT_EQ(second->accessibility().settings.color_scheme, desktop::ColorScheme::Light);
    EXPECT_EQ(second->accessibility().settings.font_size, desktop::FontSize::Large);

    // The text has a value of the wrong type and a line that is not TOML. None of the settings
    // saved before may survive it: the third start has the defaults, not Light and Large.
    std::ofstream(path) << "color_scheme = 3\n[[[\n";
    std::unique_ptr<OrvaneApp> third;
    const std::string logged = testing::capture_log([&] { third = quiet_app(); }, "warn");
    EXPECT_EQ(third->accessibility().settings, desktop::AccessibilitySettings{});
    EXPECT_NE(logged.find("Accessibility settings " + path.string()), std::string::npos) << logged;
  });
}

TEST(AppConstruction, DiscoveryLines) {
  // Each row has its own environment. With fallback refused the log does not offer demonstration
  // data, without any setting it does, and in showcase mode the lines about finding nothing are
  // gone as well.
  const struct {
    EnvVars env;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{{"ORVANE_NO_FALLBACK", "true"}},
       {"No visualization providers discovered", "Nerith API not available:", "No data providers discovered"},
       {"SHOWCASE_MODE=true for offline demonstration data", "Tutorial mode"}},
      {{},
       {"No visualization providers discovered", "💡 Set SHOWCASE_MODE=true for offline demonstration data"},
       {}},
      {{{"SHOWCASE_MODE", "true"}},
       {"📚 Tutorial mode: Using demonstration data", "💡 Offline-demo feature disabled"},
       {"No visualization providers discovered", "No data providers discovered"}},
  };
  for (const auto& c : cases) {
    ORVANE_EXPECT_ISOLATED((c.env), [&] {
      // The capture spans construction and the frames after it, because the searches log their
      // results while the window is already drawing.
      const std::string logged = testing::capture_log([] {
        auto app = quiet_app();
        desktop::HeadlessFrames frames({300, 300});
        // The searches end on their own; the window draws meanwhile.
        for (int i = 0; i < 3000 && app->startup_pending(); ++i) {
          frame(*app, frames);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The wait above ends after 3,000 rounds of 10 ms, about 30 s, and this tells whether the
        // searches ended or time ran out.
        EXPECT_FALSE(app->startup_pending());
      });
      for (const auto& text : c.present) EXPECT_NE(logged.find(text), std::string::npos) << text;
      for (const auto& text : c.absent) EXPECT_EQ(logged.find(text), std::string::npos) << text;
    });
  }
}

// A pseudo-terminal's far side: a console whose size is `cols` by `rows` (0 by 0: unreadable).
int console_of_size(unsigned short cols, unsigned short rows) {
  // O_NOCTTY keeps the new terminal from becoming the process's controlling one. The far side can
  // be opened only after the grant and the unlock, and a failure in these steps returns -1, which
  // the caller checks.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ::ioctl(slave, TIOCSWINSZ, &ws);
  return slave;  // the master stays open for the child's life, so the console stays up
}

TEST(AppConstruction, SensorsPerConsoleState) {
  enum Out { SizedConsole, UnsizedConsole, NoConsole };
  // The screen comes from the first source that gives a size: a sized console on the output, then
  // the framebuffer, then the window's 1400 by 900. The mouse needs a console on the output, the
  // keyboard one on the input. The four figures are total, active, input and output.
  const struct {
    Out out;
    bool console_in, framebuffer;
    std::string sensors, stats;
  } cases[] = {
      {SizedConsole, true, false, "Terminal Screen 120x40,Terminal Keyboard,Terminal Mouse", "3 3 2 1"},
      {SizedConsole, true, true, "Terminal Screen 120x40,Terminal Keyboard,Terminal Mouse", "3 3 2 1"},
      {SizedConsole, false, false, "Terminal Screen 120x40,Terminal Mouse", "2 2 1 1"},
      {UnsizedConsole, true, true, "Framebuffer Screen 1024x768,Terminal Keyboard,Terminal Mouse", "3 3 2 1"},
      {UnsizedConsole, false, false, "Window Screen 1400x900,Terminal Mouse", "2 2 1 1"},
      {NoConsole, false, true, "Framebuffer Screen 1024x768", "1 1 0 1"},
      {NoConsole, false, false, "Window Screen 1400x900", "1 1 0 1"},
  };
  for (const auto& c : cases) {
    ORVANE_EXPECT_ISOLATED((kQuiet), [&] {
      testing::TempDir root;
      if (c.framebuffer) {
        // The temporary directory takes the place of the file system's root, so the machine's own
        // framebuffer plays no part.
        root.write("dev/fb0", "");
        root.write("sys/class/graphics/fb0/virtual_size", "1024,768\n");
      }
      // A descriptor that is open but is no terminal, which is what "no console" means here.
      const int none = ::open("/dev/null", O_RDWR);
      const int out = c.out == SizedConsole ? console_of_size(120, 40) : c.out == UnsizedConsole ? console_of_size(0, 0) : none;
      // The input's size of 80 by 24 appears in no expected text: the screen is measured on the
      // output alone.
      const int in = c.console_in ? console_of_size(80, 24) : none;
      ASSERT_GE(out, 0);
      ASSERT_GE(in, 0);
      std::unique_ptr<OrvaneApp> app;
      const std::string logged = testing::capture_log([&] {
        AppOptions options{nullptr, true};
        // The descriptors are handed in, so the result does not depend on where the test itself
        // was started.
        options.sensors.stdin_fd = in;
        options.sensors.stdout_fd = out;
        options.sensors.root = root.path();
        app = OrvaneApp::new_headless(options);
      }, "info");
      std::string sensors;
      for (const auto& s : (*app->sensor_registry()->read()).sensors()) {
        sensors += (sensors.empty() ? "" : ",") + std::string(s.name());
        if (const auto* screen = std::get_if<selfaware::ScreenSensor>(&s.kind()))
          sensors += " " + std::to_string(screen->width) + "x" + std::to_string(screen->height);
      }
      EXPECT_EQ(sensors, c.sensors);
      const auto stat = [&](const std::string& label) {
        const auto at = logged.find(label);
        // One character is enough, as no count here goes above 3. A label that is missing gives
        // "?", which matches no row.
        return at == std::string::npos ? std::string("?") : logged.substr(at + label.size(), 1);
      };
      EXPECT_EQ(stat("Total sensors: ") + " " + stat("Active sensors: ") + " " + stat("Input capable: ") + " " +
                    stat("Output capable: "),
                c.stats)
          << c.sensors;
      // Even the rows with nothing but a window screen count as a normal start.
      EXPECT_EQ(logged.find("Running with limited sensor capabilities"), std::string::npos);
    });
  }
}

TEST(AppFrame, AgentSelectionReachesTheGraphAFrameShareAtATime) {
  ORVANE_EXPECT_ISOLATED((kQuiet), [] {
    auto app = quiet_app();
    EXPECT_FALSE(app->ai_adapter()) << "no registry, no adapter";
    auto registry = std::make_shared<core::Guarded<viz::InteractionSubscriberRegistry>>();
    // As `live` subscribes it: the window's own "select" broadcasts do not come back to it.
    registry->write().into_inner()->subscribe_with_filter(std::string(AiAdapter::kSubscriberId),
                                                          {"ai.focus", "ai.select", "ai.deselect", "ai.highlight", "ai.navigate"},
                                                          std::nullopt, std::nullopt);
    app->set_interaction_subscribers(registry);
    ASSERT_TRUE(app->ai_adapter());
    // The lock is a temporary that ends with its statement, so the registry is free again before
    // the next frame polls it.
    const auto send = [&](std::string type, std::vector<std::string> targets) {
      ipc::InteractionEventNotification e;
      e.event_type = std::move(type);
      e.targets = std::move(targets);
      registry->write().into_inner()->broadcast(e);
    };
    // Counts the events still in the registry; those the adapter has taken but not yet applied are
    // in its own pending list.
    const auto queued = [&] {
      auto lock = registry->read();
      return std::move(lock).into_inner()->subscribers().at(std::string(AiAdapter::kSubscriberId)).pending.size();
    };
    desktop::HeadlessFrames frames;
    {
      // The block gives the write lock back before any frame is drawn. The nodes n0, n1 and so on
      // match the targets sent later, one for each command of a full frame share.
      auto graph = app->graph()->write();
      for (std::string id : {"node-7", "node-8", "late"})
        graph.value()->add_node(core::VeltanInfo(id, id, "service", "", {}, core::VeltanHealthStatus::Healthy, 0));
      for (std::size_t i = 0; i < AiAdapter::kPerFrame; ++i) {
        const std::string id = "n" + std::to_string(i);
        graph.value()->add_node(core::VeltanInfo(id, id, "service", "", {}, core::VeltanHealthStatus::Healthy, 0));
      }
    }

    send("ai.select", {"node-7", "node-8"});
    frame(*app, frames);
    EXPECT_EQ(queued(), 0u);
    ASSERT_TRUE(app->topology_renderer().selected_node);
    // Both targets are in the selection, but the graph marks a single node, the first of them.
    EXPECT_EQ(app->topology_renderer().selected_node->str(), "node-7");

    // The graph shows the first target that names one of its nodes, and none when no target does.
    send("ai.select", {"zzz", "node-8"});
    frame(*app, frames);
    ASSERT_TRUE(app->topology_renderer().selected_node);
    EXPECT_EQ(app->topology_renderer().selected_node->str(), "node-8");
    // A selection that names no node removes the mark from "node-8" instead of leaving the old one
    // standing.
    send("ai.select", {"zzz"});
    frame(*app, frames);
    EXPECT_FALSE(app->topology_renderer().selected_node);

    // More than a frame's share: the rest is applied in the next frame, in order.
    for (std::size_t i = 0; i < AiAdapter::kPerFrame; ++i) send("ai.select", {"n" + std::to_string(i)});
    // One command more than a frame's share. The poll still empties the registry, and the adapter
    // keeps the deselect for the next frame, so this frame ends with the last select applied.
    send("ai.deselect", {});
    frame(*app, frames);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(app->ai_adapter()->pending().size(), 1u);
    ASSERT_TRUE(app->topology_renderer().selected_node);
    EXPECT_EQ(app->topology_renderer().selected_node->str(), "n" + std::to_string(AiAdapter::kPerFrame - 1));
    frame(*app, frames);
    EXPECT_TRUE(app->ai_adapter()->pending().empty());
    EXPECT_FALSE(app->topology_renderer().selected_node);

    // A registry held elsewhere this frame: its events wait for the next.
    send("ai.select", {"late"});
    {
      // One promise reports that the lock is held, so the frame cannot start too early; the other
      // keeps it held until the frame is over. Since the release comes after the frame, a frame
      // that waited for the lock would never end.
      std::promise<void> taken, release;
      std::thread holder([&] {
        auto held = registry->write();
        taken.set_value();
        release.get_future().wait();
      });
      taken.get_future().wait();
      frame(*app, frames);
      release.set_value();
      holder.join();
    }
    // The event was neither lost nor taken, and the next frame applies it.
    EXPECT_EQ(queued(), 1u);
    frame(*app, frames);
    EXPECT_EQ(app->topology_renderer().selected_node->str(), "late");
  });
}

}  // namespace
}  // namespace orvane::ui::app
