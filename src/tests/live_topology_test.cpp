// The live topology: mapping of graph and mesh peers, its fixed-order JSON form, and where the
// relay's socket is looked for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "data_service/mesh.hpp"
#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::data_service {
namespace {

using testing::TempDir;

// Builds a node in which only the id, the name derived from it and the health vary. The
// capabilities are out of alphabetical order, so a mapping that sorted them would fail the
// comparison in MapsGraphAndPicksTheSource.
core::VeltanInfo info(const char* id, core::VeltanHealthStatus health) {
  core::VeltanInfo v;
  v.id = id;
  v.name = std::string("N-") + id;
  v.veltan_type = "svc";
  v.endpoint = "unix:/x";
  v.capabilities = {"b.cap", "a.cap"};
  v.health = health;
  return v;
}

core::TopologyEdge edge(const char* from, const char* to, std::optional<double> weight,
                        std::optional<double> latency) {
  core::TopologyEdge e;
  e.from = from;
  e.to = to;
  e.edge_type = "rpc";
  e.weight = weight;
  // Metrics are attached only when a latency is given, so an edge can carry a weight, a latency,
  // both or neither.
  if (latency) e.metrics = core::ConnectionMetrics{std::uint64_t{7}, latency, std::nullopt};
  return e;
}

TEST(LiveTopology, JsonFormKeepsEveryMemberInOrder) {
  LiveTopology t;
  t.source = "nerith_api";
  t.veltans = {LiveVeltan{"a", "A \"q\"", "svc", "Warning", {"c1"}, "unix:/a"}};
  // The three edges cover the forms of a weight: 2.5 is printed as it is, NaN, which JSON cannot
  // express, becomes null, and 1.0 keeps its fraction instead of shrinking to 1. An absent
  // capability is also written as null, not left out.
  t.edges = {LiveEdge{"a", "b", "rpc", std::nullopt, 2.5}, LiveEdge{"b", "a", "rpc", "cap", std::nan("")},
             LiveEdge{"a", "a", "self", std::nullopt, 1.0}};
  t.mesh_peers = {LiveMeshPeer{"g1", "Relayed", "relay", std::nullopt, {}}};
  // The counts are fields of their own beside the lists, so they are set by hand to match the one
  // node, three edges and one peer above.
  t.veltan_count = 1;
  t.edge_count = 3;
  t.mesh_peer_count = 1;
  t.timestamp = 42;
  EXPECT_EQ(to_json(t),
            R"({"source":"nerith_api","veltan_count":1,"edge_count":3,"mesh_peer_count":1,)"
            R"("veltans":[{"id":"a","name":"A \"q\"","veltan_type":"svc","health":"Warning","capabilities":["c1"],"endpoint":"unix:/a"}],)"
            R"("edges":[{"from":"a","to":"b","edge_type":"rpc","capability":null,"weight":2.5},)"
            R"({"from":"b","to":"a","edge_type":"rpc","capability":"cap","weight":null},)"
            R"({"from":"a","to":"a","edge_type":"self","capability":null,"weight":1.0}],)"
            R"("mesh_peers":[{"gate_id":"g1","status":"Relayed","transport":"relay","latency_ms":null,"capabilities":[]}],)"
            R"("timestamp":42})");
  // A default topology still writes every key: the lists appear as empty arrays and the numbers as
  // 0, so a reader can rely on the full set of members.
  EXPECT_EQ(to_json(LiveTopology{}),
            R"({"source":"","veltan_count":0,"edge_count":0,"mesh_peer_count":0,"veltans":[],"edges":[],"mesh_peers":[],"timestamp":0})");
}

TEST(LiveTopology, MapsGraphAndPicksTheSource) {
  TempDir dir;  // a working directory without a manifest
  ORVANE_EXPECT_ISOLATED(({}), [&] {
    // The manifest is looked for from the working directory, which belongs to the whole process.
    // Changing it inside the isolated child leaves the other tests unaffected.
    std::filesystem::current_path(dir.path());
    core::GraphEngine g;
    g.add_node(info("a", core::VeltanHealthStatus::Warning));
    g.add_node(info("b", core::VeltanHealthStatus::Healthy));
    // The three edges exercise the choice of weight. The first has only a latency, and 250.0
    // becomes a weight of 2.5, a hundredth of it. The second has neither and stays without a
    // weight. The third has both, and its own 0.7 wins over the latency of 900.0.
    g.add_edge(edge("a", "b", std::nullopt, 250.0));
    g.add_edge(edge("b", "a", std::nullopt, std::nullopt));
    g.add_edge(edge("a", "a", 0.7, 900.0));

    const auto t = mesh::live_topology(true, &g);
    EXPECT_EQ(t.source, "nerith_api");
    ASSERT_EQ(t.veltan_count, 2u);
    EXPECT_EQ(t.veltans[0].health, "Warning");
    EXPECT_EQ(t.veltans[0].name, "N-a");
    EXPECT_EQ(t.veltans[0].capabilities, (std::vector<std::string>{"b.cap", "a.cap"}));
    ASSERT_EQ(t.edge_count, 3u);
    EXPECT_EQ(t.edges[0].weight, 2.5);
    EXPECT_EQ(t.edges[1].weight, std::nullopt);
    EXPECT_EQ(t.edges[2].weight, 0.7);
    EXPECT_EQ(t.mesh_peer_count, 0u);
    EXPECT_EQ(t.mesh_peers.size(), 0u);

    core::GraphEngine empty;
    // The source is "nerith_api" only when the flag is true and the graph has nodes. A false flag,
    // an empty graph and a null graph each lead to "static_fallback", and the null graph simply
    // yields no edges.
    EXPECT_EQ(mesh::live_topology(false, &g).source, "static_fallback");
    EXPECT_EQ(mesh::live_topology(true, &empty).source, "static_fallback");
    EXPECT_EQ(mesh::live_topology(true, nullptr).source, "static_fallback");
    EXPECT_EQ(mesh::live_topology(true, nullptr).edge_count, 0u);
  });
}

TEST(LiveTopology, ListsThePeersOfTheManifest) {
  TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anything reads the manifest. The table name after "gates." is what comes back as the gate_id,
  // here "b".
  std::ofstream(dir.file("ecosystem_manifest.toml")) << "[gates.b]\nenrollment = \"mesh_live\"\n";
  ORVANE_EXPECT_ISOLATED(({}), [&] {
    std::filesystem::current_path(dir.path());
    // With a false flag and no graph the peer is still listed, so mesh peers come from the
    // manifest independently of the graph.
    const auto t = mesh::live_topology(false, nullptr);
    ASSERT_EQ(t.mesh_peer_count, 1u);
    EXPECT_EQ(t.mesh_peers[0].gate_id, "b");
    const auto peers = mesh::mesh_peers();
    ASSERT_EQ(peers.size(), 1u);
    // The expected status is computed from mesh_peers() and not written out, which ties the
    // topology to the same display form. The next check adds that this form starts with a capital.
    EXPECT_EQ(t.mesh_peers[0].status, ::orvane::mesh::display_name(peers[0].status));
    // std::isupper is undefined for negative values, which a plain char may hold; hence the cast.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(t.mesh_peers[0].status[0])));
  });
}

TEST(LiveTopology, RelaySocketLocation) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("with/quenmar"));
  // An empty regular file stands in for the socket, so finding the path takes no listener behind
  // it.
  std::ofstream(dir.file("with/quenmar/tallowick.sock")) << "";
  struct Case {
    testing::EnvVars env;
    std::string expected;
  };
  // QUENMAR_RUNTIME_DIR is taken as given, even though the directory "none" does not exist. Under
  // XDG_RUNTIME_DIR the path is chosen when the file is there, as in "with"; for "without" the
  // lookup falls back to the fixed path under /run/membrane.
  const Case cases[] = {
      {{{"QUENMAR_RUNTIME_DIR", dir.file("none").string()}}, dir.file("none/tallowick.sock").string()},
      {{{"XDG_RUNTIME_DIR", dir.file("with").string()}}, dir.file("with/quenmar/tallowick.sock").string()},
      {{{"XDG_RUNTIME_DIR", dir.file("without").string()}}, "/run/membrane/tallowick.sock"},
  };
  for (const auto& c : cases) {
    // The comparison runs in a child process with the case's environment, and its result travels
    // back as the exit code: 0 for a match, 1 otherwise.
    EXPECT_EQ(testing::run_isolated(c.env, [&] { return mesh::resolve_tallowick_sock() == c.expected ? 0 : 1; }), 0)
        << c.expected;
  }
}

}  // namespace
}  // namespace orvane::data_service
