// The tutorial mode and its fixed demonstration graph.

#include <chrono>
#include <string_view>
#include <utility>

#include "orvane/core/base/env.hpp"
#include "orvane/core/base/system_info.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/scenario/tutorial_mode.hpp"

namespace orvane::ui::scenario {
namespace {

// Supplies a small fixed graph for when there is nothing real to show, and decides when that is
// allowed. from_env reads the settings, and should_fallback answers whether an empty discovery may
// use the example. load_into_graph and create_fallback_scenario differ only in their log lines:
// both go through replace_with_example, which swaps the graph's content under its write lock.
// Neither checks the settings itself, so that decision stays with the caller.
constexpr std::string_view kTarget = "orvane_ui::tutorial_mode";

std::uint64_t tutorial_now_seconds() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0 instead of wrapping to a huge unsigned value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The guard lives until the function returns, so clearing, filling and layout appear to readers as
// one change. Layout comes last because it needs the nodes and edges in place.
void replace_with_example(const SharedGraph& graph, core::LayoutAlgorithm layout) {
  auto locked = graph->write();
  auto guard = std::move(locked).into_inner();  // a poisoned graph is replaced all the same
  *guard = core::GraphEngine();
  TutorialMode::populate_minimal_example(*guard);
  guard->layout_algorithm = layout;
  guard->layout(100);
}

}  // namespace

TutorialMode TutorialMode::from_env() {
  TutorialMode mode;
  // An unset variable compares unequal to "true", and so do "1" and "TRUE".
  mode.enabled = core::env::var("SHOWCASE_MODE") == std::optional<std::string>("true");
  // Read even when the mode is off, so the name can be set without enabling anything.
  if (auto name = core::env::var("SANDBOX_SCENARIO")) mode.scenario = std::move(*name);
  if (mode.enabled) {
    core::log::info(kTarget, "🎭 TUTORIAL MODE ENABLED");
    core::log::info(kTarget, "📚 Scenario: {}", mode.scenario);
    core::log::info(kTarget, "💡 This is demonstration data, not production veltans");
  }
  return mode;
}

TutorialMode TutorialMode::disabled() { return TutorialMode{"scenario", false}; }

// Does not look at `enabled`; calling it replaces the graph either way.
void TutorialMode::load_into_graph(SharedGraph graph, core::LayoutAlgorithm layout) const {
  core::log::warn(kTarget, "📚 Tutorial mode: offline-demo feature disabled — using minimal example");
  core::log::info(kTarget, "💡 Start with --scenario FILE for a scenario of your own");
  replace_with_example(graph, layout);
  core::log::info(kTarget, "✅ Tutorial data loaded (minimal example)");
}

void TutorialMode::create_fallback_scenario(SharedGraph graph, core::LayoutAlgorithm layout) {
  core::log::warn(kTarget, "🎭 GRACEFUL FALLBACK: No veltans discovered");
  core::log::info(kTarget, "💡 Loading minimal tutorial scenario so you can explore Orvane");
  core::log::info(kTarget, "📚 To perceive your real veltans, ensure they're running and discoverable");
  replace_with_example(graph, layout);
  core::log::info(kTarget, "✅ Fallback scenario ready");
}

// Only adds to the engine it is given and clears nothing; replace_with_example passes in an empty
// one.
void TutorialMode::populate_minimal_example(core::GraphEngine& engine) {
  core::log::info(kTarget, "Creating minimal tutorial example...");
  // Taken once so that all three services carry the same time.
  const auto now = tutorial_now_seconds();
  // The real user's runtime directory (getuid), never a fixed user.
  const auto runtime_dir = core::env::utf8_lossy(core::system_info::get_user_runtime_dir().string());
  const auto healthy = core::VeltanHealthStatus::Healthy;
  core::VeltanInfo orvane("orvane-tutorial", "Orvane", "Visualization", "unix://" + runtime_dir + "/quenmar/orvane.sock",
                          {"ui.render", "ui.visualization", "ui.audio", "ipc.unix-socket", "ipc.json-rpc"}, healthy, now);
  orvane.properties.insert_or_assign("tutorial_note",
                                     core::PropertyValue("Tutorial data. Start real veltans to see actual topology."));
  engine.add_node(std::move(orvane));
  engine.add_node(core::VeltanInfo("security-example", "Security Veltan", "Security", "discovered-at-runtime",
                                   {"security.auth", "security.signing", "security.encryption", "security.identity"},
                                   healthy, now));
  engine.add_node(core::VeltanInfo("discovery-example", "Discovery Veltan", "Discovery", "discovered-at-runtime",
                                   {"discovery.veltans", "discovery.services", "orchestration.workflow"}, healthy, now));
  // Sets the four descriptive fields and leaves the rest of the edge at its defaults.
  const auto edge = [](const char* from, const char* to, const char* type, const char* label) {
    core::TopologyEdge e;
    e.from = from;
    e.to = to;
    e.edge_type = type;
    e.label = label;
    return e;
  };
  // The ends must match the ids of the nodes added above. The two edges form a chain from
  // orvane-tutorial through discovery-example to security-example.
  engine.add_edge(edge("orvane-tutorial", "discovery-example", "ipc.discovery", "discovers"));
  engine.add_edge(edge("discovery-example", "security-example", "ipc.trust", "authenticates"));
  core::log::info(kTarget, "Minimal example created: 3 veltans, 2 connections");
}

bool should_fallback(std::uint64_t provider_count) {
  if (provider_count > 0) return false;
  // Consulted only when no provider was found, so the warning appears just when a fallback is
  // really being held back.
  if (core::env::var("ORVANE_NO_FALLBACK") == std::optional<std::string>("true")) {
    core::log::warn(kTarget, "Fallback disabled by ORVANE_NO_FALLBACK=true");
    return false;
  }
  return true;
}

}  // namespace orvane::ui::scenario
