// The state, the event source, discovery, the key table and the views, with the whole
// application running on the test backend.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/tui/app.hpp"
#include "orvane/tui/views.hpp"

namespace orvane::tui {
namespace {

using namespace std::chrono_literals;
using core::VeltanHealthStatus;

core::VeltanInfo veltan(std::string id, std::string name, std::string type,
                        VeltanHealthStatus h = VeltanHealthStatus::Healthy, std::size_t caps = 0) {
  return core::VeltanInfo(std::move(id), std::move(name), std::move(type), "", std::vector<std::string>(caps, "c"), h, 0);
}

core::TopologyEdge edge(std::string from, std::string to, std::string type) {
  core::TopologyEdge e;
  e.from = from;
  e.to = to;
  e.edge_type = std::move(type);
  return e;
}

// Providers that answer as scripted; an empty `error` means success.
struct FakeEcosystem : Ecosystem {
  struct Provider {
    std::vector<core::VeltanInfo> veltans;
    std::string error;
    std::optional<std::vector<core::TopologyEdge>> topology;
  };
  std::vector<Provider> providers;
  std::string search_error;
  std::size_t find_providers() override {
    if (!search_error.empty()) throw std::runtime_error(search_error);
    return providers.size();
  }
  std::vector<core::VeltanInfo> veltans_of(std::size_t i) override {
    if (!providers[i].error.empty()) throw std::runtime_error(providers[i].error);
    return providers[i].veltans;
  }
  std::vector<core::TopologyEdge> topology_of(std::size_t i) override {
    if (!providers[i].topology) throw std::runtime_error("no topology");
    return *providers[i].topology;
  }
};

std::vector<std::string> log_texts(const TUIState& s) {
  std::vector<std::string> out;
  for (const auto& l : s.get_logs()) out.push_back(l.message);
  return out;
}

// ---- state ----

TEST(State, StartsEmptyAndKeepsTheNewestThousandLogLines) {
  TUIState s;
  EXPECT_EQ(s.get_view(), View::Dashboard);
  EXPECT_EQ(s.get_selected_index(), 0u);
  EXPECT_FALSE(s.is_standalone());
  const TUIStats st = s.stats();
  EXPECT_EQ(st.veltan_count + st.edge_count + st.log_count + st.capability_count, 0u);
  for (int i = 0; i < 1001; ++i) add_log(s, std::to_string(i));
  const auto logs = s.get_logs();
  ASSERT_EQ(logs.size(), 1000u);
  EXPECT_EQ(logs.front().message, "1");
  EXPECT_EQ(logs.back().message, "1000");
  EXPECT_FALSE(logs.back().source);
  EXPECT_EQ(logs.back().level, LogLevel::Info);
}

TEST(State, SelectionMoves) {
  const struct {
    bool next;
    std::size_t count;
    std::size_t start;
    std::vector<std::size_t> seen;
  } cases[] = {
      {true, 3, 0, {1, 2, 0}}, {false, 3, 0, {2, 1, 0}}, {true, 0, 0, {0}}, {false, 0, 0, {0}}, {false, 3, 7, {6}},
  };
  for (const auto& c : cases) {
    TUIState s;
    while (s.get_selected_index() < c.start) s.select_next(c.start + 1);
    for (std::size_t want : c.seen) {
      if (c.next) s.select_next(c.count);
      else s.select_previous(c.count);
      EXPECT_EQ(s.get_selected_index(), want);
    }
  }
  TUIState s;
  s.select_next(5);
  s.set_view(View::Dashboard);
  EXPECT_EQ(s.get_selected_index(), 0u);
}

TEST(State, StatusCountsAndUptimeSinceStart) {
  auto now = SystemClock::time_point{} + 1000h;
  TUIState s([&] { return now; });
  now += 3661s;
  s.update_veltans({veltan("a", "a", "t"), veltan("b", "b", "t"), veltan("c", "c", "t"), veltan("d", "d", "t")});
  const auto st = s.get_status();
  EXPECT_EQ(st->veltan_count, 4u);
  EXPECT_EQ(st->device_count, 4u);
  EXPECT_EQ(st->uptime, 3661s);
  EXPECT_EQ(st->last_update, now);
  s.register_capability("k", {"Render"});
  EXPECT_TRUE(s.has_capability("k", "Render"));
  EXPECT_FALSE(s.has_capability("k", "render"));
  EXPECT_FALSE(s.get_capabilities("other"));
}

TEST(Views, UptimeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m 0s"}, {90061, "25h 1m 1s"}};
  for (auto [s, text] : cases) EXPECT_EQ(views::uptime_text(s), text);
}

// ---- discovery ----

TEST(Discovery, Outcomes) {
  {
    FakeEcosystem eco;
    eco.search_error = "boom";
    TUIState s;
    discover_veltans(s, eco);
    EXPECT_TRUE(s.is_standalone());
    EXPECT_EQ(log_texts(s), std::vector<std::string>{"Discovery failed: boom. Running in standalone mode."});
  }
  {
    FakeEcosystem eco;
    TUIState s;
    s.update_veltans({veltan("x", "x", "t")});
    discover_veltans(s, eco);
    EXPECT_TRUE(s.is_standalone());
    EXPECT_EQ(s.veltan_count(), 1u);  // an earlier list stays
    EXPECT_EQ(log_texts(s), std::vector<std::string>{"Running in standalone mode (no veltans discovered)"});
  }
  {
    FakeEcosystem eco;
    eco.providers = {{{}, "Provider returned error status: 404", std::nullopt},
                     {{veltan("a", "alpha", "compute"), veltan("b", "beta", "gpu")}, "", std::vector{edge("a", "b", "data")}}};
    TUIState s;
    s.set_standalone_mode(true);
    discover_veltans(s, eco);
    EXPECT_FALSE(s.is_standalone());
    EXPECT_EQ(log_texts(s), (std::vector<std::string>{"Failed to get veltans: Provider returned error status: 404",
                                                      "Discovered 2 veltans"}));
    // The topology comes from the first provider that gives one.
    ASSERT_EQ(s.get_topology()->size(), 1u);
  }
  {
    FakeEcosystem eco;
    eco.providers = {{{veltan("a", "alpha", "compute")}, "", std::nullopt},
                     {{veltan("a", "alpha again", "compute")}, "", std::nullopt}};
    TUIState s;
    discover_veltans(s, eco);
    ASSERT_EQ(s.veltan_count(), 1u);
    EXPECT_EQ(s.get_veltans()->front().name, "alpha");
    EXPECT_EQ(log_texts(s).back(), "Discovered 1 veltans");
  }
}

// ---- events ----

TEST(Events, TicksKeysResizesAndTheEndOfInput) {
  TestBackend backend(80, 24);
  EventHandler events(10000ms, backend);
  events.start();
  EXPECT_TRUE(std::holds_alternative<TUIEvent::Tick>(events.next().value));  // due at once
  backend.type("\x1b[<35;1;1M\x1b[I\x1b[200~q\x1b[201~jk");
  auto k1 = events.next();
  ASSERT_TRUE(std::holds_alternative<KeyEvent>(k1.value));
  EXPECT_EQ(std::get<KeyEvent>(k1.value).ch, U'j');
  EXPECT_EQ(std::get<KeyEvent>(events.next().value).ch, U'k');
  backend.resize(100, 30);
  backend.resize(120, 40);
  auto r = events.next();
  while (std::holds_alternative<TUIEvent::Resize>(r.value) && std::get<TUIEvent::Resize>(r.value).width != 120)
    r = events.next();
  ASSERT_TRUE(std::holds_alternative<TUIEvent::Resize>(r.value));
  EXPECT_EQ(std::get<TUIEvent::Resize>(r.value).height, 40);
  events.send_external(ExternalEvent{ExternalEvent::Message{"src", "hi"}});
  auto x = events.next();
  while (std::holds_alternative<TUIEvent::Resize>(x.value)) x = events.next();
  EXPECT_TRUE(std::holds_alternative<ExternalEvent>(x.value));
  backend.send_quit_signal();
  auto q = events.next();
  while (std::holds_alternative<TUIEvent::Resize>(q.value)) q = events.next();  // a late second resize
  EXPECT_TRUE(std::holds_alternative<TUIEvent::Quit>(q.value));
  backend.close_input();
  try {
    for (;;) events.next();
  } catch (const TuiError& e) {
    EXPECT_EQ(e.kind(), TuiError::Kind::Io);
    EXPECT_EQ(std::string(e.what()).rfind("I/O error: ", 0), 0u);
  }
  events.close();
  try {
    events.send_external(ExternalEvent{ExternalEvent::TopologyChanged{}});
    ADD_FAILURE() << "send after close";
  } catch (const TuiError& e) {
    EXPECT_STREQ(e.what(), "Event channel closed");
    EXPECT_TRUE(e.event());
  }
}

TEST(Events, QueueKeepsTheNewestAndOneTick) {
  TestBackend backend(80, 24);
  EventHandler events(10000ms, backend);
  for (int i = 0; i < 5000; ++i) events.send_external(ExternalEvent{ExternalEvent::Message{"s", std::to_string(i)}});
  events.wake();
  events.wake();
  auto first = events.next();
  EXPECT_EQ(std::get<ExternalEvent::Message>(std::get<ExternalEvent>(first.value).value).text, "904");
  for (std::size_t i = 1; i < kEventQueueCapacity; ++i) events.next();
  EXPECT_TRUE(std::holds_alternative<TUIEvent::Tick>(events.next().value));
}

// ---- the application ----

struct AppFixture : ::testing::Test {
  TestBackend backend{100, 30};
  std::shared_ptr<FakeEcosystem> eco = std::make_shared<FakeEcosystem>();
  // Jobs run at once, so that a test sees their effect without waiting.
  JobRunner inline_jobs = [](std::function<void()> f) { f(); };
  std::unique_ptr<RichTUI> app;

  void make(TUIConfig config = {10000ms, true}) { app = std::make_unique<RichTUI>(config, backend, eco, inline_jobs); }
  void key(KeyEvent k) { app->handle_key_event(k); }
  const Buffer& frame() {
    app->render();
    return app->screen();
  }
  bool shows(const std::string& text) {
    const Buffer& b = frame();
    for (std::uint16_t y = 0; y < b.area().height; ++y)
      if (b.row_text(y).find(text) != std::string::npos) return true;
    return false;
  }
  // The cell where `text` starts.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> locate(const std::string& text) {
    const Buffer& b = frame();
    for (std::uint16_t y = 0; y < b.area().height; ++y) {
      std::string row;
      std::vector<std::uint16_t> col;
      for (std::uint16_t x = 0; x < b.area().width; ++x) {
        for (char c : b.at(x, y).symbol) {
          row += c;
          col.push_back(x);
        }
      }
      const auto at = row.find(text);
      if (at != std::string::npos) return std::make_pair(col[at], y);
    }
    return std::nullopt;
  }
  const Cell& cell_of(const std::string& text) {
    auto p = locate(text);
    EXPECT_TRUE(p) << text;
    static Cell none;
    return p ? app->screen().at(p->first, p->second) : none;
  }
};

TEST_F(AppFixture, KeyTable) {
  make();
  app->state().update_veltans({veltan("a", "a", "t"), veltan("b", "b", "t"), veltan("c", "c", "t")});
  key(KeyEvent::character(U'4'));
  EXPECT_EQ(app->state().get_view(), View::Veltans);
  key(KeyEvent::key(KeyCode::Up, kControl));
  EXPECT_EQ(app->state().get_selected_index(), 2u);
  key(KeyEvent::character(U'j'));
  EXPECT_EQ(app->state().get_selected_index(), 0u);
  key(KeyEvent::key(KeyCode::End));
  EXPECT_EQ(app->state().get_selected_index(), 2u);
  key(KeyEvent::key(KeyCode::Home));
  EXPECT_EQ(app->state().get_selected_index(), 0u);
  key(KeyEvent::character(U'J'));
  key(KeyEvent::character(U'9'));
  key(KeyEvent::character(U'0'));
  EXPECT_EQ(app->state().get_view(), View::Veltans);
  key(KeyEvent::character(U'5'));
  EXPECT_EQ(app->state().get_view(), View::Logs);
  app->set_running(true);
  for (KeyEvent k : {KeyEvent::character(U'c', kControl | kShift), KeyEvent::character(U'Q'),
                     KeyEvent::character(U'q', kAlt)}) {
    key(k);
    EXPECT_TRUE(app->running()) << describe(k);
  }
  key(KeyEvent::character(U'c', kControl));
  EXPECT_FALSE(app->running());
  app->set_running(true);
  key(KeyEvent::character(U'q'));
  EXPECT_FALSE(app->running());
}

TEST_F(AppFixture, ExternalEventsWriteLogLines) {
  make();
  app->handle_external_event(ExternalEvent{ExternalEvent::VeltanStatus{"alpha", false}});
  app->handle_external_event(ExternalEvent{ExternalEvent::VeltanDiscovered{"beta"}});
  app->handle_external_event(ExternalEvent{ExternalEvent::Message{"src", "text"}});
  app->handle_external_event(ExternalEvent{ExternalEvent::TopologyChanged{}});
  EXPECT_EQ(log_texts(app->state()),
            (std::vector<std::string>{"Veltan alpha status: unhealthy", "Discovered veltan: beta", "[src] text"}));
  EXPECT_TRUE(app->state().get_topology()->empty());
}

TEST_F(AppFixture, FrameHeaderFooterAndStandalone) {
  make();
  app->state().set_view(View::Pellumb);
  EXPECT_TRUE(shows("🌸 Orvane - Universal Interface (TUI Mode) - Pellumb"));
  EXPECT_EQ(cell_of("Orvane -").fg, Color::Cyan);
  EXPECT_EQ(cell_of("Orvane -").mods, kBold);
  EXPECT_EQ(cell_of("Pellumb").fg, Color::Yellow);
  EXPECT_EQ(cell_of("[q] Quit").fg, Color::Red);
  EXPECT_TRUE(shows("[1-8] Views | [↑/k ↓/j] Navigate | [r] Refresh | [?] Help | [q] Quit  [STANDALONE MODE]"));
  EXPECT_EQ(cell_of("[STANDALONE MODE]").fg, Color::Yellow);
  EXPECT_TRUE(shows("Pellumb requires the orchestration runtime."));
  app->state().set_standalone_mode(false);
  EXPECT_FALSE(shows("STANDALONE"));
  EXPECT_TRUE(shows("  • SORVENNE (All atomics)"));
  EXPECT_TRUE(shows("  All systems ready"));
  EXPECT_EQ(frame().row_text(0).substr(0, 3), "┌");  // header rows 0-2
  EXPECT_TRUE(locate("[1-8]")->second == 28);         // footer rows 27-29
  // Where the full footer does not fit, the short one keeps every key and the mode in sight.
  app->state().set_standalone_mode(true);
  backend.resize(80, 24);
  EXPECT_TRUE(shows("[1-8] Views  [↑↓/jk] Move  [r] Refresh  [?] Help  [q] Quit  [STANDALONE MODE]"));
  EXPECT_EQ(cell_of("[STANDALONE MODE]").fg, Color::Yellow);
}

TEST_F(AppFixture, DashboardCountsAndConnections) {
  make({10000ms, false});
  app->state().set_standalone_mode(false);
  EXPECT_TRUE(shows("🔍 Discovering veltans..."));
  EXPECT_TRUE(shows("🔍 Discovering topology..."));
  EXPECT_EQ(cell_of("0  |  Topology").fg, Color::Yellow);
  std::vector<core::TopologyEdge> edges;
  for (int i = 0; i < 6; ++i) edges.push_back(edge("a", "b", "data"));
  app->state().update_veltans({veltan("a", "alpha", "compute", VeltanHealthStatus::Critical), veltan("b", "beta", "gpu")});
  app->state().update_topology(edges);
  EXPECT_TRUE(shows("Active Veltans: 2  |  Topology Edges: 6  |  Logs: 0"));
  EXPECT_EQ(cell_of("2  |  Topology").fg, Color::Green);
  EXPECT_TRUE(shows("❌ alpha (compute) - Critical"));
  EXPECT_EQ(cell_of("Critical").fg, Color::Red);
  EXPECT_TRUE(shows("  a → b (data)"));
  EXPECT_TRUE(shows("... and 1 more"));
  EXPECT_EQ(cell_of("... and 1 more").fg, Color::DarkGray);
  EXPECT_TRUE(shows("Veltans: 2 | Devices: 2 | Uptime: 0s"));
}

TEST_F(AppFixture, VeltansListSelectionAndWindow) {
  make({10000ms, false});
  std::vector<core::VeltanInfo> many;
  for (int i = 0; i < 40; ++i) many.push_back(veltan("id" + std::to_string(i), "name" + std::to_string(i), "type"));
  many[1].health = VeltanHealthStatus::Unknown;
  app->state().update_veltans(many);
  key(KeyEvent::character(U'4'));
  key(KeyEvent::character(U'j'));
  EXPECT_TRUE(shows("🌸 Veltans (40 total)"));
  EXPECT_EQ(cell_of("❓ name1").fg, Color::Gray);
  EXPECT_EQ(cell_of("❓ name1").bg, Color::DarkGray);
  EXPECT_EQ(cell_of("name1 (").fg, Color::Cyan);
  EXPECT_EQ(cell_of("type)").fg, Color::Magenta);
  EXPECT_EQ(cell_of("✅ name0").bg, std::nullopt);
  EXPECT_TRUE(shows("Health: Unknown"));
  // The row reaches the right border in dark gray.
  const auto p = locate("❓ name1");
  EXPECT_EQ(app->screen().at(48, p->second).bg, Color::DarkGray);
  // The selection below the panel scrolls the list.
  key(KeyEvent::key(KeyCode::End));
  EXPECT_TRUE(shows("name39 (type)"));
  EXPECT_FALSE(shows("name0 (type)"));
  EXPECT_EQ(cell_of("name39 (").bg, Color::DarkGray);
  app->state().update_veltans({veltan("a", "a", "t")});
  EXPECT_TRUE(shows("Invalid selection"));
  EXPECT_EQ(cell_of("Invalid selection").fg, Color::Red);
}

TEST_F(AppFixture, LogsNewestFirst) {
  make({10000ms, false});
  const auto t0 = SystemClock::from_time_t(9 * 3600 + 5 * 60 + 7);
  for (int i = 0; i < 3; ++i)
    app->state().add_log(LogMessage{t0 + std::chrono::seconds(i), LogLevel::Info, std::nullopt, "m" + std::to_string(i)});
  app->state().add_log(LogMessage{t0, LogLevel::Warn, std::string("foo"), "warned"});
  key(KeyEvent::character(U'5'));
  EXPECT_TRUE(shows("📜 Logs (4 total)"));
  const auto top = locate("warned");
  const auto next = locate("[09:05:09] [system] m2");
  ASSERT_TRUE(top && next);
  EXPECT_LT(top->second, next->second);
  EXPECT_EQ(cell_of("[foo] ").fg, Color::Magenta);
  EXPECT_EQ(cell_of("warned").bg, Color::DarkGray);
  EXPECT_EQ(cell_of("m2").fg, Color::White);
  EXPECT_EQ(cell_of("[09:05:09]").fg, Color::DarkGray);
  EXPECT_EQ(cell_of("[Home/End]").fg, Color::Yellow);
}

TEST_F(AppFixture, TopologyOrderAndEdgeTypes) {
  EXPECT_NEAR(views::topology::layout({veltan("s", "s", "t")}, {edge("s", "s", "x")})[0].first, 52.5, 1e-9);
  const auto two = views::topology::layout({veltan("A", "A", "t"), veltan("B", "B", "t")}, {edge("A", "B", "x")});
  EXPECT_NEAR(two[0].first, 48.4, 0.05);
  EXPECT_NEAR(two[1].first, 21.6, 0.05);
  EXPECT_NEAR(two[0].second, 10.0, 1e-9);
  const std::vector<core::VeltanInfo> chain = {veltan("A", "A", "t"), veltan("B", "B", "t"), veltan("C", "C", "t")};
  const std::vector<core::TopologyEdge> links = {edge("A", "B", "zeta"), edge("B", "C", "alpha"), edge("A", "C", "zeta")};
  EXPECT_EQ(views::topology::node_order(chain, {edge("A", "B", "x"), edge("B", "C", "x")}),
            (std::vector<std::size_t>{2, 1, 0}));
  make({10000ms, false});
  app->state().update_veltans(chain);
  app->state().update_topology(links);
  key(KeyEvent::character(U'2'));
  const auto c = locate("✅ C "), a = locate("✅ A ");
  ASSERT_TRUE(c && a);
  EXPECT_LT(c->second, a->second);
  const auto alpha = locate("  • alpha: 1"), zeta = locate("  • zeta: 2");
  ASSERT_TRUE(alpha && zeta);
  EXPECT_LT(alpha->second, zeta->second);
  EXPECT_TRUE(shows("↓ zeta"));
}

TEST_F(AppFixture, DevicesAndHostileNames) {
  make({10000ms, false});
  std::vector<core::VeltanInfo> list;
  for (int i = 0; i < 12; ++i) list.push_back(veltan("d" + std::to_string(i), "dev" + std::to_string(i), "compute",
                                                     VeltanHealthStatus::Warning, 2));
  list[0].name = "evil\x1b]2;owned\x07\x1b[2J";
  app->state().update_veltans(list);
  key(KeyEvent::character(U'3'));
  EXPECT_TRUE(shows("Discovered 12 devices:"));
  EXPECT_TRUE(shows("... and 2 more"));
  EXPECT_TRUE(shows("Total Capabilities: 24"));
  EXPECT_EQ(cell_of("Warning").fg, Color::Yellow);
  EXPECT_TRUE(shows("evil\xEF\xBF\xBD]2;owned\xEF\xBF\xBD\xEF\xBF\xBD[2J"));
  EXPECT_EQ(backend.output().find("\x1b]2;"), std::string::npos);
}

TEST_F(AppFixture, WholeLoopQuitsAndRestores) {
  eco->providers = {{{veltan("a", "alpha", "compute")}, "", std::nullopt}};
  app = std::make_unique<RichTUI>(TUIConfig{5ms, false}, backend, eco);
  EXPECT_TRUE(backend.raw());
  std::thread loop([&] { app->run(); });
  backend.type("4\x1b[200~q\x1b[201~");
  backend.type("q");
  loop.join();
  EXPECT_FALSE(backend.raw());
  const std::string out = backend.output();
  EXPECT_EQ(out.rfind(std::string(ansi::kLeave)), out.size() - ansi::kLeave.size());
  EXPECT_EQ(out.find(std::string(ansi::kEnter)), 0u);
}

TEST_F(AppFixture, EndOfInputIsAnIoError) {
  app = std::make_unique<RichTUI>(TUIConfig{5ms, true}, backend, eco);
  backend.close_input();
  try {
    app->run();
    ADD_FAILURE() << "run returned";
  } catch (const TuiError& e) {
    EXPECT_EQ(e.kind(), TuiError::Kind::Io);
  }
  app.reset();
  EXPECT_FALSE(backend.raw());
}

}  // namespace
}  // namespace orvane::tui
