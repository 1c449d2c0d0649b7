#pragma once
// One node of the retained scene: transforms, own marks, children, visibility and opacity.

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/scene/node_id.hpp"
#include "orvane/scene/primitive.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene {

struct SceneNode {
  NodeId id;
  /// Maps the node's 2D content into its parent's space.
  Transform2D transform;
  /// When present, used instead of `transform` by the 3D flattening.
  std::optional<Transform3D> transform_3d;
  std::vector<Primitive> primitives;
  std::vector<NodeId> children;
  /// False hides the node and everything below it.
  bool visible = true;
  /// Multiplied into the opacity of the node's marks and everything below it.
  float opacity = 1.0f;
  std::optional<std::string> label;
  /// Stored and written, never interpreted.
  std::optional<std::string> data_source;

  SceneNode() = default;
  explicit SceneNode(NodeId node_id) : id(std::move(node_id)) {}
  explicit SceneNode(std::string_view node_id) : id(NodeId::from(node_id)) {}

  // Builders: each takes the node and returns it, so calls chain.
  SceneNode with_label(std::string_view text) &&;
  SceneNode with_label(std::string_view text) const&;
  SceneNode with_primitive(Primitive p) &&;
  SceneNode with_primitive(Primitive p) const&;
  /// Appends every primitive of the list, in order; the list is consumed.
  SceneNode with_primitives(std::vector<Primitive> list) && {
    if (primitives.empty()) {
      primitives = std::move(list);
    } else {
      primitives.insert(primitives.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    return std::move(*this);
  }

  bool operator==(const SceneNode&) const = default;
};

void read_value(core::serial::Source& s, SceneNode& v);
void write_value(core::serial::Sink& s, const SceneNode& v);

}  // namespace orvane::scene
