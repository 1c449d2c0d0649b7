#include "orvane/ui/app/mode_presets.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "orvane/ui/app/window_panel.hpp"

namespace orvane::ui::app {

namespace motor = interaction::awareness::motor;
using interaction::awareness::MotorCommand;
using Kind = interaction::awareness::PanelId::Kind;

namespace {

static_assert(std::size(kModeNames) == static_cast<std::size_t>(Mode::PatientFacing) + 1);

/// The modes that stop the awakening and fit the view after shaping the panels.
constexpr std::array<bool, std::size(kModeNames)> kQuiet = {false, false, false, true, true, true};

/// The graph view's statistics are the topology view's, not a panel of the list; their command
/// comes last.
constexpr PresetEntry kGraphStats{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical}, 255};

}  // namespace

std::vector<MotorCommand> commands_for_mode(std::string_view mode, const PanelList& panels) {
  const auto named = std::find(std::begin(kModeNames), std::end(kModeNames), mode);
  if (named == std::end(kModeNames)) return {};
  const auto index = static_cast<std::size_t>(named - std::begin(kModeNames));
  const Mode m = static_cast<Mode>(index);

  struct Row {
    std::uint8_t rank;
    PanelId id;
    bool shown;
  };
  std::vector<Row> rows;
  for (const auto& p : panels)
    if (auto entry = p->preset()) rows.push_back({entry->rank, p->id(), entry->shown.has(m)});
  rows.push_back({kGraphStats.rank, Kind::GraphStats, kGraphStats.shown.has(m)});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.rank < b.rank; });

  std::vector<MotorCommand> out;
  out.reserve(rows.size() + 2);
  for (Row& r : rows) out.emplace_back(motor::SetPanelVisibility{std::move(r.id), r.shown});
  if (kQuiet[index]) {
    out.emplace_back(motor::SetAwakening{false});
    out.emplace_back(motor::FitToView{});
  }
  return out;
}

}  // namespace orvane::ui::app
