#pragma once
// What the host can show: the output modalities usable right now.

#include <string>
#include <vector>

namespace orvane::server {

/// "ui.terminal"; "ui.visualization" when DISPLAY or WAYLAND_DISPLAY is set; "ui.audio";
/// "ui.framebuffer" when /dev/fb0 exists. Asked afresh on every call.
std::vector<std::string> detect_active_modalities();

}  // namespace orvane::server
