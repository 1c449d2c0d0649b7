/*
 * Edits the parameters of one graph node through a staged copy. Choosing a node loads its
 * parameters into the copy, the text fields change only that copy, and Apply validates it before
 * writing it to the node, while Reset loads it afresh. The node is remembered by id and looked up
 * in the graph at each use, so the panel holds no pointer to it between frames.
 */
#include "orvane/parked/canvas/property_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "framed_button.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::canvas {

namespace w = desktop::widgets;
using desktop::Color32;

namespace {
constexpr Color32 kPanelRed{208, 2, 27, 255}, kPanelGreen{40, 180, 40, 255};

// Blank input gives an empty view. For "  30 " the first kept index is 2 and the last is 3, so the
// length is 3 - 2 + 1 = 2 and the result is "30". The view points into the argument and must not
// outlive it.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Emplace doesn't overwrite an existing key, so callers clear the map first; otherwise old edits
// would win over the node's values.
void copy_parameters(const core::GraphNode& node, std::unordered_map<std::string, std::string>& into) {
  for (const auto& [k, v] : node.parameters) into.emplace(k, v);
}
}  // namespace

std::string_view parameter_help(std::string_view name) {
  if (name == "veltan_name") return "Name of the veltan to start (discovered at runtime)";
  if (name == "condition") return "Condition to wait for or evaluate";
  if (name == "family_id") return "Family ID for the veltan (e.g., kez0)";
  if (name == "timeout") return "Timeout in seconds (e.g., 30)";
  return "Enter value for this parameter";
}

// Switching nodes discards staged edits that were not applied. An id the graph doesn't know is
// still stored with no values, and the next render reports it and drops it.
void PropertyPanel::set_editing_node(std::optional<std::string> id, core::VisualGraph& graph) {
  edited_values.clear();
  validation_errors.clear();
  if (id)
    if (const core::GraphNode* n = graph.get_node_mut(*id)) copy_parameters(*n, edited_values);
  editing_node = std::move(id);
}

// Compares in one direction: a staged value that the node lacks or holds differently is a change,
// while a parameter found only on the node is not looked at. No node, or one no longer in the
// graph, counts as unchanged.
bool PropertyPanel::has_unsaved_changes(core::VisualGraph& graph) const {
  if (!editing_node) return false;
  const core::GraphNode* n = graph.get_node_mut(*editing_node);
  if (!n) return false;
  for (const auto& [k, v] : edited_values) {
    const auto have = n->get_parameter(k);
    if (!have || *have != v) return true;
  }
  return false;
}

// All or nothing: every required parameter is checked before any value is written, so a rejected
// Apply leaves the node's parameters as they were and only marks it with an error. Trimming serves
// the emptiness test alone; " 30 " passes and is stored with its spaces.
bool PropertyPanel::apply(core::GraphNode& node) {
  validation_errors.clear();
  for (auto name : core::node_type_info(node.node_type).required_parameters) {
    const auto it = edited_values.find(std::string(name));
    if (it == edited_values.end())
      validation_errors.emplace(name, "Required field is missing");
    else if (trim(it->second).empty())
      validation_errors.emplace(name, "Required field cannot be empty");
  }
  if (!validation_errors.empty()) {
    node.has_error = true;
    node.error = "Missing required parameters";
    return false;
  }
  // Writes all staged values, including optional ones copied from the node that have no field in
  // the panel.
  for (const auto& [k, v] : edited_values) node.set_parameter(k, v);
  node.has_error = false;
  node.error.reset();
  return true;
}

void PropertyPanel::reset(core::VisualGraph& graph) {
  edited_values.clear();
  validation_errors.clear();
  if (editing_node)
    if (const core::GraphNode* n = graph.get_node_mut(*editing_node)) copy_parameters(*n, edited_values);
}

void PropertyPanel::render(desktop::Ui& ui, core::VisualGraph& graph, const desktop::ColorPalette& palette) {
  w::heading(ui, "⚙️ Properties", 16, palette.accent);
  w::space(ui, 8);
  if (!editing_node) {
    w::text(ui, "No node selected", w::kBodySize, palette.text_dim);
    w::space(ui, 8);
    w::text(ui, "Select a node to edit its properties");
    return;
  }
  // Looked up anew each frame, so a node deleted in the meantime ends the editing here instead of
  // leaving a dangling pointer.
  core::GraphNode* node = graph.get_node_mut(*editing_node);
  if (!node) {
    w::text(ui, "Node not found");
    editing_node.reset();
    return;
  }
  const core::NodeTypeInfo& info = core::node_type_info(node->node_type);
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Type:", w::kBodySize, std::nullopt, true);
    w::text(ui, fmt::format("{} {}", info.icon, info.label));
  });
  w::space(ui, 8);
  w::separator(ui);
  w::space(ui, 8);
  w::text(ui, info.description, 12, palette.text_dim);
  w::space(ui, 12);
  w::text(ui, "Required Parameters:", w::kBodySize, std::nullopt, true);
  w::space(ui, 8);

  for (auto name_view : info.required_parameters) {
    const std::string name(name_view);
    std::string& value = edited_values[name];  // drawing the field creates its entry
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, fmt::format("{}:", name), 13);
      // A field that reports an edit loses its old error at once; only the next Apply checks it
      // again.
      if (w::text_field(ui, "param:" + name, value)) validation_errors.erase(name);
      if (validation_errors.contains(name))
        w::text(ui, "❌", w::kBodySize, kPanelRed);
      else if (!value.empty())
        w::text(ui, "✅", w::kBodySize, kPanelGreen);
    });
    ImGui::PushID("help");
    ImGui::Indent();
    w::text(ui, parameter_help(name), 10, palette.text_dim);
    ImGui::Unindent();
    ImGui::PopID();
    w::space(ui, 4);
  }

  if (!validation_errors.empty()) {
    w::space(ui, 12);
    w::separator(ui);
    w::space(ui, 8);
    w::text(ui, "⚠️ Validation Errors", w::kBodySize, kPanelRed, true);
    for (const auto& [name, message] : validation_errors) w::text(ui, fmt::format("• {}: {}", name, message), 12, kPanelRed);
  }

  w::space(ui, 12);
  // The clicks are noted inside the row and acted on after it. The error list has already been
  // drawn by then, so errors found by this Apply are listed from the next frame.
  bool apply_clicked = false, reset_clicked = false;
  w::row(ui, [&](desktop::Ui& ui) {
    FramedButton apply_style;
    apply_style.fill = kPanelGreen;
    apply_clicked = framed_button(ui, "property:apply", "✅ Apply", apply_style).clicked_primary();
    FramedButton reset_style;
    reset_style.fill = palette.surface;
    reset_style.text_color = palette.text;
    reset_clicked = framed_button(ui, "property:reset", "↻ Reset", reset_style).clicked_primary();
  });
  if (apply_clicked) apply(*node);
  if (reset_clicked) reset(graph);

  w::space(ui, 8);
  // Asks the node, not the staged copy, so typed values count here only once Apply has written
  // them.
  if (!node->has_all_required_parameters()) {
    std::vector<std::string_view> missing = node->missing_parameters();
    w::text(ui, fmt::format("❌ Missing: {}", fmt::join(missing, ", ")), w::kBodySize, kPanelRed);
  } else {
    w::text(ui, "✅ All required parameters set", w::kBodySize, kPanelGreen);
  }
}

}  // namespace orvane::ui::canvas
