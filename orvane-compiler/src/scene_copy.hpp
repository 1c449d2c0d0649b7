#pragma once
// The flattened primitives of a scene, copied as stored in their nodes (node transforms not
// applied): what the design checks judge.

#include <vector>

#include "orvane/scene/scene_graph.hpp"

namespace orvane::compiler {

/// Leaves out the primitives of the node `skip` when one is named.
inline std::vector<scene::Primitive> flattened_copies(const scene::SceneGraph& graph, std::string_view skip = {}) {
  std::vector<scene::Primitive> out;
  const auto flat = graph.flatten_with_ids();
  out.reserve(flat.size());
  for (const auto& entry : flat) {
    if (!skip.empty() && entry.node_id->view() == skip) continue;
    out.push_back(*entry.primitive);
  }
  return out;
}

}  // namespace orvane::compiler
