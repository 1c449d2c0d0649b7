#pragma once
// The entity-graph data file and its force-directed scene.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/scene/scene_graph.hpp"

namespace orvane::builtin::entity_graph {

struct GraphNode {
  std::string id;
  std::string display;
  std::string kind;
  std::string emoji;
  bool operator==(const GraphNode&) const = default;
};
struct GraphEdge {
  std::string source;
  std::string target;
  std::string relation;
  bool inverse = false;
  bool operator==(const GraphEdge&) const = default;
};
struct EntityGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  bool operator==(const EntityGraph&) const = default;
};

/// The whole file as one strict document; none on any fault, without a message.
std::optional<EntityGraph> load_entity_graph(const std::filesystem::path& path);
/// Throws core::serial::ReadError.
EntityGraph read_entity_graph(std::string_view text);
scene::Color kind_color(std::string_view kind);
scene::SceneGraph build_entity_graph_scene(const EntityGraph& graph);

}  // namespace orvane::builtin::entity_graph
