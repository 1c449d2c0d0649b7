#pragma once
// Where the window's output and the user's input really run, decided from the environment and
// the virtual-display test, with the reasons kept as evidence texts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui::selfaware {

enum class DisplayTopology : std::uint8_t { DirectLocal, Forwarded, Nested, Virtual, Unknown };

/// "Direct local display", "Forwarded display", ...
std::string_view descriptive_name(DisplayTopology t) noexcept;
/// The variant name ("DirectLocal").
std::string_view debug_name(DisplayTopology t) noexcept;

struct TopologyProbe {
  DisplayTopology topology = DisplayTopology::Unknown;
  std::vector<std::string> evidence;  // oldest first
};

/// SSH variables, DISPLAY's form, the virtual-display test (files under `root`), Wayland with X11.
TopologyProbe detect_display_topology(const std::filesystem::path& root = "/");

}  // namespace orvane::ui::selfaware
