#pragma once
// The flattened primitives of a scene, copied as stored in their nodes (node transforms not
// applied): what the design checks judge.

#include <vector>

#include "orvane/scene/scene_graph.hpp"

namespace orvane::compiler {

inline std::vector<scene::Primitive> flattened_copies(const scene::SceneGraph& graph) {
  std::vector<scene::Primitive> out;
  const auto flat = graph.flatten();
  out.reserve(flat.size());
  for (const auto& entry : flat) out.push_back(*entry.primitive);
  return out;
}

}  // namespace orvane::compiler
