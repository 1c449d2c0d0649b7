/*
 * Shows the node types that can be placed as a searchable column of draggable entries. The list is
 * filled once at construction from the core's type descriptions, and each frame draws those that
 * match the search text. The dragged type is held in the selection, which is how a drag is visible
 * outside the palette.
 */
#include "orvane/parked/canvas/node_palette.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "framed_button.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::canvas {

namespace w = desktop::widgets;

NodeTypeInfo NodeTypeInfo::from_node_type(core::NodeType type) {
  const core::NodeTypeInfo& core_info = core::node_type_info(type);
  NodeTypeInfo info{std::string(core_info.label), std::string(core_info.icon), std::string(core_info.description), {},
                    type};
  for (auto p : core_info.required_parameters) info.required_params.emplace_back(p);
  return info;
}

// Ignores case and accepts a hit in either the name or the description, so "WAIT" finds an entry
// named "Wait For". An empty query matches everything.
bool matches_search(const NodeTypeInfo& info, std::string_view query) {
  if (query.empty()) return true;
  const std::string q = desktop::lower_text(query);
  return desktop::lower_text(info.name).find(q) != std::string::npos ||
         desktop::lower_text(info.description).find(q) != std::string::npos;
}

NodePalette::NodePalette() {
  for (auto t : {core::NodeType::VeltanStart, core::NodeType::Verification, core::NodeType::WaitFor,
                 core::NodeType::Conditional})
    node_types.push_back(NodeTypeInfo::from_node_type(t));
}

std::vector<NodeTypeInfo> NodePalette::matching() const {
  std::vector<NodeTypeInfo> out;
  for (const auto& info : node_types)
    if (matches_search(info, search_query)) out.push_back(info);
  return out;
}

void NodePalette::render(desktop::Ui& ui, const desktop::ColorPalette& palette) {
  w::heading(ui, "🎨 Node Palette", 16, palette.accent);
  w::space(ui, 8);
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Search:");
    w::text_field(ui, "palette_search", search_query);
  });
  w::space(ui, 8);
  w::separator(ui);
  w::space(ui, 8);

  // Iterates over a filtered copy, so the stored list keeps its full contents and order whatever
  // is typed.
  for (const NodeTypeInfo& info : matching()) {
    FramedButton style;
    style.fill = selected_type == info.node_type ? desktop::Color32{100, 150, 255, 255} : desktop::Color32{74, 144, 226, 255};
    style.min_size = {0, 40};
    style.full_width = true;
    const desktop::Response r =
        framed_button(ui, "palette:" + info.name, fmt::format("{} {}", info.icon, info.name), style);
    w::hover_text(ui, info.description);
    // The type is set when a drag starts and cleared when it stops, so a plain click selects
    // nothing. The highlight above was chosen before this, so it shows from the next frame.
    if (r.drag_started) selected_type = info.node_type;
    if (r.drag_stopped) selected_type.reset();
    if (!info.required_params.empty()) {
      ImGui::PushID("params");
      ImGui::Indent();
      w::text(ui, fmt::format("Required: {}", fmt::join(info.required_params, ", ")), 10, palette.text_dim);
      ImGui::Unindent();
      ImGui::PopID();
    }
    w::space(ui, 4);
  }
  if (node_types.empty()) w::text(ui, "No nodes available", w::kBodySize, palette.text_dim);
}

}  // namespace orvane::ui::canvas
