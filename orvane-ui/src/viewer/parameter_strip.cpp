/*
 * Draws a row of drop-downs that override a chart's geometry, coordinate system and axis scales,
 * then recompiles the chart from its data with those choices. The shown flag and the overrides
 * live in the UI memory under ids made from the binding's key, so they last across frames. Each
 * frame edits a copy of the overrides, stores it back and hands it to recompile_with. The result
 * is a plan only once a choice is in force and data is present; on nullopt the viewer paints the
 * binding's own scene.
 */
#include "orvane/ui/viewer/parameter_strip.hpp"

#include <array>
#include <string>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/viewer/interaction.hpp"

namespace orvane::ui::viewer {

namespace w = desktop::widgets;
using compiler::CoordinateSystem;
using compiler::GeometryType;
using compiler::ScaleType;

namespace {
// Values and names are paired by position. The shared N in the templates turns a length mismatch
// into a compile error, but a wrong order would go unnoticed.
constexpr std::array kGeometries{GeometryType::Point, GeometryType::Line, GeometryType::Bar,
                                 GeometryType::Area,  GeometryType::Tile, GeometryType::Arc};
constexpr std::array<std::string_view, 6> kGeometryNames{"Point", "Line", "Bar", "Area", "Tile", "Arc"};
constexpr std::array kCoordinates{CoordinateSystem::Cartesian, CoordinateSystem::Polar};
constexpr std::array<std::string_view, 2> kCoordinateNames{"Cartesian", "Polar"};
constexpr std::array kScales{ScaleType::Linear, ScaleType::Log, ScaleType::Sqrt, ScaleType::Categorical};
constexpr std::array<std::string_view, 4> kScaleNames{"Linear", "Log", "Sqrt", "Categorical"};

template <class T, std::size_t N>
std::optional<std::size_t> index_of(const std::array<T, N>& values, T v) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i] == v) return i;
  return std::nullopt;
}
template <class T, std::size_t N>
std::string_view name_in(const std::array<T, N>& values, const std::array<std::string_view, N>& names, T v) {
  auto i = index_of(values, v);
  return i ? names[*i] : std::string_view("?");
}

// The first scale of that variable decides; a grammar without one reads as Linear.
ScaleType first_scale(const compiler::GrammarExpr& g, std::string_view variable) {
  for (const auto& s : g.scales)
    if (s.variable == variable) return s.scale_type;
  return ScaleType::Linear;
}

// One control: its label and its drop-down. The closed face shows "?" for a value not offered;
// any click on an entry counts, also on the current one.
template <class T, std::size_t N>
bool control(desktop::Ui& ui, std::string_view label, std::string_view id, float width,
             const std::array<T, N>& values, const std::array<std::string_view, N>& names, T& field) {
  w::text(ui, label, 10.0f, desktop::Color32::rgb(160, 160, 160));
  std::vector<std::string> items(names.begin(), names.end());
  const auto current = index_of(values, field);
  if (!current) items.emplace_back("?");
  // A value not offered selects the extra entry: with four scales, "?" sits at index 4, which is
  // N, and the range check below refuses it.
  std::size_t index = current.value_or(N);
  ImGui::SetNextItemWidth(width);
  // The "?" entry only names a value the menu does not offer: choosing it changes nothing.
  if (!w::combo(ui, id, items, index) || index >= N) return false;
  field = values[index];
  return true;
}
}  // namespace

// Starts inactive with the grammar's own values, so opening the strip changes nothing until a
// choice is made.
ParamOverrides default_overrides(const compiler::GrammarExpr& grammar) {
  return {false, grammar.coordinate, first_scale(grammar, "x"), first_scale(grammar, "y"), grammar.geometry};
}

std::string_view choice_name(GeometryType v) { return name_in(kGeometries, kGeometryNames, v); }
std::string_view choice_name(CoordinateSystem v) { return name_in(kCoordinates, kCoordinateNames, v); }
std::string_view choice_name(ScaleType v) { return name_in(kScales, kScaleNames, v); }

std::optional<compiler::RenderPlan> recompile_with(const ParamOverrides& o, const StripBinding& binding) {
  if (!o.active || !binding.data) return std::nullopt;
  auto [grammar, rows] = compiler::DataBindingCompiler::compile(*binding.data, binding.grammar.domain);
  grammar.coordinate = o.coordinate;
  grammar.geometry = o.geometry;
  // Only scales already in the grammar are retyped; those of other variables keep their type.
  for (auto& s : grammar.scales) {
    if (s.variable == "x") s.scale_type = o.x_scale;
    else if (s.variable == "y") s.scale_type = o.y_scale;
  }
  compiler::RenderPlan plan;
  plan.scene = compiler::GrammarCompiler::compile(grammar, rows, compiler::DataBindingCompiler::chart_names(*binding.data));
  // Moved last, because the compile above still reads the grammar.
  plan.grammar = std::move(grammar);
  return plan;
}

// A key without a stored flag counts as hidden. draw_viewer asks this to decide whether the
// binding's data is worth copying.
bool strip_shown(desktop::Ui& ui, std::string_view key) {
  const bool* shown = ui.memory().find<bool>(memory_id(MemoryPurpose::StripVisible, key));
  return shown && *shown;
}

std::optional<compiler::RenderPlan> render_parameter_strip(desktop::Ui& ui, const StripBinding& binding,
                                                          std::string_view key) {
  bool& shown = ui.memory().get<bool>(memory_id(MemoryPurpose::StripVisible, key), false);
  // On the frame that opens the strip, draw_viewer has already found it hidden and copied no data,
  // so a plan can come from the next frame at the earliest.
  if (w::button(ui, shown ? "Hide controls" : "Controls", true)) shown = !shown;
  if (!shown) return std::nullopt;

  ParamOverrides& stored =
      ui.memory().get<ParamOverrides>(memory_id(MemoryPurpose::StripParams, key), default_overrides(binding.grammar));
  ParamOverrides o = stored;
  bool changed = false;
  ui.frame(
      [&](desktop::Ui& ui) {
        // The scope by key keeps fixed ids such as "##geometry" of different bindings apart.
        w::id_scope(ui, key, [&](desktop::Ui& ui) {
          w::row(ui, [&](desktop::Ui& ui) {
            // The |= calls each control even after an earlier one has changed; a short-circuiting
            // || would leave the later ones undrawn that frame.
            changed |= control(ui, "Geometry:", "##geometry", 70, kGeometries, kGeometryNames, o.geometry);
            w::separator(ui);
            changed |= control(ui, "Coord:", "##coord", 80, kCoordinates, kCoordinateNames, o.coordinate);
            w::separator(ui);
            changed |= control(ui, "X scale:", "##xscale", 80, kScales, kScaleNames, o.x_scale);
            w::separator(ui);
            changed |= control(ui, "Y scale:", "##yscale", 80, kScales, kScaleNames, o.y_scale);
            if (w::button(ui, "Reset", true)) {
              o = default_overrides(binding.grammar);
              changed = true;
            }
          });
        });
      },
      {25, 25, 25, 255}, {0, 0, 0, 0});
  // Any choice, also of the current value and also Reset, puts the overrides in force.
  if (changed) o.active = true;
  stored = o;
  return recompile_with(o, binding);
}

}  // namespace orvane::ui::viewer
