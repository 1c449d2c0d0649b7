#pragma once
// Mode presets: one audience name gives the motor commands that shape the window for it.

#include <string_view>
#include <vector>

#include "orvane/interaction/motor_command.hpp"

namespace orvane::ui::app {

/// The commands of the preset named exactly `mode`; none for any other name.
std::vector<interaction::awareness::MotorCommand> commands_for_mode(std::string_view mode);

}  // namespace orvane::ui::app
