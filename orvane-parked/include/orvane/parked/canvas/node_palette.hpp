#pragma once
// The node palette: the four kinds of node as large buttons, filtered by a search text, each
// explained on hover and with the parameters it needs; the kind being dragged out of it is marked
// and offered to the host as `selected_type`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/graph/visual_graph.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::canvas {

struct NodeTypeInfo {
  std::string name;
  std::string icon;
  std::string description;
  std::vector<std::string> required_params;
  core::NodeType node_type = core::NodeType::VeltanStart;

  static NodeTypeInfo from_node_type(core::NodeType type);
};

/// Whether the entry shows for the query: an empty one, or the lower-cased query inside the
/// lower-cased name or description (full Unicode lower case).
bool matches_search(const NodeTypeInfo& info, std::string_view query);

class NodePalette {
 public:
  NodePalette();

  void render(desktop::Ui& ui, const desktop::ColorPalette& palette);
  /// Copies of the entries the search lets through, in list order.
  std::vector<NodeTypeInfo> matching() const;

  std::string search_query;
  std::vector<NodeTypeInfo> node_types;
  /// The kind being dragged out, from the drag's start to its end; read by the host.
  std::optional<core::NodeType> selected_type;
};

}  // namespace orvane::ui::canvas
