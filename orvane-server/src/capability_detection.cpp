#include "orvane/server/capability_detection.hpp"

#include <filesystem>

#include "orvane/core/base/env.hpp"

namespace orvane::server {

std::vector<std::string> detect_active_modalities() {
  std::vector<std::string> out{"ui.terminal"};
  if (core::env::is_set("DISPLAY") || core::env::is_set("WAYLAND_DISPLAY")) out.emplace_back("ui.visualization");
  out.emplace_back("ui.audio");
  std::error_code ec;
  if (std::filesystem::exists("/dev/fb0", ec)) out.emplace_back("ui.framebuffer");
  return out;
}

}  // namespace orvane::server
