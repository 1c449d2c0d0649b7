/*
 * Gives the default window size as width then height, 1920 by 1080 unless the environment
 * overrides either one.
 */
#include "orvane/core/config/constants/display.hpp"

#include "orvane/core/config/constants.hpp"

namespace orvane::core::constants::display {

std::pair<std::uint32_t, std::uint32_t> default_window_size() {
  return {env_or<std::uint32_t>("ORVANE_WINDOW_WIDTH", 1920), env_or<std::uint32_t>("ORVANE_WINDOW_HEIGHT", 1080)};
}

}  // namespace orvane::core::constants::display
