// The entity-graph file, its layout, and the registry over all built-ins.

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/builtin/entity_graph.hpp"
#include "orvane/builtin/viz_registry.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::builtin {
namespace {

using entity_graph::read_entity_graph;

// Checks the entity-graph reader on accepted and refused texts, the scene laid out from graphs
// built in memory, and the registry with and without the graph file. The first two tests call the
// entity_graph functions directly, while the last reaches them through VizRegistry. That last test
// reuses one path in a temporary directory as a directory, a valid file and then a broken file, so
// its steps depend on their order.
TEST(EntityGraphFile, AcceptsAndRefuses) {
  // Records may be objects or arrays, and so may the whole document. Unknown object keys are
  // ignored, but a missing emoji, a null id, a repeated "nodes" key or trailing text is refused.
  // An array node must have exactly four items: three and five both fail. "inverse" must be a real
  // boolean, not 1 or "true".
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"nodes":[],"edges":[]})", true},
      {R"({"nodes":[["a","A","veltan","*"]],"edges":[["a","a","extends",false]],"x":1})", true},
      {R"([[{"id":"a","display":"A","kind":"k","emoji":"e","more":2}],[]])", true},
      {R"({"nodes":[{"id":"a","display":"A","kind":"k"}],"edges":[]})", false},
      {R"({"nodes":[],"edges":[{"source":"a","target":"b","relation":"r","inverse":1}]})", false},
      {R"({"nodes":[],"edges":[{"source":"a","target":"b","relation":"r","inverse":"true"}]})", false},
      {R"({"nodes":[["a","A","k"]],"edges":[]})", false},
      {R"({"nodes":[["a","A","k","e","f"]],"edges":[]})", false},
      {R"({"nodes":[],"nodes":[],"edges":[]})", false},
      {R"({"nodes":[],"edges":[]} x)", false},
      {R"({"nodes":[{"id":null,"display":"A","kind":"k","emoji":"e"}],"edges":[]})", false},
  };
  for (const auto& c : cases) {
    bool ok = true;
    // Only ReadError counts as a refusal. Another exception type would escape the loop and fail
    // the test.
    try {
      (void)read_entity_graph(c.text);
    } catch (const core::serial::ReadError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(EntityGraphScene, LayoutAndDrawing) {
  using scene::prim::Point;
  entity_graph::EntityGraph one{{{"a", "Alpha", "veltan", "*"}}, {}};
  const auto single = entity_graph::build_entity_graph_scene(one);
  const auto* p = single.get("node-a")->primitives[0].get_if<Point>();
  EXPECT_DOUBLE_EQ(p->x, 610);
  EXPECT_DOUBLE_EQ(p->y, 300);
  EXPECT_EQ(p->radius, 10);
  EXPECT_DOUBLE_EQ(single.get("node-a")->primitives[1].get_if<scene::prim::Text>()->y, 322);
  EXPECT_EQ(*single.get("node-a")->label, "* Alpha (veltan)");

  // The edges cover an ordinary one, one marked inverse, one whose relation differs only in case,
  // and one with an unknown target. Only the first and third are drawn, and they keep their input
  // positions as ids, hence edge-0 and edge-2.
  entity_graph::EntityGraph g{{{"A", "A", "org", "1"}, {"B", "B", "Veltan", "2"}, {"C", "C", "infra", "3"}},
                              {{"A", "B", "extends", false},
                               {"B", "A", "derived from", true},
                               {"A", "C", "Extends", false},
                               {"A", "missing", "extends", false}}};
  const auto s = entity_graph::build_entity_graph_scene(g);
  std::vector<std::string> edges;
  for (const auto& id : s.get("edges")->children) edges.push_back(id.str());
  EXPECT_EQ(edges, (std::vector<std::string>{"edge-0", "edge-2"}));
  // "Extends" with a capital is not recognised as "extends" and takes the fallback colour, with
  // alpha 150 of 255.
  const auto& fallback = s.get("edge-2")->primitives[0].get_if<scene::prim::Line>()->stroke.color;
  EXPECT_NEAR(fallback.a, 150.0f / 255, 1e-6);
  // Kinds are case-sensitive as well: "Veltan" gets radius 7, where "veltan" above got 10.
  EXPECT_EQ(s.get("node-B")->primitives[0].get_if<Point>()->radius, 7);
  EXPECT_EQ(s.get("legend")->primitives.size(), 14u);
  EXPECT_EQ(s.get("legend")->transform.tx, 660);
  for (const char* id : {"node-A", "node-B", "node-C"}) {
    const auto* q = s.get(id)->primitives[0].get_if<Point>();
    EXPECT_TRUE(q->x >= 40 && q->x <= 760 && q->y >= 40 && q->y <= 560) << id;
  }

  // Two nodes share the id x. The group still lists three children, but both x entries lead to the
  // same node, which holds the later record. The label's leading space is left by the empty emoji.
  entity_graph::EntityGraph dup{{{"x", "first", "org", ""}, {"y", "y", "org", ""}, {"x", "second", "org", ""}}, {}};
  const auto d = entity_graph::build_entity_graph_scene(dup);
  EXPECT_EQ(d.get("nodes")->children.size(), 3u);
  EXPECT_EQ(*d.get("node-x")->label, " second (org)");
}

TEST(VizRegistry, DiscoverBuildAndList) {
  const auto plain = VizRegistry::discover(std::nullopt);
  EXPECT_EQ(plain.list().size(), 7u);
  EXPECT_FALSE(plain.build_scene("entity-graph"));
  EXPECT_FALSE(plain.build_scene("Gate-Mesh"));
  // Only the entity graph is missing for a reason worth telling.
  EXPECT_NE(plain.missing_reason("entity-graph").value_or("").find("graph/entity-graph.json"), std::string::npos);
  EXPECT_FALSE(plain.missing_reason("no-such"));
  EXPECT_FALSE(plain.missing_reason("gate-mesh"));
  EXPECT_TRUE(plain.build_scene("marrasol-tissue-lattice"));
  EXPECT_TRUE(plain.build_animation("vashtel-topology"));
  const auto body = write_viz_list_json(plain.list());
  EXPECT_NE(body.find(R"({"slug":"gate-mesh","title":"Gate Mesh Topology","description":"WireGuard overlay, enrollment status, and SORVENNE health per gate","data_source":null,"has_animation":true})"),
            std::string::npos);
  EXPECT_NE(body.find("(α) and elimination (β)"), std::string::npos);
  EXPECT_EQ(write_viz_list_json({}), "[]");

  testing::TempDir dir;
  // A directory bearing the file's name must not count as the file, so the listing stays at seven.
  std::filesystem::create_directories(dir.path() / "graph/entity-graph.json");
  EXPECT_EQ(VizRegistry::discover(dir.path()).list().size(), 7u);
  EXPECT_EQ(VizRegistry::discover(dir.path()).missing_reason("entity-graph"),
            "there is no file " + (dir.path() / "graph/entity-graph.json").string());
  // The directory has to go before a file can be written at the same path.
  std::filesystem::remove(dir.path() / "graph/entity-graph.json");
  dir.write("graph/entity-graph.json", R"({"nodes":[["a","A","org","e"]],"edges":[]})");
  const auto with = VizRegistry::discover(dir.path());
  ASSERT_EQ(with.list().size(), 8u);
  const auto* entry = with.find("entity-graph");
  EXPECT_EQ(*entry->data_source, dir.path() / "graph/entity-graph.json");
  EXPECT_FALSE(entry->has_animation);
  EXPECT_TRUE(with.build_scene("entity-graph"));
  EXPECT_FALSE(with.missing_reason("entity-graph"));
  EXPECT_FALSE(with.build_animation("entity-graph"));
  // The registry made earlier is kept while the file is broken underneath it. build_scene() reads
  // the file anew and returns nothing, yet the entry remains in the listing.
  dir.write("graph/entity-graph.json", "{");
  EXPECT_FALSE(with.build_scene("entity-graph"));
  const auto listed = write_viz_list_json(with.list());
  EXPECT_NE(listed.find("\"has_animation\":false"), std::string::npos);
}

}  // namespace
}  // namespace orvane::builtin
