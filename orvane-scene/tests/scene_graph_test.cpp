/*
 * Exercises SceneGraph as a map of nodes linked by identifier: adding and removing, the flattening
 * walks with their world transforms and opacity, and lookup by data id. Most tests start from one
 * four-node sample and recognize primitives by data id, so an expected list of ids spells out the
 * visiting order. Child lists may name missing, repeated or ancestor nodes, and the later tests
 * fix what the walks, remove and check_structure do then.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::scene {
namespace {

// Only the data id differs between markers, so it serves as the tag by which a test recognizes a
// primitive in flattened output.
Primitive marker(std::string data_id) {
  Primitive::Point p;
  p.x = 1;
  p.y = 1;
  p.radius = 2;
  p.data_id = std::move(data_id);
  return p;
}

// "-" marks a primitive without a data id, which keeps it distinct from one whose id is present
// but empty.
std::vector<std::string> data_ids(const std::vector<FlatPrimitive>& flat) {
  std::vector<std::string> out;
  for (const auto& e : flat) out.push_back(e.primitive->data_id() ? *e.primitive->data_id() : "-");
  return out;
}

// root(P0) -> A(P1) -> C(P2); root -> B(P3)
SceneGraph sample() {
  SceneGraph g;
  g.get_mut("root")->primitives.push_back(marker("P0"));
  g.add_to_root(SceneNode("A").with_primitive(marker("P1")));
  g.add_to_root(SceneNode("B").with_primitive(marker("P3")));
  // The parent must already be in the graph, so A is added before C; with an unknown parent
  // add_node returns false and stores nothing.
  g.add_node(SceneNode("C").with_primitive(marker("P2")), "A");
  return g;
}

TEST(Primitive, CarriesDataWhenTheDataIdIsPresent) {
  Primitive::Text text;
  // An empty string still counts as present: carries_data looks at whether the id exists, not at
  // its length.
  text.data_id = "";
  Primitive::Mesh mesh;
  Primitive::Texture tex;
  tex.data_id = "t";
  EXPECT_TRUE(Primitive(text).carries_data());
  EXPECT_FALSE(Primitive(mesh).carries_data());
  EXPECT_TRUE(Primitive(tex).carries_data());
  EXPECT_FALSE(Primitive(Primitive::Polygon{}).carries_data());
}

TEST(Primitive, CopiesAreDeep) {
  Primitive::Line line;
  line.points = {{0, 0}, {1, 1}};
  const Primitive original(line);
  Primitive copy = original;
  // The copy gets its own points, so the original keeps two after the copy grows to three.
  copy.get_if<Primitive::Line>()->points.push_back({2, 2});
  EXPECT_EQ(original.get_if<Primitive::Line>()->points.size(), 2u);
}

TEST(SceneGraph, NewGraphHoldsOnlyAnEmptyRoot) {
  const SceneGraph g;
  ASSERT_EQ(g.node_ids().size(), 1u);
  EXPECT_EQ(g.node_ids()[0], "root");
  EXPECT_EQ(g.total_primitives(), 0u);
  EXPECT_TRUE(g.flatten().empty());
  EXPECT_TRUE(g.flatten_3d().empty());
  EXPECT_FALSE(g.camera.has_value());
}

TEST(SceneGraph, AddingNodes) {
  SceneGraph g;
  EXPECT_FALSE(g.add_node(SceneNode("x"), "missing"));
  EXPECT_EQ(g.nodes.size(), 1u);

  // The same identifier twice: the second node replaces the first and is listed twice.
  g.add_to_root(SceneNode("dup").with_primitive(marker("first")));
  // Both child entries resolve to the same stored node, so its primitive is flattened twice and
  // "first" is gone.
  g.add_to_root(SceneNode("dup").with_primitive(marker("second")).with_label("two"));
  EXPECT_EQ(g.get("root")->children.size(), 2u);
  EXPECT_EQ(g.get("dup")->label, "two");
  EXPECT_EQ(data_ids(g.flatten()), (std::vector<std::string>{"second", "second"}));
}

TEST(SceneGraph, FlattenIsDepthFirstPreOrderOfVisibleNodes) {
  SceneGraph g = sample();
  EXPECT_EQ(data_ids(g.flatten()), (std::vector<std::string>{"P0", "P1", "P2", "P3"}));
  const auto with_ids = g.flatten_with_ids();
  ASSERT_EQ(with_ids.size(), 4u);
  EXPECT_EQ(*with_ids[2].node_id, "C");

  // A child identifier without a node is skipped, even at the front of the list, and its siblings
  // are still visited.
  g.get_mut("root")->children.insert(g.get_mut("root")->children.begin(), NodeId::from("ghost"));
  g.get_mut("A")->visible = false;
  EXPECT_EQ(data_ids(g.flatten()), (std::vector<std::string>{"P0", "P3"}));
  // Hiding A drops its child C from the walk as well, but total_primitives counts every stored
  // node, hidden ones included.
  EXPECT_EQ(g.total_primitives(), 4u);
}

TEST(SceneGraph, WorldTransformsAndOpacityAccumulate) {
  SceneGraph g = sample();
  g.get_mut("root")->transform = Transform2D::translation(10, 0);
  g.get_mut("A")->transform = Transform2D::scaling(2, 2);
  g.get_mut("A")->opacity = 0.5f;
  g.get_mut("C")->opacity = 0.5f;
  g.get_mut("B")->opacity = 0.0f;

  const auto flat = g.flatten_with_opacity();
  ASSERT_EQ(flat.size(), 4u);
  // A's scale acts first and the root's shift second: (1,1) becomes (2,2), then (12,2).
  EXPECT_EQ(flat[1].world.apply(1, 1), (Point2D{12, 2}));
  // 0.5 from A times 0.5 from C, with the root at its default of 1.
  EXPECT_EQ(flat[2].opacity, 0.25f);
  EXPECT_EQ(flat[3].opacity, 0.0f);  // opacity 0 is still emitted
}

// Painters walk instead of listing: the runs visited must give the list's entries exactly,
// opacity multiplied down a nested tree, shared and hidden nodes included.
TEST(SceneGraph, VisitingWithOpacityGivesTheListedEntries) {
  SceneGraph g = sample();
  g.get_mut("root")->opacity = 0.8f;
  g.get_mut("A")->transform = Transform2D{1, 2, 3, 4, 5, 6};
  g.get_mut("A")->opacity = 0.5f;
  g.get_mut("C")->opacity = 0.3f;
  // C now has two parents and is reached by two paths, each with its own world transform and
  // opacity.
  g.get_mut("B")->children.push_back(NodeId::from("C"));
  g.get_mut("B")->transform = Transform2D::translation(0, 50);
  // This node sits under C and is hidden, so neither visit to C may produce a run for it.
  g.add_node(SceneNode("hidden").with_primitive(marker("H")), "C");
  g.get_mut("hidden")->visible = false;

  std::vector<FlatPrimitiveWithOpacity> visited;
  std::size_t runs = 0;
  g.for_each_flat_run([&](const FlatRunWithOpacity& r) {
    ++runs;
    for (const Primitive& p : r.primitives) visited.push_back({r.world, &p, r.node_id, r.opacity});
  });
  // The runs are root, A, C, B and C again.
  EXPECT_EQ(runs, 5u);  // one per visited node holding primitives
  const auto listed = g.flatten_with_opacity();
  ASSERT_EQ(visited.size(), 5u);
  ASSERT_EQ(visited.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(visited[i].world, listed[i].world) << i;
    // Compares addresses, not contents: both walks must point at the very primitive stored in the
    // graph.
    EXPECT_EQ(visited[i].primitive, listed[i].primitive) << i;
    EXPECT_EQ(visited[i].node_id, listed[i].node_id) << i;
    EXPECT_EQ(visited[i].opacity, listed[i].opacity) << i;
  }
  // Exact float equality relies on multiplying from the root downwards, in the order written here.
  EXPECT_EQ(visited[2].opacity, 0.8f * 0.5f * 0.3f);  // C under A
  EXPECT_EQ(visited[4].opacity, 0.8f * 1.0f * 0.3f);  // C again, under B
  EXPECT_EQ(visited[4].world.ty, 50.0);
}

TEST(SceneGraph, Flatten3dUsesTheOwnMatrixOrTheLiftedTransform) {
  SceneGraph g = sample();
  g.get_mut("A")->transform = Transform2D{1, 2, 3, 4, 5, 6};
  g.get_mut("B")->transform = Transform2D::translation(100, 100);
  g.get_mut("B")->transform_3d = Transform3D::translation(0, 0, 7);
  const auto flat = g.flatten_3d();
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(flat[1].world.matrix, Transform3D::from_2d(Transform2D{1, 2, 3, 4, 5, 6}).matrix);
  // The node's own matrix replaces its 2D transform entirely, so the (100, 100) shift leaves no
  // trace.
  EXPECT_EQ(flat[3].world.matrix, Transform3D::translation(0, 0, 7).matrix);
}

TEST(SceneGraph, SharedNodesAreFlattenedOncePerPath) {
  SceneGraph g = sample();
  g.get_mut("B")->transform = Transform2D::translation(0, 50);
  g.get_mut("B")->children.push_back(NodeId::from("C"));
  const auto flat = g.flatten();
  // P2 appears once below A and once below B; the second entry takes B's shift of 50.
  ASSERT_EQ(data_ids(flat), (std::vector<std::string>{"P0", "P1", "P2", "P3", "P2"}));
  EXPECT_EQ(flat[4].world.ty, 50.0);
}

TEST(SceneGraph, FindByDataIdMatchesExactlyAndSkipsHiddenNodes) {
  SceneGraph g = sample();
  // E holds one primitive with an empty id and one with no id. Searching for "" must find the
  // first only, and must pass over the hidden H.
  g.add_to_root(SceneNode("E").with_primitive(marker("")).with_primitive(Primitive(Primitive::Rect{})));
  g.add_to_root(SceneNode("H").with_primitive(marker("")));
  g.get_mut("H")->visible = false;
  EXPECT_EQ(g.find_by_data_id("").size(), 1u);
  EXPECT_EQ(g.find_by_data_id("P2").size(), 1u);
  EXPECT_TRUE(g.find_by_data_id("p2").empty());
}

TEST(SceneGraph, RemovingNodes) {
  SceneGraph g = sample();
  g.add_node(SceneNode("D").with_primitive(marker("P4")), "C");
  EXPECT_FALSE(g.remove("root").has_value());
  EXPECT_EQ(g.nodes.size(), 5u);

  // Removing A also removes C and D below it and takes A out of the root's child list. The
  // returned node keeps its own child list, although those identifiers no longer resolve.
  const auto removed = g.remove("A");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->children, (std::vector<NodeId>{NodeId::from("C")}));
  EXPECT_EQ(g.get("C"), nullptr);
  EXPECT_EQ(g.get("D"), nullptr);
  EXPECT_EQ(g.get("root")->children, (std::vector<NodeId>{NodeId::from("B")}));
  EXPECT_EQ(g.total_primitives(), 2u);

  g.get_mut("B")->children.push_back(NodeId::from("nowhere"));
  // Nothing was stored under this identifier, so the result is empty, yet the dangling entry in
  // B's list is still cleaned up.
  EXPECT_FALSE(g.remove("nowhere").has_value());
  EXPECT_TRUE(g.get("B")->children.empty());
}

// Graphs whose children lists are not a tree: every walk must end, and the reader's check
// names the problem.
TEST(SceneGraph, HostileStructuresStayBounded) {
  {  // a cycle below the root, and a node stored under the root's own identifier
    // A leads to C and C back to A. Flattening does not enter A a second time, and remove finishes
    // too, leaving only the root and B.
    SceneGraph g = sample();
    g.get_mut("C")->children.push_back(NodeId::from("A"));
    EXPECT_EQ(data_ids(g.flatten()), (std::vector<std::string>{"P0", "P1", "P2", "P3"}));
    EXPECT_EQ(g.check_structure(), "scene graph has a cycle through node `A`");
    ASSERT_TRUE(g.remove("A").has_value());
    EXPECT_EQ(g.nodes.size(), 2u);

    SceneGraph self;
    // The new node replaces the stored root and is then listed as its own child, so the walk emits
    // its primitive once and stops.
    self.add_to_root(SceneNode("root").with_primitive(marker("r")));
    EXPECT_EQ(data_ids(self.flatten()), (std::vector<std::string>{"r"}));
    EXPECT_EQ(self.check_structure(), "scene graph has a cycle through node `root`");
  }
  {  // a chain far deeper than the cap
    SceneGraph g;
    std::string parent = "root";
    for (int i = 0; i < 2000; ++i) {
      const std::string id = "n" + std::to_string(i);
      g.add_node(SceneNode(id).with_primitive(marker(id)), parent);
      parent = id;
    }
    // The root takes up one level of the cap without contributing a primitive, hence one entry
    // fewer than the cap.
    EXPECT_EQ(g.flatten().size(), kMaxSceneDepth - 1);  // the root holds no primitive
    EXPECT_EQ(g.check_structure(), "scene graph is deeper than 256 levels");
    // The depth cap limits flattening, not removal: all 2000 nodes of the chain go, leaving the
    // root.
    EXPECT_TRUE(g.remove("n0").has_value());
    EXPECT_EQ(g.nodes.size(), 1u);
  }
  {  // fan-out doubling at each of 60 levels: 2^60 paths
    SceneGraph g;
    std::string parent = "root";
    for (int i = 0; i < 60; ++i) {
      const std::string id = "l" + std::to_string(i);
      g.add_node(SceneNode(id).with_primitive(marker(id)), parent);
      // add_node has already listed the child once. This second entry doubles the number of paths
      // at each level, giving 2 to l0 and 2^60 to l59.
      g.get_mut(parent)->children.push_back(NodeId::from(id));
      parent = id;
    }
    EXPECT_LE(g.flatten().size(), kMaxFlattenedEntries);
    EXPECT_EQ(g.check_structure(), "scene graph expands to more than 1000000 node visits");
  }
  {  // many primitives shared by many parents
    SceneGraph g;
    SceneNode heavy("heavy");
    heavy.primitives.assign(5000, marker("h"));
    g.add_to_root(std::move(heavy));
    for (int i = 0; i < 500; ++i) g.get_mut("root")->children.push_back(NodeId::from("heavy"));
    // 501 listings of 5000 primitives would give 2505000 entries, so the walk has to stop exactly
    // at the limit. At 502 node visits the visit limit is far off, so the primitive count is what
    // gets reported.
    EXPECT_EQ(g.flatten().size(), kMaxFlattenedEntries);
    EXPECT_EQ(g.check_structure(), "scene graph flattens to more than 2000000 primitives");
  }
  // An ordinary tree yields no message, which shows that the checks above do not reject
  // everything.
  EXPECT_EQ(sample().check_structure(), std::nullopt);
}

}  // namespace
}  // namespace orvane::scene
