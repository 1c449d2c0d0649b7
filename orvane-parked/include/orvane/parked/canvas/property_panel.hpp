#pragma once
// The property panel edits the parameters of one node of the core node graph: a field per
// parameter its kind requires, with help, marks and the errors of the last Apply. Edits stay in
// the panel until applied; Apply writes them all or marks the node failed, Reset takes the
// node's values again.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/core/graph/visual_graph.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::canvas {

/// The help line under a parameter's field.
std::string_view parameter_help(std::string_view name);

class PropertyPanel {
 public:
  /// Takes the node's parameters into the fields (none when the graph lacks it).
  void set_editing_node(std::optional<std::string> id, core::VisualGraph& graph);
  /// Whether a field names a parameter the node lacks or holds another text.
  bool has_unsaved_changes(core::VisualGraph& graph) const;
  void render(desktop::Ui& ui, core::VisualGraph& graph, const desktop::ColorPalette& palette);

  /// Records the errors of the required parameters and applies or marks the node; true when applied.
  bool apply(core::GraphNode& node);
  void reset(core::VisualGraph& graph);

  std::optional<std::string> editing_node;
  std::unordered_map<std::string, std::string> edited_values;
  std::unordered_map<std::string, std::string> validation_errors;
};

}  // namespace orvane::ui::canvas
