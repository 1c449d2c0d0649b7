#pragma once
// What the host can show: the output modalities usable right now.

#include <string>
#include <vector>

namespace orvane::server {

/// "ui.terminal"; "ui.visualization" when DISPLAY or WAYLAND_DISPLAY is set; "ui.audio";
/// "ui.framebuffer" when /dev/fb0 exists. Asked afresh on every call.
std::vector<std::string> detect_active_modalities();

/// What this service offers: rendering, visualization and IPC capabilities, the detected
/// terminal, audio and frame-buffer modalities, then keyboard and mouse input (12 or 13 names).
std::vector<std::string> detect_capability_strings();

}  // namespace orvane::server
