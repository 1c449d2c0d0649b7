#pragma once
// The retained scene graph: nodes keyed by identifier, a root, an optional camera, and the
// flattened lists through which every consumer reads a scene.
//
// Scenes may come from peers, so nothing here trusts the children lists to form a tree: the
// walks are iterative, never enter a node that is already on the current path, stop below
// `kMaxSceneDepth` levels and after `kMaxFlattenedEntries` entries or `kMaxFlattenVisits`
// node visits. The JSON reader refuses scenes that would hit any of these limits
// (`check_structure`).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "orvane/scene/camera.hpp"
#include "orvane/scene/node_id.hpp"
#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_node.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene {

/// Most nodes on one path from the root, the root included.
inline constexpr std::size_t kMaxSceneDepth = 256;
/// Most entries one flattening yields (a primitive counts once per path that reaches it).
inline constexpr std::size_t kMaxFlattenedEntries = 2'000'000;
/// Most node visits of one flattening (a node counts once per path that reaches it).
inline constexpr std::size_t kMaxFlattenVisits = 1'000'000;

using NodeMap = std::unordered_map<NodeId, SceneNode, NodeIdHash, NodeIdEqual>;

// Flattened entries refer into the graph, which must stay unchanged while they are in use.
struct FlatPrimitive {
  Transform2D world;
  const Primitive* primitive;
};
struct FlatPrimitiveWithId {
  Transform2D world;
  const Primitive* primitive;
  const NodeId* node_id;
};
struct FlatPrimitiveWithOpacity {
  Transform2D world;
  const Primitive* primitive;
  const NodeId* node_id;
  float opacity;
};
/// Consecutive entries of one node: its primitives in order (fewer when the entry limit cuts it).
struct FlatRunWithOpacity {
  Transform2D world;
  std::span<const Primitive> primitives;
  const NodeId* node_id;
  float opacity;
};
struct FlatPrimitive3D {
  Transform3D world;
  const Primitive* primitive;
  const NodeId* node_id;
};

struct SceneGraph {
  NodeMap nodes;
  NodeId root_id = NodeId::from("root");
  std::optional<Camera> camera;

  /// A graph holding only an empty node "root".
  SceneGraph();

  /// Stores `node` under its identifier (replacing any node stored there) and appends the
  /// identifier to the parent's children. False, and nothing changes, when the parent is missing.
  bool add_node(SceneNode node, std::string_view parent_id);
  /// Stores `node` under its identifier and appends it to the root's children if there is a root.
  void add_to_root(SceneNode node);
  /// Removes the node and everything below it, and every reference to it from children lists.
  /// The root is never removed.
  std::optional<SceneNode> remove(std::string_view id);

  const SceneNode* get(std::string_view id) const;
  SceneNode* get_mut(std::string_view id);
  std::vector<NodeId> node_ids() const;
  /// Primitives of all stored nodes, visible, reachable or not.
  std::size_t total_primitives() const;

  // Depth-first pre-order from the root with the identity: a node's own primitives, then each
  // child's subtree in list order; invisible nodes and missing children are skipped.
  std::vector<FlatPrimitive> flatten() const;
  std::vector<FlatPrimitiveWithId> flatten_with_ids() const;
  std::vector<FlatPrimitiveWithOpacity> flatten_with_opacity() const;
  std::vector<FlatPrimitive3D> flatten_3d() const;
  /// Calls `fn` with each entry of `flatten`, in its order, with no list made: an output of a
  /// million marks need not hold a second list of them.
  template <class Fn> void for_each_flat(Fn&& fn) const {
    for_each_flat_entry([](void* f, const FlatPrimitive& e) { (*static_cast<std::remove_reference_t<Fn>*>(f))(e); },
                        static_cast<void*>(&fn));
  }
  void for_each_flat_entry(void (*fn)(void*, const FlatPrimitive&), void* context) const;
  /// Calls `fn` once per visited node, in `flatten_with_opacity`'s order, with its run of that
  /// list's entries (the node's primitives, sharing one world transform and opacity) and no list
  /// made: a painter draws each run as the walk reaches it.
  template <class Fn> void for_each_flat_run(Fn&& fn) const {
    for_each_flat_run_entry(
        [](void* f, const FlatRunWithOpacity& r) { (*static_cast<std::remove_reference_t<Fn>*>(f))(r); },
        static_cast<void*>(&fn));
  }
  void for_each_flat_run_entry(void (*fn)(void*, const FlatRunWithOpacity&), void* context) const;
  /// The entries of `flatten` whose primitive has exactly this `data_id`.
  std::vector<FlatPrimitive> find_by_data_id(std::string_view data_id) const;

  // The same walks from any node with a given parent world transform, appending to `out`.
  void flatten_node(std::string_view id, const Transform2D& parent_world, std::vector<FlatPrimitiveWithId>& out) const;
  void flatten_node_opacity(std::string_view id, const Transform2D& parent_world, float parent_opacity,
                            std::vector<FlatPrimitiveWithOpacity>& out) const;
  void flatten_node_3d(std::string_view id, const Transform3D& parent_world, std::vector<FlatPrimitive3D>& out) const;

  /// Why the nodes reachable from the root (visible or not) cannot be flattened whole: a
  /// cycle, more than `kMaxSceneDepth` levels, or more than `kMaxFlattenedEntries` entries or
  /// `kMaxFlattenVisits` visits. Nothing when the graph is within the limits.
  std::optional<std::string> check_structure() const;

  bool operator==(const SceneGraph&) const = default;
};

void read_value(core::serial::Source& s, SceneGraph& v);
void write_value(core::serial::Sink& s, const SceneGraph& v);

}  // namespace orvane::scene
