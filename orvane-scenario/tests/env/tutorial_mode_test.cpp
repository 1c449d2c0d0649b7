// The tutorial mode reads its switches from the environment; each case runs in a child process
// with only the variables it names.

#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/scenario/tutorial_mode.hpp"

namespace orvane::ui::scenario {
namespace {

using testing::EnvVars;
using testing::in_child;

// Checks how TutorialMode and should_fallback react to environment variables, and what the
// tutorial puts into a graph. The environment cases hand a function to in_child and compare the
// string that comes back, so a case with several results packs them into one text, such as
// "simple|on" for name and switch. The graph cases load the disabled mode's scenario into a shared
// guarded engine and read the nodes back.
std::string mode_text() {
  const auto m = TutorialMode::from_env();
  return m.scenario + "|" + (m.enabled ? "on" : "off");
}

TEST(TutorialModeEnv, SwitchesAndName) {
  // Just the exact lower-case "true" turns the mode on; "True" and "1" leave it off.
  // SANDBOX_SCENARIO sets the name even when the mode is off.
  const struct {
    EnvVars env;
    std::string expected;
  } cases[] = {
      {{{"SHOWCASE_MODE", "true"}}, "simple|on"},
      {{{"SHOWCASE_MODE", "True"}}, "simple|off"},
      {{{"SHOWCASE_MODE", "1"}}, "simple|off"},
      {{{"SHOWCASE_MODE", "false"}, {"SANDBOX_SCENARIO", "zoo"}}, "zoo|off"},
      {{{"SANDBOX_SCENARIO", ""}}, "|off"},
      {{}, "simple|off"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_child(c.env, mode_text), c.expected);
  // The name here differs from the "simple" that from_env falls back to.
  EXPECT_EQ(TutorialMode::disabled().scenario, "scenario");
  EXPECT_FALSE(TutorialMode::disabled().enabled);

  const auto banner = [] { return testing::capture_log([] { (void)TutorialMode::from_env(); }, "info"); };
  const auto on = in_child({{"SHOWCASE_MODE", "true"}, {"SANDBOX_SCENARIO", ""}}, banner);
  EXPECT_NE(on.find("🎭 TUTORIAL MODE ENABLED"), std::string::npos) << on;
  EXPECT_NE(on.find("\"📚 Scenario: \""), std::string::npos) << on;
  EXPECT_NE(on.find("not production veltans"), std::string::npos) << on;
  EXPECT_EQ(in_child({{"SHOWCASE_MODE", "True"}}, banner), "");
}

TEST(TutorialModeEnv, ShouldFallback) {
  // Fallback needs zero providers and can be vetoed by the exact value "true"; "TRUE" is no veto.
  // With 3 providers the answer is no without a warning.
  const struct {
    std::uint64_t providers;
    EnvVars env;
    std::string expected;
  } cases[] = {
      {3, {}, "no|"},
      {3, {{"ORVANE_NO_FALLBACK", "false"}}, "no|"},
      {0, {}, "yes|"},
      {0, {{"ORVANE_NO_FALLBACK", "false"}}, "yes|"},
      {0, {{"ORVANE_NO_FALLBACK", "TRUE"}}, "yes|"},
      {0, {{"ORVANE_NO_FALLBACK", "true"}}, "no|warn"},
  };
  for (const auto& c : cases) {
    const auto got = in_child(c.env, [n = c.providers] {
      // The function runs twice, once for its log and once for its answer, since capture_log hands
      // back the log text.
      const auto log = testing::capture_log([&] { (void)should_fallback(n); }, "debug");
      const bool answer = should_fallback(n);
      const bool warned = log.find("Fallback disabled by ORVANE_NO_FALLBACK=true") != std::string::npos;
      // Unexpected log text is added to the result, so a match on "yes|" also proves that nothing
      // was logged down to debug level.
      return std::string(answer ? "yes|" : "no|") + (warned ? "warn" : (log.empty() ? "" : log));
    });
    EXPECT_EQ(got, c.expected) << c.providers;
  }
}

std::string first_endpoint() {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  TutorialMode::disabled().load_into_graph(graph, core::LayoutAlgorithm::Circular);
  // The read guard stays alive until the endpoint has been copied out of the node.
  auto g = graph->read();
  return (*g).get_node("orvane-tutorial")->info.endpoint;
}

TEST(TutorialModeEnv, EndpointUsesTheRealUserRuntimeDir) {
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", "/run/user/1000"}}, first_endpoint),
            "unix:///run/user/1000/quenmar/orvane.sock");
  EXPECT_EQ(in_child({}, first_endpoint), "unix:///run/user/" + std::to_string(::getuid()) + "/quenmar/orvane.sock");
}

TEST(TutorialModeEnv, ReplacesTheWholeGraphEvenWhenPoisoned) {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  {
    auto g = graph->write();
    for (int i = 0; i < 50; ++i) {
      (*g).add_node(core::VeltanInfo("old-" + std::to_string(i), "n", "t", "", {}, core::VeltanHealthStatus::Unknown, 0));
    }
  }
  // Throwing while the write guard is held poisons the graph; the load below must still succeed.
  try {
    auto g = graph->write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(graph->is_poisoned());
  TutorialMode::disabled().load_into_graph(graph, core::LayoutAlgorithm::Hierarchical);
  auto guard = graph->read().into_inner();
  const auto& g = *guard;
  // Three nodes instead of 53 shows that the old ones were replaced, not added to.
  ASSERT_EQ(g.nodes().size(), 3u);
  EXPECT_EQ(g.nodes()[0].info.id.str(), "orvane-tutorial");
  EXPECT_EQ(g.nodes()[1].info.id.str(), "security-example");
  EXPECT_EQ(g.nodes()[2].info.id.str(), "discovery-example");
  ASSERT_EQ(g.edges().size(), 2u);
  EXPECT_EQ(g.edges()[0].label, "discovers");
  EXPECT_EQ(g.edges()[1].edge_type, "ipc.trust");
  EXPECT_EQ(g.layout_algorithm, core::LayoutAlgorithm::Hierarchical);
  EXPECT_EQ(g.get_node("old-0"), nullptr);
  EXPECT_GT(g.nodes()[0].info.last_seen, 0u);
  EXPECT_EQ(g.nodes()[1].info.capabilities.size(), 4u);
}

}  // namespace
}  // namespace orvane::ui::scenario
