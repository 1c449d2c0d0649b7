#pragma once
// The assumed window size when none can be measured.

#include <cstdint>
#include <utility>

namespace orvane::core::constants::display {

/// ORVANE_WINDOW_WIDTH and ORVANE_WINDOW_HEIGHT, each defaulting on its own (1920, 1080).
std::pair<std::uint32_t, std::uint32_t> default_window_size();

}  // namespace orvane::core::constants::display
