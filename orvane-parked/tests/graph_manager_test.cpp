// The graph manager panel in headless frames against the fake coordination service.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/testing/journal_helpers.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/parked/canvas/graph_manager.hpp"

namespace orvane::ui::canvas {
namespace {

using namespace testing_support;
using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;

const desktop::ColorPalette kManagerPalette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);

// Two readable entries and one without `node_count`.
const std::string kList =
    R"({"jsonrpc":"2.0","id":{id},"result":{"graphs":[)"
    R"({"id":"g1","name":"Deploy","description":"Start and check","created_at":"c","modified_at":"2026-01-02","node_count":3,"edge_count":2},)"
    R"({"id":"g2","name":"Broken","created_at":"c","modified_at":"m","edge_count":0},)"
    R"({"id":"g3","name":"Plain","description":null,"created_at":"c","modified_at":"2026-03-04","node_count":0,"edge_count":0}]}})";

// Member order is part of the design: dir comes first because the peer and the provider take the
// socket path from it, and clock, runtime and tasks come before the panel that is built from them.
// The body lambda captures `this`, so an instance must not be copied or moved.
struct ManagerFrames {
  explicit ManagerFrames(std::vector<Script> scripts)
      : peer(FakePeer::unix_socket(dir.file("nerith.sock"), std::move(scripts))),
        provider(std::make_shared<discovery::NerithApiProvider>(discovery::NerithApiProvider::at(dir.file("nerith.sock")))) {}
  // The runner is shut down while the peer, clock and runtime still exist, since members are
  // destroyed only after this body has run.
  ~ManagerFrames() { tasks->shutdown(); }

  TempDir dir;
  FakePeer peer;
  std::shared_ptr<const discovery::NerithApiProvider> provider;
  // Time for the task runner moves only when a test advances this clock, so timeouts do not depend
  // on how fast the machine is.
  ManualClock clock;
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::RuntimeOptions{1, 4, "test-rt"});
  std::shared_ptr<desktop::TaskRunner> tasks =
      std::make_shared<desktop::TaskRunner>(desktop::TaskRunnerOptions{2, 8, clock.fn(), std::chrono::milliseconds(200)});
  GraphManagerPanel panel{{runtime, tasks}};
  core::VisualGraph current{"Current"};
  // Does not own the graph; it points at `current` in the same object.
  const core::VisualGraph* shown_graph = &current;
  std::optional<GraphManagerAction> last;
  desktop::HeadlessFrames f{{700, 900}};
  std::function<void(desktop::Ui&)> body = [this](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& in) {
      // Most frames return no action. Storing only real ones keeps the last action through the
      // idle frames after a click, until a test resets it.
      if (auto a = panel.render(in, kManagerPalette, provider, shown_graph)) last = a;
    });
  };
  void run() { f.run_until_idle(body); }
  bool click(std::string_view kind, std::string_view text) { return click_on(f, body, kind, text); }
  bool shows(std::string_view t) const { return has_text(f.journal(), t); }
  // Frames until the refresh has come back (the peer answers on its own thread).
  void until_refreshed() {
    // Waits at most 500 x 10 ms, about five seconds of real time. The panel's own timeout follows
    // the manual clock and cannot expire during this loop.
    for (int i = 0; i < 500 && panel.refreshing(); ++i) {
      f.run(body);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Runs to idle once more so that the journal shows the finished refresh and not the frame in
    // which it arrived.
    run();
  }
};

TEST(GraphManager, RefreshListsTheReadableGraphs) {
  // Its own process: the log output is installed once per process, with the first level asked for.
  ORVANE_EXPECT_ISOLATED(({}), [] {
    const std::string log = orvane::testing::capture_log([] {
      ManagerFrames m({Script::canned(kList)});
      m.run();
      // Drawing the panel does not fetch by itself: the list stays empty until the button is
      // pressed.
      EXPECT_TRUE(m.shows("No graphs available. Save a graph or refresh the list."));
      ASSERT_TRUE(m.click("button", "🔄 Refresh Graph List"));
      m.until_refreshed();
      // g2 lacks node_count and is dropped alone. One bad entry does not fail the refresh, and the
      // others keep their order.
      ASSERT_EQ(m.panel.graphs.size(), 2u);
      EXPECT_EQ(m.panel.graphs[0].id, "g1");
      EXPECT_EQ(m.panel.graphs[1].id, "g3");
      // One click makes one request, however many frames were drawn while waiting for the reply.
      EXPECT_EQ(m.peer.requests().size(), 1u);
      EXPECT_NE(m.peer.requests()[0].find(R"("method":"nerith_api.list_graphs")"), std::string::npos);
      EXPECT_NE(m.peer.requests()[0].find(R"("params":{})"), std::string::npos);
      EXPECT_TRUE(m.shows("Deploy"));
      EXPECT_TRUE(m.shows("Start and check"));
      EXPECT_TRUE(m.shows("📊 3 nodes"));
      EXPECT_TRUE(m.shows("🔗 2 edges"));
      EXPECT_TRUE(m.shows("Modified: 2026-01-02"));
      // The null description draws no line: Plain's name is followed by its counts.
      const auto all = texts(m.f.journal());
      const auto plain = std::find(all.begin(), all.end(), "Plain");
      // The next line reads the entry after this one, so the test has to stop here if the name was
      // not drawn.
      ASSERT_NE(plain, all.end());
      EXPECT_EQ(*(plain + 1), "📊 0 nodes");
      EXPECT_FALSE(m.shows("Load"));
      EXPECT_FALSE(m.panel.error);
    }, "info");
    EXPECT_NE(log.find("📋 Listed 2 graphs from Nerith API"), std::string::npos) << log;
  });
}

TEST(GraphManager, FailedRefreshKeepsTheListAndSaysWhy) {
  // The peer's replies are used up in order, one for each refresh: a good list, a JSON-RPC error,
  // then a result whose `graphs` is a number and not an array.
  ManagerFrames m({Script::canned(kList),
                   Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32000,"message":"store offline"}})"),
                   Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":{"graphs":7}})")});
  m.run();
  m.click("button", "🔄 Refresh Graph List");
  m.until_refreshed();
  ASSERT_EQ(m.panel.graphs.size(), 2u);
  // The messages stand in the same order as the two failing replies. The first passes on the
  // peer's own error text; the second comes from checking the shape of a successful reply.
  const char* errors[] = {
      "❌ Error: Failed to refresh: Provider 'Nerith API' returned invalid data: Failed to list graphs: JSON-RPC "
      "error: store offline",
      "❌ Error: Failed to refresh: Expected array (Nerith API graphs)",
  };
  for (const char* expected : errors) {
    m.click("button", "🔄 Refresh Graph List");
    m.until_refreshed();
    EXPECT_TRUE(m.shows(expected)) << expected;
    EXPECT_EQ(m.panel.graphs.size(), 2u);
  }
}

TEST(GraphManager, APeerThatNeverAnswersGivesTheErrorAfterFiveSeconds) {
  ManagerFrames m({Script::silence()});
  // An entry is placed in the list directly, since this peer never supplies one. It shows later
  // that a timeout leaves the existing list alone.
  m.panel.graphs.push_back({"old", "Old", std::nullopt, "c", "m", 1, 0});
  m.run();
  m.click("button", "🔄 Refresh Graph List");
  // Makes sure the call has really reached the peer before the clock moves; otherwise the test
  // might time out a request that was never sent.
  ASSERT_TRUE(m.peer.wait_for_requests(1));
  // The frames go on while the call waits.
  for (int i = 0; i < 5; ++i) m.f.run(m.body);
  EXPECT_TRUE(m.panel.refreshing());
  // 4900 ms is just short of the limit and must change nothing. The further 100 ms below brings
  // the total to exactly 5000, which already counts as timed out.
  m.clock.advance(std::chrono::milliseconds(4900));
  // Advancing the clock alone changes nothing visible. The panel notices the elapsed time when it
  // is drawn again.
  m.run();
  EXPECT_TRUE(m.panel.refreshing());
  EXPECT_FALSE(m.panel.error);
  m.clock.advance(std::chrono::milliseconds(100));
  m.run();
  EXPECT_FALSE(m.panel.refreshing());
  EXPECT_TRUE(m.shows("❌ Error: Failed to refresh: timed out after 5 s"));
  EXPECT_EQ(m.panel.graphs.size(), 1u);
  // While the abandoned call still waits on the peer, another refresh says so instead of piling up.
  m.click("button", "🔄 Refresh Graph List");
  EXPECT_TRUE(m.shows("❌ Error: Failed to refresh: the last refresh has not returned yet"));
}

TEST(GraphManager, SelectionAndActions) {
  ManagerFrames m({Script::canned(kList)});
  m.current.description = "about it";
  m.run();
  m.click("button", "🔄 Refresh Graph List");
  m.until_refreshed();
  EXPECT_TRUE(m.shows("Name: Current"));
  EXPECT_TRUE(m.shows("Nodes: 0"));
  // A click on a name shows Load and Delete under it only; another name moves them.
  ASSERT_TRUE(m.click("selectable", "Deploy"));
  // The selection holds the graph's id, not the name that was clicked, so it still identifies the
  // entry if two graphs share a name.
  EXPECT_EQ(m.panel.selected_graph, "g1");
  EXPECT_EQ(of_kind(m.f.journal(), "button").size(), 5u);  // refresh, save, execute, load, delete
  ASSERT_TRUE(m.click("selectable", "Plain"));
  EXPECT_EQ(m.panel.selected_graph, "g3");
  const auto load = text_entry(m.f.journal(), "📂 Load");
  const auto plain = text_entry(m.f.journal(), "Plain");
  ASSERT_TRUE(load && plain);
  // Screen y grows downwards, so a larger value means that Load is drawn below the selected name.
  EXPECT_GT(centre(*load).y, centre(*plain).y);

  const struct {
    const char* kind;
    const char* text;
    GraphManagerAction expected;
  } clicks[] = {
      {"button", "📂 Load", manager_action::Load{"g3"}},
      {"button", "🗑️ Delete", manager_action::Delete{"g3"}},
      {"button", "🚀 Execute Graph", manager_action::Execute{}},
  };
  for (const auto& c : clicks) {
    // Cleared before each click so that an action left from the previous row cannot satisfy the
    // comparison.
    m.last.reset();
    ASSERT_TRUE(m.click(c.kind, c.text)) << c.text;
    EXPECT_EQ(m.last, std::optional<GraphManagerAction>(c.expected)) << c.text;
  }

  // Save: the dialog starts from the graph's name and description; an emptied description is none.
  ASSERT_TRUE(m.click("button", "💾 Save to Nerith API"));
  EXPECT_TRUE(m.panel.show_save_dialog);
  // Opening the dialog through the button fills both fields from the current graph. Later steps
  // that set the flag themselves skip this filling.
  EXPECT_EQ(m.panel.save_name, "Current");
  EXPECT_EQ(m.panel.save_description, "about it");
  m.last.reset();
  ASSERT_TRUE(m.click("button", "✅ Save"));
  EXPECT_EQ(m.last, std::optional<GraphManagerAction>(manager_action::Save{"Current", "about it"}));
  EXPECT_FALSE(m.panel.show_save_dialog);
  // The flag is set directly because pressing the button would fill the description again from the
  // graph and undo the clear() that follows.
  m.panel.show_save_dialog = true;
  m.panel.save_description.clear();
  m.run();
  m.last.reset();
  ASSERT_TRUE(m.click("button", "✅ Save"));
  // The name is still "Current" from the first opening. The cleared description becomes an absent
  // value, not an empty string.
  EXPECT_EQ(m.last, std::optional<GraphManagerAction>(manager_action::Save{"Current", std::nullopt}));
  m.panel.show_save_dialog = true;
  m.run();
  m.last.reset();
  ASSERT_TRUE(m.click("button", "❌ Cancel"));
  // Cancel closes the dialog without giving the owner any action.
  EXPECT_FALSE(m.last);
  EXPECT_FALSE(m.panel.show_save_dialog);

  // The owner's reports.
  m.panel.remove_graph("g1");
  // Removing a graph that is not selected leaves the selection alone. Removing the selected one,
  // next, clears it so that no id points at a missing entry.
  EXPECT_EQ(m.panel.selected_graph, "g3");
  m.panel.remove_graph("g3");
  EXPECT_FALSE(m.panel.selected_graph);
  EXPECT_TRUE(m.panel.graphs.empty());
  m.panel.set_execution_status("Running");
  m.panel.set_error("Load failed");
  m.run();
  EXPECT_TRUE(m.shows("Execution: Running"));
  EXPECT_TRUE(m.shows("❌ Error: Load failed"));
  EXPECT_EQ(format_graph_stats(3, 2), (std::pair<std::string, std::string>{"📊 3 nodes", "🔗 2 edges"}));
}

TEST(GraphManager, WithoutAProviderOnlyTheHint) {
  ManagerFrames m({Script::canned(kList)});
  // The body passes this member on each frame, so clearing it before the first run means the panel
  // never sees a provider.
  m.provider = nullptr;
  m.run();
  // The comparison is with the full list of drawn texts, so even the current graph's details must
  // be absent, not just the refresh button.
  EXPECT_EQ(texts(m.f.journal()), (std::vector<std::string>{"📊 Graph Manager", "⚠️ Nerith API not available",
                                                            "Start Quenmar sorvenne serve to enable graph management."}));
  EXPECT_TRUE(of_kind(m.f.journal(), "button").empty());
}

}  // namespace
}  // namespace orvane::ui::canvas
