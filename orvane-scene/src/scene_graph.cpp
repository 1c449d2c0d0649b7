/*
 * Edits, flattens and checks a scene held as a map from identifier to node, where parents refer to
 * children by identifier only. A child list may therefore name a node that is absent, shared by
 * several parents or part of a cycle, and the code here copes with each. The flattening functions
 * share one bounded walk that carries the world transform, and in some cases opacity, from parent
 * to child and hands out entries pointing into the graph. The structure check works out beforehand
 * whether such a walk would meet a cycle or exceed its limits.
 */
#include "orvane/scene/scene_graph.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

namespace orvane::scene {

// ---- small pieces of the model ----

const std::string* Primitive::data_id() const {
  // The pointer leads into the primitive itself, so it holds only until the primitive is changed,
  // moved or destroyed. Every alternative must have an optional `data_id` for this visitor to
  // compile.
  return std::visit([](const auto& alt) { return alt.data_id ? &*alt.data_id : nullptr; }, value);
}

Camera default_perspective_camera() {
  return Camera{Transform3D::translation(0.0, 0.0, 5.0),
                Projection::Perspective{1.0471975511965976, 1.3333333333333333, 0.1, 1000.0}};
}

SceneNode SceneNode::with_label(std::string_view text) && {
  label = std::string(text);
  // `*this` is an lvalue even in an rvalue-qualified method, so without the move the whole node
  // would be copied.
  return std::move(*this);
}
// Copies the node, then calls the rvalue overload on that temporary, leaving the original
// untouched.
SceneNode SceneNode::with_label(std::string_view text) const& { return SceneNode(*this).with_label(text); }
SceneNode SceneNode::with_primitive(Primitive p) && {
  primitives.push_back(std::move(p));
  return std::move(*this);
}
SceneNode SceneNode::with_primitive(Primitive p) const& { return SceneNode(*this).with_primitive(std::move(p)); }

// ---- editing ----

SceneGraph::SceneGraph() { nodes.emplace(root_id, SceneNode(root_id)); }

// With an unknown parent the graph stays unchanged and the result is false. A node already stored
// under the same identifier is replaced, and links to it from other parents then lead to the new
// one.
bool SceneGraph::add_node(SceneNode node, std::string_view parent_id) {
  if (nodes.find(parent_id) == nodes.end()) return false;
  // Taken before `node` is moved from, since the identifier is needed both as the key and as the
  // parent's link.
  NodeId id = node.id;
  nodes.insert_or_assign(id, std::move(node));
  // Looked up again: the new node may have replaced the parent itself.
  nodes.find(parent_id)->second.children.push_back(std::move(id));
  return true;
}

// If the root has been taken out of `nodes`, the node is still stored but linked from nowhere.
void SceneGraph::add_to_root(SceneNode node) {
  NodeId id = node.id;
  nodes.insert_or_assign(id, std::move(node));
  if (auto it = nodes.find(root_id); it != nodes.end()) it->second.children.push_back(std::move(id));
}

// Removes the node with everything below it and returns the node alone; its child list still names
// the erased descendants. A descendant that an outside parent also lists is erased too, and that
// parent's leftover link is skipped by lookups. The root is refused, and an unknown identifier
// gives an empty result.
std::optional<SceneNode> SceneGraph::remove(std::string_view id) {
  if (id == root_id.view()) return std::nullopt;
  for (auto& [key, node] : nodes) std::erase_if(node.children, [&](const NodeId& c) { return c.view() == id; });

  // The subtree, breadth-first; each identifier is collected once, so shared nodes and cycles
  // below `id` cannot make the walk run on.
  std::vector<NodeId> order;
  // The views stay valid while `order` reallocates, because the text lies in each identifier's
  // heap block and not in the vector's elements.
  std::unordered_set<std::string_view> seen;
  order.push_back(NodeId::from(id));
  seen.insert(order.back().view());
  // `order` grows inside the loop, so it is walked by index with the size read afresh each time;
  // iterators would be invalidated.
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto it = nodes.find(order[i].view());
    if (it == nodes.end()) continue;
    for (const NodeId& child : it->second.children) {
      if (seen.insert(child.view()).second) order.push_back(child);
    }
  }

  std::optional<SceneNode> removed;
  // Erasing waits until the walk is complete, because the walk needs the child lists of the nodes
  // being erased.
  for (const NodeId& victim : order) {
    auto it = nodes.find(victim.view());
    if (it == nodes.end()) continue;
    if (!removed && victim.view() == id) removed = std::move(it->second);
    nodes.erase(it);
  }
  return removed;
}

const SceneNode* SceneGraph::get(std::string_view id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

// Changing the returned node's `id` does not change the key it is stored under.
SceneNode* SceneGraph::get_mut(std::string_view id) {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

// The order is the map's own iteration order; code that needs a stable one must sort, as
// `write_nodes` does.
std::vector<NodeId> SceneGraph::node_ids() const {
  std::vector<NodeId> ids;
  ids.reserve(nodes.size());
  for (const auto& [key, node] : nodes) ids.push_back(key);
  return ids;
}

// Counts each stored node once, hidden and unreachable ones included. A flattened list can be
// shorter for that reason, or longer when a node is shared: 3 primitives under two visible parents
// count 3 here and flatten to 6.
std::size_t SceneGraph::total_primitives() const {
  std::size_t n = 0;
  for (const auto& [key, node] : nodes) n += node.primitives.size();
  return n;
}

// ---- flattening ----

namespace {

// One bounded depth-first walk. `Acc` carries what accumulates along a path (world transform,
// opacity): `enter(parent, node)` gives a node's value, `emit(value, primitives, id)` records a
// visited node's entries (its primitives, cut short at the entry limit). A node already on the
// current path is not entered again.
template <class Acc, class Enter, class Emit>
void walk(const NodeMap& nodes, std::string_view start, const Acc& start_acc, Enter enter, Emit emit) {
  struct Frame {
    const SceneNode* node;
    Acc acc;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  std::unordered_set<const SceneNode*> on_path;
  std::size_t visits = 0;
  std::size_t entries = 0;
  bool exhausted = false;

  auto visit = [&](std::string_view id, const Acc& parent) {
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    const SceneNode* node = &it->second;
    // The stack holds the ancestors of the node being visited, so its size is that node's depth
    // counted from 0. Were the limit 3, sizes 0, 1 and 2 would enter and 3 would be skipped.
    // Skipped nodes do not use up the visit budget.
    if (!node->visible || stack.size() >= kMaxSceneDepth || on_path.contains(node)) return;
    if (++visits > kMaxFlattenVisits) {
      exhausted = true;
      return;
    }
    // `parent` may refer to an accumulator inside `stack`, so it has to be read before the
    // `push_back` below can move the frames.
    Acc acc = enter(parent, *node);
    // `entries` never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // used, a node of 5 primitives emits 2, and the shortfall then ends the walk.
    const std::size_t n = std::min(kMaxFlattenedEntries - entries, node->primitives.size());
    entries += n;
    // Passes the map's own key, not the caller's view, because emitters store its address in their
    // entries.
    if (n > 0) emit(acc, std::span<const Primitive>(node->primitives.data(), n), it->first);
    if (n < node->primitives.size()) {
      exhausted = true;
      return;
    }
    on_path.insert(node);
    stack.push_back(Frame{node, std::move(acc), 0});
  };

  visit(start, start_acc);
  while (!stack.empty() && !exhausted) {
    Frame& top = stack.back();
    if (top.next_child < top.node->children.size()) {
      const NodeId& child = top.node->children[top.next_child++];
      visit(child.view(), top.acc);  // may grow the stack; `top` is not used after this
    } else {
      // Leaving the path lets the same node be visited again through another parent; only repeats
      // along one path are blocked.
      on_path.erase(top.node);
      stack.pop_back();
    }
  }
}

// A walk's emitter from one taking an entry at a time.
template <class Emit> auto each_entry(Emit emit) {
  // Captures `emit` by value, since the returned callable outlives this function's parameter.
  return [emit](const auto& acc, std::span<const Primitive> run, const NodeId& id) {
    for (const Primitive& p : run) emit(acc, p, id);
  };
}

// The result list is sized once: growing a list of a million entries costs more than the walk.
template <class Entry> std::vector<Entry> reserved_for(const SceneGraph& g) {
  std::vector<Entry> out;
  // Only a starting capacity: shared nodes can produce more entries than this, and the vector then
  // grows.
  out.reserve(std::min(g.total_primitives(), kMaxFlattenedEntries));
  return out;
}

struct WithOpacity {
  Transform2D world;
  float opacity;
};

// World transforms and opacities multiplied down from `id`; `emit(run)` for each visited node.
template <class Emit>
void walk_with_opacity(const NodeMap& nodes, std::string_view id, const Transform2D& parent_world,
                       float parent_opacity, Emit emit) {
  walk(
      nodes, id, WithOpacity{parent_world, parent_opacity},
      [](const WithOpacity& parent, const SceneNode& n) {
        // The parent goes on the left, so a node's transform applies within its parent's space.
        // Opacities multiply: 0.5 under 0.5 gives 0.25.
        return WithOpacity{parent.world * n.transform, parent.opacity * n.opacity};
      },
      [&](const WithOpacity& acc, std::span<const Primitive> run, const NodeId& nid) {
        emit(FlatRunWithOpacity{acc.world, run, &nid, acc.opacity});
      });
}

}  // namespace

// Appends to `out` without clearing it. The start node's own transform is applied on top of
// `parent_world`, so callers must not include it there.
void SceneGraph::flatten_node(std::string_view id, const Transform2D& parent_world,
                              std::vector<FlatPrimitiveWithId>& out) const {
  walk(
      nodes, id, parent_world, [](const Transform2D& parent, const SceneNode& n) { return parent * n.transform; },
      each_entry([&](const Transform2D& world, const Primitive& p, const NodeId& nid) {
        // The entry points into the graph, so it is usable only while that node and its primitives
        // stay in place.
        out.push_back({world, &p, &nid});
      }));
}

void SceneGraph::flatten_node_opacity(std::string_view id, const Transform2D& parent_world, float parent_opacity,
                                      std::vector<FlatPrimitiveWithOpacity>& out) const {
  // Expands each run into one entry per primitive, all with the same world transform, opacity and
  // node identifier.
  walk_with_opacity(nodes, id, parent_world, parent_opacity, [&](const FlatRunWithOpacity& r) {
    for (const Primitive& p : r.primitives) out.push_back({r.world, &p, r.node_id, r.opacity});
  });
}

void SceneGraph::flatten_node_3d(std::string_view id, const Transform3D& parent_world,
                                 std::vector<FlatPrimitive3D>& out) const {
  walk(
      nodes, id, parent_world,
      [](const Transform3D& parent, const SceneNode& n) {
        // A 3D transform replaces the node's 2D one and is not combined with it; the 2D one is
        // lifted only when no 3D one is set.
        return parent * (n.transform_3d ? *n.transform_3d : Transform3D::from_2d(n.transform));
      },
      each_entry([&](const Transform3D& world, const Primitive& p, const NodeId& nid) {
        out.push_back({world, &p, &nid});
      }));
}

std::vector<FlatPrimitiveWithId> SceneGraph::flatten_with_ids() const {
  auto out = reserved_for<FlatPrimitiveWithId>(*this);
  flatten_node(root_id.view(), Transform2D::identity(), out);
  return out;
}

void SceneGraph::for_each_flat_entry(void (*fn)(void*, const FlatPrimitive&), void* context) const {
  walk(
      nodes, root_id.view(), Transform2D::identity(),
      [](const Transform2D& parent, const SceneNode& n) { return parent * n.transform; },
      each_entry([&](const Transform2D& world, const Primitive& p, const NodeId&) {
        // The entry is a temporary that ends with the call, so `fn` must copy it to keep it.
        fn(context, FlatPrimitive{world, &p});
      }));
}

// One call per visited node that has primitives; nodes with none are walked through silently.
void SceneGraph::for_each_flat_run_entry(void (*fn)(void*, const FlatRunWithOpacity&), void* context) const {
  walk_with_opacity(nodes, root_id.view(), Transform2D::identity(), 1.0f,
                    [&](const FlatRunWithOpacity& r) { fn(context, r); });
}

std::vector<FlatPrimitive> SceneGraph::flatten() const {
  auto out = reserved_for<FlatPrimitive>(*this);
  for_each_flat([&](const FlatPrimitive& e) { out.push_back(e); });
  return out;
}

std::vector<FlatPrimitiveWithOpacity> SceneGraph::flatten_with_opacity() const {
  auto out = reserved_for<FlatPrimitiveWithOpacity>(*this);
  flatten_node_opacity(root_id.view(), Transform2D::identity(), 1.0f, out);
  return out;
}

std::vector<FlatPrimitive3D> SceneGraph::flatten_3d() const {
  auto out = reserved_for<FlatPrimitive3D>(*this);
  flatten_node_3d(root_id.view(), Transform3D::identity(), out);
  return out;
}

// Filters a full flattening, so hidden nodes are not found, a shared node gives one match per
// path, and matches keep their walk order. A primitive without a `data_id` does not match even an
// empty search text.
std::vector<FlatPrimitive> SceneGraph::find_by_data_id(std::string_view data_id) const {
  std::vector<FlatPrimitive> all = flatten();
  std::erase_if(all, [&](const FlatPrimitive& e) {
    const std::string* id = e.primitive->data_id();
    return id == nullptr || *id != data_id;
  });
  return all;
}

// ---- structure check ----

std::optional<std::string> SceneGraph::check_structure() const {
  // Post-order over the nodes reachable from the root, each node finished once: its height
  // (levels including itself) and how many visits and entries a flattening of it would make,
  // counting shared nodes once per path. Counts saturate just above the limits.
  struct Info {
    bool done = false;
    bool on_path = false;
    std::size_t height = 0;
    std::size_t visits = 0;
    std::size_t entries = 0;
  };
  // Stops at one above the cap, enough to tell that the limit was passed: with cap 10, 8 + 5 gives
  // 11, and 11 + 11 is 11 again. Repeated sharing therefore cannot overflow the counts.
  auto cap_add = [](std::size_t a, std::size_t b, std::size_t cap) { return std::min(a + b, cap + 1); };

  std::unordered_map<const SceneNode*, Info> info;
  struct Frame {
    const SceneNode* node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;

  auto root = nodes.find(root_id.view());
  // Without a root there is nothing to flatten, so the graph passes.
  if (root == nodes.end()) return std::nullopt;
  stack.push_back({&root->second, 0});
  info[&root->second].on_path = true;

  while (!stack.empty()) {
    Frame& top = stack.back();
    const SceneNode* node = top.node;
    if (top.next_child < node->children.size()) {
      const NodeId& child_id = node->children[top.next_child++];
      auto it = nodes.find(child_id.view());
      if (it == nodes.end()) continue;
      const SceneNode* child = &it->second;
      Info& ci = info[child];
      if (ci.on_path) return fmt::format("scene graph has a cycle through node `{}`", child_id.view());
      if (ci.done) {
        // The child was measured on an earlier path but may now hang deeper. With a limit of 5, a
        // stack of 3 and a child of height 3 make 6 levels and fail.
        if (stack.size() + ci.height > kMaxSceneDepth) {
          return fmt::format("scene graph is deeper than {} levels", kMaxSceneDepth);
        }
        continue;
      }
      if (stack.size() + 1 > kMaxSceneDepth) return fmt::format("scene graph is deeper than {} levels", kMaxSceneDepth);
      ci.on_path = true;
      // May reallocate the stack and invalidate `top`, so the loop starts over straight
      // afterwards.
      stack.push_back({child, 0});
      continue;
    }
    // All present children are finished by now, so their totals can be summed. Visibility is not
    // consulted, so hidden parts count towards the limits although a walk would skip them.
    Info& ni = info[node];
    ni.height = 1;
    ni.visits = 1;
    ni.entries = std::min(node->primitives.size(), kMaxFlattenedEntries + 1);
    for (const NodeId& child_id : node->children) {
      auto it = nodes.find(child_id.view());
      if (it == nodes.end()) continue;
      const Info& ci = info[&it->second];
      ni.height = std::max(ni.height, ci.height + 1);
      ni.visits = cap_add(ni.visits, ci.visits, kMaxFlattenVisits);
      ni.entries = cap_add(ni.entries, ci.entries, kMaxFlattenedEntries);
    }
    // Catches graphs that are small but expand greatly: if each node lists the next one twice, the
    // visits from the bottom up are 1, 3, 7, 15, nearly doubling per level.
    if (ni.visits > kMaxFlattenVisits) {
      return fmt::format("scene graph expands to more than {} node visits", kMaxFlattenVisits);
    }
    if (ni.entries > kMaxFlattenedEntries) {
      return fmt::format("scene graph flattens to more than {} primitives", kMaxFlattenedEntries);
    }
    ni.on_path = false;
    ni.done = true;
    stack.pop_back();
  }
  return std::nullopt;
}

}  // namespace orvane::scene
