/*
 * Builds the shell's state from one configuration: a single guarded graph engine is created and
 * handed to both renderers, so they work on the same graph.
 */
#include "orvane/parked/shell/app_state.hpp"

#include "orvane/core/log/log.hpp"

namespace orvane::ui::shell {

namespace {

// Between the detection pass and the renderers, as the members are built.
const std::shared_ptr<core::Guarded<core::GraphEngine>>& after_detection(
    const std::shared_ptr<core::Guarded<core::GraphEngine>>& graph) {
  core::log::info("orvane_ui::state", "Capability detection complete");
  return graph;
}

}  // namespace

AppState::AppState() : AppState(core::OrvaneConfig{}) {}

// Members are initialised in their declaration order, not in the order of this list, so graph must
// be declared before both renderers that receive it.
AppState::AppState(const core::OrvaneConfig& config)
    : quenmar_client(config.quenmar_url()),
      graph(std::make_shared<core::Guarded<core::GraphEngine>>()),
      capability_detector(interaction::capabilities::CapabilityDetector::with_defaults()),
      visual_renderer(after_detection(graph)),
      sonification_renderer(graph),
      last_refresh(std::chrono::steady_clock::now()),
      refresh_interval(static_cast<float>(config.refresh_interval_secs)),
      audio_enabled(config.audio_enabled) {}

}  // namespace orvane::ui::shell
