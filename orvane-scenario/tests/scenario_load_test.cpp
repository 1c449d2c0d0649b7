// Loading scenario files: file errors, the checks after reading, their display and help texts,
// the warnings, and the conversion into service descriptions.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/desktop/error.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/scenario/convert.hpp"
#include "orvane/scenario/prepare.hpp"
#include "orvane/scenario/scenario.hpp"

namespace orvane::ui::scenario {
namespace {

using desktop::ScenarioError;
using desktop::UiError;

// Loads scenarios from text and from files, and compares the outcome as plain strings. failure_of
// runs an action and flattens a UiError into this record, with "loaded" as the display when
// nothing was thrown, so tables of cases can be checked in one loop. The table of checks sends
// every case through both Scenario::from_json and prepare_scenario, which must report the same
// error. Further tests cover warnings, file errors, reading services as a stream with a stop flag,
// and the conversion into service descriptions.
struct Failure {
  std::string display;
  std::string help;
  std::string variant;  // "io", "json" or "check"
};

// Catches UiError alone; another exception passes through and fails the test that called it.
template <class F> Failure failure_of(F&& f) {
  try {
    f();
  } catch (const UiError& e) {
    // The pointer form of the lookup lets a UiError of another kind come back as readable text
    // instead of raising a second exception.
    const auto* se = std::get_if<ScenarioError>(&e.value());
    if (!se) return {"not a scenario error: " + e.display(), "", ""};
    // Whatever is neither an I/O nor a JSON error counts as "check", the group thrown by the
    // validation code.
    const char* variant = std::holds_alternative<ScenarioError::IoError>(se->value())     ? "io"
                          : std::holds_alternative<ScenarioError::JsonError>(se->value()) ? "json"
                                                                                           : "check";
    return {e.display(), se->help_text().value_or(""), variant};
  }
  return {"loaded", "", ""};
}

// The object is left open on purpose: callers append fields that start with a comma, and then the
// closing brace.
const std::string kHead = R"({"description": "d")";

// Fills the required fields and nothing else. The position is pasted in as raw JSON, so a case can
// pass numbers such as 1e39 that overflow a float; the id is not escaped and must need no
// escaping.
std::string service(const std::string& id, const std::string& position = "[1, 2]") {
  return R"({"id": ")" + id + R"(", "name": "N", "type": "t", "family": "f", "status": "s", "health": 90, "confidence": 7, "position": )" +
         position + "}";
}

TEST(ScenarioLoad, ChecksAfterReading) {
  struct Case {
    std::string rest;  // after the description
    std::string display, help;
  };
  // Valid values for the remaining required fields, so that in the rows built on it the appended
  // part alone can cause the error.
  const std::string ok = R"(, "name": "n", "version": "1.0", "mode": "m")";
  // Rows with two faults pin the order of the checks: "touch" among the outputs is reported before
  // "nose" among the inputs. The last row shows that reading errors come before any check. Its
  // column 168 is the end of the repeated key: 19 characters of head, 44 of required fields, 94 of
  // panel settings and 11 for the comma, space and key.
  const Case cases[] = {
      {R"(, "name": "   ", "version": "1.0", "mode": "m")", "Missing required field 'name' in scenario",
       "Add the 'name' field to your scenario JSON.\n\nExample:\nAdd a non-empty 'name' field"},
      {R"(, "name": "n", "version": "1.0", "mode": "")", "Missing required field 'mode' in scenario",
       "Add the 'mode' field to your scenario JSON.\n\nExample:\ne.g., 'doom-showcase', 'live-ecosystem'"},
      {R"(, "name": "n", "version": " ", "mode": "m")", "Missing required field 'version' in scenario",
       "Add the 'version' field to your scenario JSON.\n\nExample:\ne.g., '2.0.0'"},
      {ok + R"(, "sensory_config": {"complexity_hint": "Auto"})", "Invalid field value: complexity_hint = 'Auto'",
       "The 'complexity_hint' field should be: auto, minimal, simple, standard, rich, immersive"},
      {ok + R"(, "sensory_config": {"required_capabilities": {"outputs": ["visual", "touch"], "inputs": ["nose"]}})",
       "Capability validation error: Invalid required output capability", "Valid options:\n  visual\n  audio\n  haptic"},
      {ok + R"(, "sensory_config": {"optional_capabilities": {"outputs": ["audio"], "inputs": ["audio", "smell"]}})",
       "Capability validation error: Invalid optional input capability",
       "Valid options:\n  pointer\n  keyboard\n  touch\n  gesture\n  audio"},
      {ok + R"(, "ui_config": {"custom_panels": [{"type": "metrics", "title": "M", "width": 0}]})",
       "Panel configuration error: Panel configuration error: Panel 'M' has zero width", ""},
      {ok + R"(, "ui_config": {"custom_panels": [{"type": "m", "title": "T"}, {"type": "m", "title": "U", "height": 0}]})",
       "Panel configuration error: Panel configuration error: Panel 'U' has zero height", ""},
      {ok + R"(, "ui_config": {"custom_panels": [{"type": " ", "title": "T"}]})",
       "Panel configuration error: Panel configuration error: Panel type cannot be empty (e.g., 'doom_game', 'web_view')", ""},
      {ok + R"(, "ui_config": {"custom_panels": [{"type": "m", "title": ""}]})",
       "Panel configuration error: Panel configuration error: Panel 'm' has empty title", ""},
      {ok + R"(, "ecosystem": {"veltans": [)" + service("a") + ", " + service("b") + ", " + service("a") + "]}",
       "duplicate service id `a`", ""},
      {ok + R"(, "ecosystem": {"veltans": [)" + service("a", "[1e39, 0]") + "]}",
       "position must be finite: service `a` at (inf, 0)", ""},
      {ok + R"(, "ecosystem": {"veltans": [)" + service("b") + ", " + service("a", "[0, -1e39]") + "]}",
       "position must be finite: service `a` at (0, -inf)", ""},
      {ok + R"(, "ui_config": {"custom_panels": [{"type": "m", "title": "T", "width": 7680, "height": 4321}]}, "version": "2")",
       "JSON parsing error: duplicate field `version` at line 1 column 168", ""},
  };
  // The same checks in the same order when the services become nodes as they are read: a blank
  // name is reported before a duplicate id that comes first in the file.
  testing::TempDir dir;
  // Writes the text to a file first, because prepare_scenario takes a path, and starts with a
  // fresh progress record on each call.
  const auto prepared_failure = [&](const std::string& text) {
    PrepareProgress progress;
    return failure_of([&] { prepare_scenario(dir.write("s.json", text), progress); });
  };
  // The two equal ids stand before the name in the text, so a reader that reported the duplicate
  // at once would give the wrong error.
  EXPECT_EQ(prepared_failure(R"({"ecosystem": {"veltans": [)" + service("a") + ", " + service("a") +
                             R"(]}, "description": "d", "name": " ", "version": "1.0", "mode": "m"})")
                .display,
            "Missing required field 'name' in scenario");
  // Both ways of loading must agree on display and help, so a new check has to take effect in both
  // or this loop fails.
  for (const auto& c : cases) {
    const auto f = failure_of([&] { Scenario::from_json(kHead + c.rest + "}"); });
    EXPECT_EQ(f.display, c.display) << c.rest;
    EXPECT_EQ(f.help, c.help) << c.rest;
    const auto streamed = prepared_failure(kHead + c.rest + "}");
    EXPECT_EQ(streamed.display, c.display) << c.rest;
    EXPECT_EQ(streamed.help, c.help) << c.rest;
  }
  // The index of the failing panel is kept.
  try {
    // Bypasses failure_of because the index and type are fields of the error and don't appear in
    // its flattened form.
    Scenario::from_json(kHead + ok + R"(, "ui_config": {"custom_panels": [{"type": "m", "title": "T", "width": 0}]}})");
    // Without this line a document that loads would pass the test unnoticed.
    ADD_FAILURE() << "loaded";
  } catch (const UiError& e) {
    const auto& panel = std::get<ScenarioError::PanelConfig>(std::get<ScenarioError>(e.value()).value());
    EXPECT_EQ(panel.panel_index, 0u);
    EXPECT_EQ(panel.panel_type, "m");
  }
}

TEST(ScenarioLoad, WarningsNeverFail) {
  // The first document earns four warnings: no dot in the version, 241 frames, width 7681, and no
  // services under "Tutorial", which is not the exempt "tutorial". The second sits just inside the
  // limits and earns none. The third has three edges, two of them with an unknown end, and earns
  // one warning for both.
  const auto log = testing::capture_log([] {
    const auto s = Scenario::from_json(
        kHead + R"(, "name": "n", "version": "2", "mode": "Tutorial", "ui_config": {"performance": {"target_fps": 241},
"custom_panels": [{"type": "m", "title": "Big", "width": 7681, "height": 4320}]}})");
    (void)Scenario::from_json(kHead + R"(, "name": "n", "version": "v2.0", "mode": "tutorial", "ui_config": {"performance": {"target_fps": 10}}})");
    (void)Scenario::from_json(kHead + R"(, "name": "n", "version": "1.x", "mode": "m", "ecosystem": {"veltans": [)" + service("a") + ", " +
                              service("b") + R"(]}, "edges": [{"from": "a", "to": "b"}, {"from": "a", "to": "ghost"}, {"from": "x", "to": "y"}]})");
  }, "warn");
  const char* expected[] = {
      "Scenario version '2' doesn't follow semver (e.g., '2.0.0')",
      "Target FPS (241) is very high, may waste resources",
      "Panel 'Big' has unusually large width: 7681",
      "Scenario has no veltans (mode: Tutorial)",
      "Scenario has 2 edges naming unknown veltans",
  };
  for (const char* text : expected) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  // These values lie on the quiet side of their limits: height 4320, a version with a dot, the
  // exact mode "tutorial" and 10 frames.
  EXPECT_EQ(log.find("large height"), std::string::npos) << log;
  EXPECT_EQ(log.find("v2.0"), std::string::npos) << log;
  EXPECT_EQ(log.find("mode: tutorial"), std::string::npos) << log;
  EXPECT_EQ(log.find("FPS (10)"), std::string::npos) << log;
  // Four warnings from the first document and one from the third make five lines; a sixth would be
  // a warning nobody expected.
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(lines, 5u) << log;
}

TEST(ScenarioLoad, FileErrors) {
  testing::TempDir dir;
  const auto missing = failure_of([&] { Scenario::load(dir.file("none.json")); });
  EXPECT_EQ(missing.variant, "io");
  EXPECT_EQ(missing.display, "IO error: No such file or directory (os error 2)");

  // Refused by size before a byte is read: a sparse file just over the cap.
  const auto big = dir.file("big.json");
  { std::ofstream(big) << "{}"; }
  // Grows the two-byte file to 67108865 bytes, one more than the limit, without writing the data.
  std::filesystem::resize_file(big, kMaxScenarioBytes + 1);
  const auto large = failure_of([&] { Scenario::load(big); });
  EXPECT_EQ(large.variant, "io");
  // The number is spelled out, so a change to kMaxScenarioBytes must be made here too.
  EXPECT_NE(large.display.find("larger than 67108864 bytes"), std::string::npos) << large.display;

  const auto bad = failure_of([&] { Scenario::load(dir.write("bad.json", "{\"name\": 1}")); });
  EXPECT_EQ(bad.variant, "json");
  // Column 10 is the digit itself, the tenth character of the text.
  EXPECT_EQ(bad.display, "JSON parsing error: invalid type: integer `1`, expected a string at line 1 column 10");
}

// Every fixture that jq refuses must fail to load, and the valid one loads.
TEST(ScenarioLoad, FixturesJqRefusesFailToLoad) {
  std::size_t refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_UI_FIXTURES "/scenario")) {
    const auto path = entry.path();
    const std::string cmd = "jq . '" + path.string() + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    // A result of -1 means that no child process could be started, which says nothing about the
    // fixture.
    ASSERT_NE(rc, -1);
    const auto f = failure_of([&] { Scenario::load(path); });
    // The comparison goes one way: a fixture that jq accepts may still be refused by the loader,
    // so nothing is asked of it unless it is valid.json.
    if (rc != 0) {
      ++refused;
      // A "check" failure is not enough here; text that isn't valid JSON has to be stopped while
      // it is read.
      EXPECT_TRUE(f.variant == "json" || f.variant == "io") << path << ": " << f.display;
    }
    if (path.filename() == "valid.json") {
      EXPECT_EQ(f.display, "loaded");
    }
  }
  // Keeps the test from passing without having compared a single broken fixture.
  EXPECT_GT(refused, 0u) << "jq refused no fixture: is jq installed?";
}

// A large file's services become nodes as they are read, none is kept in the scenario, and a
// stop asked for while the file is read ends the read at the next service.
TEST(ScenarioPrepare, ServicesBecomeNodesAsTheyAreReadUntilAStop) {
  testing::TempDir dir;
  std::string text = kHead + R"(, "name": "n", "version": "1.0", "mode": "m", "ecosystem": {"veltans": [)";
  // The index doubles as the x coordinate, so the last service must come out as s4999 at x = 4999.
  for (int i = 0; i < 5000; ++i) text += (i ? ", " : "") + service("s" + std::to_string(i), fmt::format("[{}, 0]", i));
  text += R"(]}, "edges": [{"from": "s0", "to": "s1"}, {"from": "s1", "to": "ghost"}]})";
  const auto path = dir.write("many.json", text);

  PrepareProgress progress;
  const std::string log = testing::capture_log([&] {
    const auto out = prepare_scenario(path, progress);
    // The services are counted and turned into nodes but not kept, so the scenario's own list
    // stays empty.
    EXPECT_TRUE(out.scenario.ecosystem.veltans.empty());
    EXPECT_EQ(out.services, 5000u);
    // This counts the edges in the document; the graph holds one fewer because "ghost" is not a
    // service.
    EXPECT_EQ(out.edges, 2u);
    ASSERT_EQ(out.graph.nodes().size(), 5000u);
    EXPECT_EQ(out.graph.edges().size(), 1u);
    const auto& last = out.graph.nodes().back();
    EXPECT_EQ(last.info.id.str(), "s4999");
    EXPECT_EQ(last.position.x, 4999.0f);
    EXPECT_EQ(last.info.properties.size(), 9u);
  }, "warn");
  EXPECT_EQ(progress.stage.load(), PrepareProgress::Stage::Done);
  EXPECT_NE(log.find("Scenario has 1 edges naming unknown veltans"), std::string::npos) << log;

  // The stream holds a pointer to this flag and its callback captures both variables by reference,
  // so they must outlive the load.
  std::atomic<bool> stop{false};
  std::size_t taken = 0;
  ServiceStream stream{[](std::string_view) { return false; },
                       [&](VeltanDefinition&&) {
                         // Raises the flag from inside the callback, at the hundredth service of
                         // 5000.
                         if (++taken == 100) stop = true;
                       },
                       &stop};
  EXPECT_THROW(Scenario::load(path, stream), ReadStopped);
  // Exactly 100 shows that the flag is looked at before another service is handed over.
  EXPECT_EQ(taken, 100u);
}

TEST(ScenarioConvert, ServicesBecomeDescriptions) {
  // The health values sit on both sides of the limits: 90 is healthy, 89 and 50 are warnings, 49
  // is critical. Service a sets most optional fields, c and d none.
  const auto s = Scenario::from_json(kHead + R"(, "name": "n", "version": "1.0", "mode": "m", "ecosystem": {"veltans": [
 {"id": "a", "name": "A", "type": "compute", "family": "fam", "status": "degraded", "health": 90, "confidence": 42,
  "position": [1.5, -2], "capabilities": ["x", "y"], "metrics": {"cpu_percent": 0, "memory_mb": 5, "graphs_available": 3},
  "proprioception": {"sensory": {"last_scan": null}},
  "threshold_ranges": [{"label": "l", "min": 0, "max": 1, "status": "normal"}]},
 {"id": "b", "name": "B", "type": "t", "family": "f", "status": "s", "health": 89, "confidence": 0, "position": [0, 0],
  "metrics": {"cpu_percent": 12.5}, "proprioception": {"sensory": {"last_scan": "now"}}},
 {"id": "c", "name": "C", "type": "t", "family": "f", "status": "s", "health": 49, "confidence": 0, "position": [0, 0]},
 {"id": "d", "name": "D", "type": "t", "family": "f", "status": "s", "health": 50, "confidence": 0, "position": [0, 0]}]}})");
  const auto infos = to_veltan_infos(s);
  ASSERT_EQ(infos.size(), 4u);
  const auto& a = infos[0];
  EXPECT_EQ(a.id.str(), "a");
  EXPECT_EQ(a.endpoint, "scenario://a");
  // The state follows the number 90 and not the status text, which says "degraded".
  EXPECT_EQ(a.health, core::VeltanHealthStatus::Healthy);
  EXPECT_EQ(infos[1].health, core::VeltanHealthStatus::Warning);
  EXPECT_EQ(infos[2].health, core::VeltanHealthStatus::Critical);
  EXPECT_EQ(infos[3].health, core::VeltanHealthStatus::Warning);
  EXPECT_GT(a.last_seen, 1'700'000'000u);
  EXPECT_EQ(a.trust_level(), 42);
  EXPECT_EQ(a.family_id(), "fam");
  // Stands in for a missing key with a marker that can't be mistaken for a value, since JSON
  // strings come back with their quotes.
  const auto text = [](const core::VeltanInfo& v, const char* key) {
    const auto it = v.properties.find(key);
    return it == v.properties.end() ? std::string("<absent>") : core::to_json_string(it->second);
  };
  EXPECT_EQ(text(a, "x"), "1.5");
  EXPECT_EQ(text(a, "y"), "-2.0");
  EXPECT_EQ(text(a, "scenario_type"), "\"compute\"");
  EXPECT_EQ(text(a, "status"), "\"degraded\"");
  // The list is stored as JSON text inside a string property, hence the escaped quotes.
  EXPECT_EQ(text(a, "capabilities"), R"("[\"x\",\"y\"]")");
  EXPECT_EQ(text(a, "threshold_ranges_json"), R"("[{\"label\":\"l\",\"min\":0.0,\"max\":1.0,\"status\":\"normal\"}]")");
  EXPECT_EQ(text(a, "data_bindings_json"), "<absent>");
  // A metric given as 0 is left out just like one not given at all, while memory_mb of 5 is kept.
  EXPECT_EQ(text(a, "cpu_percent"), "<absent>");
  EXPECT_EQ(text(a, "memory_mb"), "5.0");
  EXPECT_EQ(text(a, "uptime_seconds"), "<absent>");
  EXPECT_EQ(text(a, "graphs_available"), "<absent>");
  // Present with a default because service a has a proprioception block; service c has none and
  // lacks the key altogether.
  EXPECT_EQ(text(a, "knows_about"), "0.0");
  EXPECT_EQ(text(a, "can_deploy"), "false");
  // An explicit null is dropped, whereas the "now" of service b is kept.
  EXPECT_EQ(text(a, "last_scan"), "<absent>");
  // The total catches a property that is added without a check of its own.
  EXPECT_EQ(a.properties.size(), 21u);
  EXPECT_EQ(text(infos[1], "cpu_percent"), "12.5");
  EXPECT_EQ(text(infos[1], "last_scan"), "\"now\"");
  EXPECT_TRUE(infos[2].capabilities.empty());
  EXPECT_EQ(text(infos[2], "capabilities"), "<absent>");
  EXPECT_EQ(text(infos[2], "knows_about"), "<absent>");
}

}  // namespace
}  // namespace orvane::ui::scenario
