/*
 * Checks the runtime's life from creation to release: which transitions are allowed, the events
 * they emit, and what happens to configuration, worker threads, scene cache and log. Transitions
 * run from tables of named operations, with the state and error text compared after each step.
 * Worker effects come later than the call that causes them, so those tests poll with a time limit.
 * Destroying joins the workers but leaves the object usable: it can start again, and its cache
 * remains readable.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/embed/embedded_runtime.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::embed {
namespace {

using core::platform_metrics::StubMetrics;

// Held by pointer so that a test can release the runtime at a chosen point, as the thread test
// does by leaving a scope.
std::unique_ptr<EmbeddedRuntime> make_runtime(Platform p = Platform::Desktop) {
  return std::make_unique<EmbeddedRuntime>(EmbedConfig(p), std::make_unique<StubMetrics>());
}

// Runs one operation by name; the error text, "" on success.
std::string run(EmbeddedRuntime& rt, const std::string& op) {
  // Only PlatformError is turned into text; any other exception leaves this function and fails the
  // test.
  try {
    if (op == "start") rt.start();
    else if (op == "stop") rt.stop();
    else if (op == "on_start") rt.on_start();
    else if (op == "on_stop") rt.on_stop();
    else if (op == "pause") rt.on_pause();
    else if (op == "resume") rt.on_resume();
    else if (op == "destroy") rt.on_destroy();
    else if (op == "create") rt.on_create(EmbedConfig(Platform::Ios));
    else ADD_FAILURE() << "unknown op " << op;
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::InvalidTransition);
    return e.what();
  }
  return "";
}

TEST(EmbeddedRuntimeTest, TransitionsAndTheirEvents) {
  using S = RuntimeState;
  struct Step {
    const char* op;
    S state;
    const char* error;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The states reported to the callback over the whole case. Steps that change nothing or throw
    // add no entry.
    std::vector<S> events;
  };
  // Start and stop throw when the current state does not allow them, while pause and resume then
  // do nothing. Stopped is not final, since a later start leads back to Running. Destroying from
  // Running also ends in Stopped, but without an event, so that case lists Running twice in a row.
  const std::vector<Case> cases = {
      {"stop on a new runtime", {{"stop", S::Created, "invalid state transition: cannot stop from Created"}}, {}},
      {"second start",
       {{"start", S::Running, ""}, {"start", S::Running, "invalid state transition: cannot start from Running"}},
       {S::Running}},
      {"start while paused",
       {{"start", S::Running, ""},
        {"pause", S::Paused, ""},
        {"start", S::Paused, "invalid state transition: cannot start from Paused"},
        {"resume", S::Running, ""}},
       {S::Running, S::Paused, S::Running}},
      {"pause and resume that change nothing",
       {{"pause", S::Created, ""}, {"resume", S::Created, ""}, {"start", S::Running, ""}, {"resume", S::Running, ""}},
       {S::Running}},
      {"full cycle",
       {{"start", S::Running, ""},
        {"pause", S::Paused, ""},
        {"resume", S::Running, ""},
        {"stop", S::Stopped, ""},
        {"start", S::Running, ""}},
       {S::Running, S::Paused, S::Running, S::Stopped, S::Running}},
      {"stop from paused, lifecycle forms",
       {{"on_start", S::Running, ""},
        {"pause", S::Paused, ""},
        {"on_stop", S::Stopped, ""},
        {"on_stop", S::Stopped, "invalid state transition: cannot stop from Stopped"},
        {"pause", S::Stopped, ""}},
       {S::Running, S::Paused, S::Stopped}},
      {"destroy emits nothing and start still works",
       {{"start", S::Running, ""},
        {"destroy", S::Stopped, ""},
        {"destroy", S::Stopped, ""},
        {"start", S::Running, ""}},
       {S::Running, S::Running}},
      {"create keeps the state", {{"start", S::Running, ""}, {"create", S::Running, ""}}, {S::Running}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case also runs without a callback, because states and errors must not depend on whether
    // someone listens.
    for (const bool with_callback : {true, false}) {
      auto rt = make_runtime();
      std::vector<S> events;
      if (with_callback)
        rt->set_event_callback([&](const PlatformEvent& e) { events.push_back(e.state_changed.state); });
      for (const auto& step : c.steps) {
        SCOPED_TRACE(step.op);
        // The error is compared before the state, and a refused step must leave the state as it
        // was.
        EXPECT_EQ(run(*rt, step.op), step.error);
        EXPECT_EQ(rt->state(), step.state);
      }
      EXPECT_EQ(events, with_callback ? c.events : std::vector<S>{});
    }
  }
}

TEST(EmbeddedRuntimeTest, ACallbackReplacesTheEarlierOne) {
  auto rt = make_runtime();
  int first = 0, second = 0;
  rt->set_event_callback([&](const PlatformEvent&) { ++first; });
  rt->set_event_callback([&](const PlatformEvent&) { ++second; });
  rt->start();
  // Setting nullptr removes the callback. The stop that follows would otherwise raise `second` to
  // 2.
  rt->set_event_callback(nullptr);
  rt->stop();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// A configuration change replaces the display part and keeps the platform, whereas on_create
// replaces the whole configuration; neither moves the state.
TEST(EmbeddedRuntimeTest, ConfigurationChangesReplaceOnlyTheirPart) {
  auto rt = make_runtime(Platform::Console);
  rt->on_configuration_changed({640, 480, 1.5f, true, "fr-FR"});
  EXPECT_EQ(rt->config().display, (PlatformConfig{640, 480, 1.5f, true, "fr-FR"}));
  EXPECT_EQ(rt->config().platform, Platform::Console);
  rt->on_create(EmbedConfig(Platform::Wasm));
  EXPECT_EQ(rt->config(), EmbedConfig(Platform::Wasm));
  EXPECT_EQ(rt->state(), RuntimeState::Created);
}

// Counts this process's threads by the name the kernel lists for each of them in /proc, and so
// runs only where that exists.
int platform_threads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "ov-platform") ++n;
  }
  return n;
}

// The workers name themselves once they run, and the kernel may still list a joined thread for a
// moment after `pthread_join` has returned: the count is waited for, within five seconds.
int platform_threads_reaching(int n) {
  for (int i = 0; i < 2500 && platform_threads() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return platform_threads();
}

TEST(EmbeddedRuntimeTest, TwoWorkersThatDestroyAndReleaseJoin) {
  // Counting from a baseline keeps threads left by earlier tests from disturbing the result.
  const int before = platform_threads();
  {
    auto rt = make_runtime();
    EXPECT_EQ(platform_threads_reaching(before + 2), before + 2);
    rt->on_destroy();
    EXPECT_FALSE(rt->has_workers());
    EXPECT_EQ(platform_threads_reaching(before), before);
  }
  {
    // Released while Running and without on_destroy: the destructor alone must end both workers.
    auto rt = make_runtime();
    rt->start();
  }
  EXPECT_EQ(platform_threads_reaching(before), before);
}

// Takes the read lock, because a worker may be clearing the cache at the same moment.
bool cache_empty(const EmbeddedRuntime& rt) { return !rt.scene_cache()->read_blocking()->has_value(); }

// The clearing task is not waited for by its caller; the test waits for it to run.
bool becomes_empty(const EmbeddedRuntime& rt) {
  // Up to 500 tries of 2 ms, so about one second before the wait is given up.
  for (int i = 0; i < 500; ++i) {
    if (cache_empty(rt)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(EmbeddedRuntimeTest, LowMemoryEmptiesTheSceneCacheOnTheWorkers) {
  auto rt = make_runtime();
  // Each clearing runs later on a worker, so every call here starts from a filled cache: a clearing
  // still pending from an empty cache would empty the next scene and hide what is checked.
  *rt->scene_cache()->write_blocking() = scene::SceneGraph{};
  EXPECT_FALSE(cache_empty(*rt));
  rt->on_low_memory();
  EXPECT_TRUE(becomes_empty(*rt));

  // Without workers nothing runs: the cache keeps its scene.
  *rt->scene_cache()->write_blocking() = scene::SceneGraph{};
  rt->on_destroy();
  rt->on_low_memory();
  // No wait is needed, as on_destroy has already joined the workers that could have run a
  // clearing.
  EXPECT_FALSE(cache_empty(*rt));
}

TEST(EmbeddedRuntimeTest, LogLines) {
  const std::string logged = testing::capture_log([] {
    auto rt = make_runtime(Platform::Android);
    rt->start();
    rt->on_create(EmbedConfig(Platform::Wasm));
    rt->stop();
    rt->start();
    rt->on_configuration_changed({800, 600, 2.0f, true, "x"});
    rt->on_low_memory();
    rt->on_destroy();
  }, "info");
  // Fragments in the order they must appear. The second start reports wasm because on_create
  // replaced the configuration in between, and the new value outlived the stop.
  const std::vector<std::string> expected = {
      R"("message":"Orvane platform runtime starting")",
      R"("platform":"android")",
      R"("message":"lifecycle: on_create")",
      R"("platform":"wasm")",
      R"("message":"Orvane platform runtime stopping")",
      R"("message":"Orvane platform runtime starting")",
      R"("platform":"wasm")",
      R"("message":"lifecycle: configuration changed")",
      R"("width":800)",
      R"("dark_mode":true)",
      R"("message":"lifecycle: low memory — dropping scene cache")",
      R"("message":"lifecycle: on_destroy")",
  };
  std::size_t at = 0;
  for (const auto& part : expected) {
    // Searching from the end of the previous match enforces the order and lets other text stand
    // between the fragments.
    const auto found = logged.find(part, at);
    // Must stop the test: going on from npos would wrap the offset and restart the search near the
    // beginning.
    ASSERT_NE(found, std::string::npos) << part << " after offset " << at << " in\n" << logged;
    at = found + part.size();
  }
  EXPECT_NE(logged.find(R"("target":"orvane_platform::runtime")"), std::string::npos) << logged;
}

}  // namespace
}  // namespace orvane::embed
