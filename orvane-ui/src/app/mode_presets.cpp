#include "orvane/ui/app/mode_presets.hpp"

#include <array>

namespace orvane::ui::app {

namespace motor = interaction::awareness::motor;
using interaction::awareness::MotorCommand;
using Kind = interaction::awareness::PanelId::Kind;

namespace {

struct Preset {
  std::string_view name;
  std::array<bool, 7> visible;  // in the order of kPanels
  bool quiet;                   // stop the awakening and fit the view afterwards
};

constexpr std::array<Kind, 7> kPanels = {Kind::TopMenu,        Kind::LeftSidebar,    Kind::SystemDashboard,
                                         Kind::AudioPanel,     Kind::TrustDashboard, Kind::Proprioception,
                                         Kind::GraphStats};

constexpr std::array<Preset, 6> kPresets = {{
    {"full", {true, true, true, true, true, true, true}, false},
    {"developer", {true, true, true, true, true, true, true}, false},
    {"research", {true, false, true, false, true, true, true}, false},
    {"clinical", {true, false, true, false, true, false, true}, true},
    {"presentation", {false, false, false, false, false, false, false}, true},
    {"patient-facing", {true, false, false, false, false, false, false}, true},
}};

}  // namespace

std::vector<MotorCommand> commands_for_mode(std::string_view mode) {
  std::vector<MotorCommand> out;
  for (const Preset& p : kPresets) {
    if (p.name != mode) continue;
    for (std::size_t i = 0; i < kPanels.size(); ++i) out.emplace_back(motor::SetPanelVisibility{kPanels[i], p.visible[i]});
    if (p.quiet) {
      out.emplace_back(motor::SetAwakening{false});
      out.emplace_back(motor::FitToView{});
    }
    break;
  }
  return out;
}

}  // namespace orvane::ui::app
