/*
 * Builds two lists of feature names, mostly fixed, with optional entries decided by two display
 * variables and one device file. The second list filters the first one's result, and nothing is
 * cached, so each call probes again.
 */
#include "orvane/server/capability_detection.hpp"

#include <algorithm>
#include <filesystem>

#include "orvane/core/base/env.hpp"

namespace orvane::server {

std::vector<std::string> detect_active_modalities() {
  std::vector<std::string> out{"ui.terminal"};
  if (core::env::is_set("DISPLAY") || core::env::is_set("WAYLAND_DISPLAY")) out.emplace_back("ui.visualization");
  out.emplace_back("ui.audio");
  // With an error_code, a failed probe yields false instead of throwing, so the entry is simply
  // left out.
  std::error_code ec;
  if (std::filesystem::exists("/dev/fb0", ec)) out.emplace_back("ui.framebuffer");
  return out;
}

std::vector<std::string> detect_capability_strings() {
  std::vector<std::string> out{"ui.render",
                               "ui.visualization",
                               "ui.graph",
                               "visualization.render",
                               "visualization.render.stream",
                               "visualization.interact",
                               "ipc.json-rpc",
                               "ipc.unix-socket"};
  const auto modalities = detect_active_modalities();
  // "ui.visualization" is not looked up here: the fixed list already holds it, and copying it
  // would duplicate it.
  for (const char* m : {"ui.terminal", "ui.audio", "ui.framebuffer"}) {
    if (std::find(modalities.begin(), modalities.end(), m) != modalities.end()) out.emplace_back(m);
  }
  out.emplace_back("ui.input.keyboard");
  out.emplace_back("ui.input.mouse");
  return out;
}

}  // namespace orvane::server
