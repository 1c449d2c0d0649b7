// The shell's self-contained parts: the sensor poll and its loop over a registry of scripted
// sensors, the graph replacement of the data source, and the capability-detection state.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/parked/shell/app_state.hpp"
#include "orvane/parked/shell/data_source.hpp"
#include "orvane/parked/shell/event_loop.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace sensor = interaction::sensor;
using interaction::awareness::RenderingAwareness;

// A sensor that answers from a script, then with nothing; or throws on every poll.
struct ScriptedSensor {
  // One entry is used up per poll, in order; an entry is either a list of events or a SensorError.
  std::vector<sensor::SensorPoll> script;
  // Looked at before the script on each poll, so a test can make a working sensor break partway
  // through.
  bool throws = false;
  std::size_t next = 0;
  std::string_view name() const { return "scripted"; }
  bool is_available() const { return true; }
  sensor::SensorCapabilityFlags capabilities() const { return {}; }
  sensor::SensorPoll poll() {
    if (throws) throw std::runtime_error("sensor broke");
    if (next < script.size()) return script[next++];
    // An empty list is a successful poll with nothing to report, as opposed to an error entry.
    return std::vector<sensor::SensorEvent>{};
  }
};

using ScriptedRegistry = core::Guarded<sensor::SensorRegistry<ScriptedSensor>>;

// Throws while the write guard is held, so the lock is marked as poisoned when the guard is
// destroyed during unwinding. The guard is otherwise unused; it only has to be alive at the throw.
// The exception ends here, and the caller is left with the poisoned lock.
template <class T>
void poison(core::Guarded<T>& lock) {
  try {
    auto held = lock.write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
}

// Fixed times counted from the clock's zero, so tests can compare them exactly.
interaction::Instant at(int ms) { return interaction::Instant{} + std::chrono::milliseconds(ms); }

// The times rise from 1 to 3 ms, which lets a test tell from a timestamp which event came last.
std::vector<sensor::SensorEvent> three_events() {
  return {sensor::Click{at(1), {1, 2}}, sensor::Scroll{at(2), {0, 1}}, sensor::PointerMove{at(3), {4, 5}}};
}

// The events `body` logs, read back from standard error as JSON lines.
std::vector<nlohmann::json> logged(const std::function<void()>& body) {
  std::vector<nlohmann::json> events;
  // Captures down to trace level, because the poll counts are logged there. Each line must be
  // valid JSON, or parse throws and the test fails.
  std::istringstream in(orvane::testing::capture_log(body, "trace"));
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

// Keeps one target's lines, so logging from elsewhere does not disturb exact comparisons. Each
// becomes level and message, as in "TRACE Polled 3 sensor events".
std::vector<std::string> lines_of(const std::vector<nlohmann::json>& events, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e["target"] == target) out.push_back(e["level"].get<std::string>() + " " + e["fields"]["message"].get<std::string>());
  return out;
}

// The count is what the poll returns and fed is what reached the awareness. They part only in the
// last row, where three events are polled and counted but cannot be delivered, giving 3 and 0.
TEST(SensorPoll, CountsAndFeedsByLockState) {
  struct Case {
    const char* name;
    std::vector<ScriptedSensor> sensors;
    bool registry_poisoned, awareness_poisoned;
    std::size_t count, fed;
  };
  const std::vector<Case> cases = {
      {"no sensors", {}, false, false, 0, 0},
      {"three events in one poll", {ScriptedSensor{{three_events()}}}, false, false, 3, 3},
      {"events across two sensors", {ScriptedSensor{{three_events()}}, ScriptedSensor{{three_events()}}}, false, false, 6, 6},
      {"a failing sensor gives nothing", {ScriptedSensor{{sensor::SensorError{}}}}, false, false, 0, 0},
      {"poisoned registry", {ScriptedSensor{{three_events()}}}, true, false, 0, 0},
      {"poisoned awareness drops but counts", {ScriptedSensor{{three_events()}}}, false, true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRegistry registry;
    // Sensors are registered before the locks are poisoned, while the registry can still be
    // written normally.
    for (const auto& s : c.sensors) registry.write()->register_sensor(s);
    core::Guarded<RenderingAwareness> awareness;
    if (c.registry_poisoned) poison(registry);
    if (c.awareness_poisoned) poison(awareness);
    EXPECT_EQ(ui::shell::poll_sensors(registry, awareness), c.count);
    // Goes through into_inner to reach the value even when the lock is poisoned, which the last
    // case needs in order to read its zero.
    EXPECT_EQ(std::move(awareness.read()).into_inner()->feedback_count(), c.fed);
  }
}

TEST(SensorPoll, FeedsInTheRegistrysOrder) {
  ScriptedRegistry registry;
  registry.write()->register_sensor(ScriptedSensor{{three_events()}});
  core::Guarded<RenderingAwareness> awareness;
  ASSERT_EQ(ui::shell::poll_sensors(registry, awareness), 3u);
  auto aware = awareness.read();
  // The script ends with the event at 3 ms, so that must be the latest feedback time after the
  // poll.
  EXPECT_EQ(aware->last_feedback_at(), at(3));
}

// The first poll lets the exception out while the registry is locked, which poisons it. The second
// finds the poisoned lock and returns 0 without asking the sensor, so it does not throw again.
TEST(SensorPoll, AThrowingSensorPoisonsTheRegistryForLaterPolls) {
  ScriptedRegistry registry;
  registry.write()->register_sensor(ScriptedSensor{{}, true});
  core::Guarded<RenderingAwareness> awareness;
  EXPECT_THROW(ui::shell::poll_sensors(registry, awareness), std::runtime_error);
  EXPECT_TRUE(registry.is_poisoned());
  EXPECT_EQ(ui::shell::poll_sensors(registry, awareness), 0u);
}

// Waits (generously) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  // At most 3000 waits of 10 ms, about 30 s. The condition is evaluated again for the result, so
  // it must be harmless to call repeatedly.
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(SensorPollLoop, LogsCountsAndFailuresAndKeepsPolling) {
  const auto events = logged([] {
    auto registry = std::make_shared<ScriptedRegistry>();
    registry->write()->register_sensor(ScriptedSensor{{three_events(), std::vector<sensor::SensorEvent>{}}});
    // Registered last so that back() finds this sensor when the third poll makes it fail; until
    // then its empty script adds no events.
    registry->write()->register_sensor(ScriptedSensor{{}, false});
    auto awareness = std::make_shared<core::Guarded<RenderingAwareness>>();
    std::atomic<int> polls{0};
    core::Runtime runtime(core::RuntimeOptions{.worker_threads = 1});
    // First poll: three events; second: nothing; third: a sensor breaks; later: poisoned, nothing.
    auto loop = ui::shell::start_poll_loop(
        runtime,
        [&, registry, awareness]() -> std::size_t {
          const int n = ++polls;
          // Set just before the same call polls, so the third round is the one that throws. The
          // registry is poisoned from then on, and the fourth and later rounds return 0.
          if (n == 3) registry->write()->sensors().back().throws = true;
          return ui::shell::poll_sensors(*registry, *awareness);
        },
        1ms);
    // Six rounds are well past the failure in the third, which shows that the loop goes on after
    // an exception.
    EXPECT_TRUE(eventually([&] { return polls.load() >= 6; }));
    // Stopped before the awareness is read and before the locals go away, since the poll function
    // holds polls by reference.
    runtime.stop();
    EXPECT_EQ(awareness->read()->feedback_count(), 3u);
  });
  const auto lines = lines_of(events, "orvane_ui::event_loop");
  // Rounds that return 0 log nothing, so at least six polls leave just two lines. Asserted because
  // both are indexed below.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "TRACE Polled 3 sensor events");
  EXPECT_EQ(lines[1], "DEBUG Sensor poll task error: sensor broke");
}

TEST(SensorPollLoop, TheDesktopLoopOverAnEmptyRegistryLogsOnlyItsStart) {
  const auto events = logged([] {
    auto registry = std::make_shared<core::Guarded<ui::selfaware::SensorRegistry>>();
    auto awareness = interaction::awareness::make_shared_awareness();
    core::Runtime runtime(core::RuntimeOptions{.worker_threads = 1});
    auto loop = ui::shell::start_event_loop(runtime, registry, awareness);
    // Three periods at least: the registry's poll stamps its time each round.
    EXPECT_TRUE(eventually([&] { return registry->read()->stats().last_poll.has_value(); }));
    runtime.stop();
  });
  // The wait for last_poll makes this meaningful: at least one poll of the empty registry has run,
  // and it added no line.
  EXPECT_EQ(lines_of(events, "orvane_ui::event_loop"), std::vector<std::string>{"INFO Sensory event loop started"});
}

// The id doubles as the name; fields not set here keep their defaults.
core::VeltanInfo service(const char* id) {
  core::VeltanInfo v;
  v.id = core::VeltanId(std::string_view(id));
  v.name = id;
  v.veltan_type = "compute";
  return v;
}

core::TopologyEdge edge(const char* from, const char* to) {
  core::TopologyEdge e;
  e.from = core::VeltanId(std::string_view(from));
  e.to = core::VeltanId(std::string_view(to));
  return e;
}

// Follows the engine's own order, so expecting "b" before "a" shows that services stay in the
// order given and are not sorted.
std::vector<std::string> node_ids(const core::GraphEngine& g) {
  std::vector<std::string> ids;
  for (const auto& n : g.nodes()) ids.push_back(n.info.id.as_string());
  return ids;
}

// The graph begins with a node "old" that no case expects afterwards, so merging instead of
// replacing would fail even with empty lists. The case with two calls would show doubled nodes or
// edges.
TEST(DataSource, ReplacesTheGraphWhole) {
  struct Case {
    const char* name;
    int calls;
    std::vector<core::VeltanInfo> veltans;
    std::vector<core::TopologyEdge> edges;
    std::vector<std::string> ids;
    std::size_t edge_count;
  };
  const std::vector<Case> cases = {
      {"empty lists leave an empty graph", 1, {}, {}, {}, 0},
      {"services then edges in order", 1, {service("b"), service("a")}, {edge("b", "a")}, {"b", "a"}, 1},
      {"twice is the same as once", 2, {service("b"), service("a")}, {edge("b", "a")}, {"b", "a"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    graph->write()->add_node(service("old"));
    for (int i = 0; i < c.calls; ++i) ui::shell::DataSource{}.update_graph(graph, c.veltans, c.edges);
    auto g = graph->read();
    EXPECT_EQ(node_ids(*g), c.ids);
    EXPECT_EQ(g->edges().size(), c.edge_count);
  }
}

TEST(DataSource, APoisonedLockIsAnErrorAndKeepsTheGraph) {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  graph->write()->add_node(service("old"));
  // The lock is poisoned from another thread, and the join makes sure that this has happened
  // before the update is tried.
  std::thread([&] { poison(*graph); }).join();
  try {
    ui::shell::DataSource{}.update_graph(graph, {service("new")}, {});
    FAIL() << "no error";
  } catch (const ui::shell::DataSourceError& e) {
    EXPECT_EQ(e.kind(), ui::shell::DataSourceError::Kind::GraphLock);
    EXPECT_STREQ(e.what(), "Failed to acquire graph lock: poisoned lock: another task failed inside");
  }
  // The lock is still poisoned, so the graph is read through into_inner. Finding only "old" shows
  // that the failed update neither cleared the graph nor added "new".
  EXPECT_EQ(node_ids(*std::move(graph->read()).into_inner()), std::vector<std::string>{"old"});
}

TEST(DataSourceError, DisplayTexts) {
  // Builds the error value directly, with no connection attempted; the two texts must be a prefix
  // followed by this error's own message.
  const auto down = api::QuenmarClientError::connection("http://127.0.0.1:1", "refused");
  EXPECT_EQ(std::string(ui::shell::DataSourceError::discovery(down).what()),
            std::string("Failed to discover veltans: ") + down.what());
  EXPECT_EQ(std::string(ui::shell::DataSourceError::topology(down).what()),
            std::string("Failed to get topology: ") + down.what());
}

TEST(AppState, BuildsWithoutAnOrchestratorUrlAndWarnsOnce) {
  ::unsetenv("QUENMAR_URL");
  // Kept outside the capture so that the state can be examined after its construction has been
  // logged.
  std::optional<ui::shell::AppState> state;
  const auto events = logged([&] { state.emplace(); });
  EXPECT_EQ(state->quenmar_client.base_url(), "");
  std::size_t warnings = 0, done = 0;
  // Warnings are counted from every target, so one from any part of the construction counts, while
  // the completion message must come from the state's own target.
  for (const auto& e : events) {
    if (e["level"] == "WARN") ++warnings;
    if (e["target"] == "orvane_ui::state" && e["fields"]["message"] == "Capability detection complete") ++done;
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(done, 1u);
  EXPECT_FLOAT_EQ(state->refresh_interval, 5.0f);
  // Compares the flags in one go, in the order listed: both panels and debug start off, while
  // controls, audio and refresh start on.
  EXPECT_EQ(std::vector<bool>({state->show_capability_panel, state->show_audio_panel, state->show_controls,
                               state->audio_enabled, state->auto_refresh, state->show_debug}),
            std::vector<bool>({false, false, true, true, true, false}));
  EXPECT_FLOAT_EQ(state->sonification_renderer.master_volume(), 0.7f);
  EXPECT_EQ(state->audio_exporter.sample_rate, 48000u);
  EXPECT_FALSE(state->capability_detector.get_all().empty());
}

TEST(AppState, TwoRecordsHaveTheirOwnGraphs) {
  ::setenv("QUENMAR_URL", "http://127.0.0.1:9", 1);
  // Both are built after the variable is set, because the address is taken during construction.
  // They share that address but must not share a graph: a node added to a stays out of b, and the
  // pointers differ.
  ui::shell::AppState a, b;
  EXPECT_EQ(a.quenmar_client.base_url(), "http://127.0.0.1:9");
  a.graph->write()->add_node(service("only-in-a"));
  EXPECT_EQ(a.graph->read()->nodes().size(), 1u);
  EXPECT_TRUE(b.graph->read()->nodes().empty());
  EXPECT_NE(a.graph, b.graph);
}

}  // namespace
