#pragma once
// Mode presets: one audience name gives the motor commands that shape the window for it.

#include <string_view>
#include <vector>

#include "orvane/interaction/motor_command.hpp"

namespace orvane::ui::app {

class PanelList;

/// The commands of the preset named exactly `mode`, as the panels' entries in `panels` and the
/// graph view's statistics give them; none for any other name.
std::vector<interaction::awareness::MotorCommand> commands_for_mode(std::string_view mode, const PanelList& panels);

}  // namespace orvane::ui::app
