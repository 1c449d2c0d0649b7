#pragma once
// A self-contained application state: the orchestrator's client, a private topology graph, the
// detected capabilities and the renderers over that graph. The window itself runs on OrvaneApp;
// this record is for callers that want the same parts without a window.

#include <chrono>
#include <memory>

#include "orvane/api/quenmar_client.hpp"
#include "orvane/core/config/config.hpp"
#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/interaction/capability_detector.hpp"
#include "orvane/paint/animation.hpp"
#include "orvane/paint/sonification.hpp"
#include "orvane/paint/topology.hpp"

namespace orvane::ui::shell {

struct AppState {
  /// Built from the default configuration: the orchestrator URL from QUENMAR_URL or the
  /// configuration (empty, after the configuration's warning, when neither has one), a graph of
  /// its own, and a detection pass. Logs INFO "Capability detection complete". Never fails.
  AppState();

  api::QuenmarClient quenmar_client;
  std::shared_ptr<core::Guarded<core::GraphEngine>> graph;
  interaction::capabilities::CapabilityDetector capability_detector;
  paint::Visual2DRenderer visual_renderer;
  paint::AudioSonificationRenderer sonification_renderer;
  paint::AnimationEngine animation_engine;
  paint::AudioFileGenerator audio_exporter{48000, 16, 2, 0.3f};
  std::chrono::steady_clock::time_point last_refresh;
  float refresh_interval = 5.0f;  // seconds
  bool show_capability_panel = false;
  bool show_audio_panel = false;
  bool show_controls = true;
  bool audio_enabled = true;
  bool auto_refresh = true;
  bool show_debug = false;

 private:
  explicit AppState(const core::OrvaneConfig& config);
};

}  // namespace orvane::ui::shell
