// Dispatch through the provider enum: each kind answers through its own source (fake peers for
// the socket and HTTP kinds) and describes itself.
#include <utility>

#include <fstream>

#include <gtest/gtest.h>

#include "orvane/discovery/known_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::discovery {
namespace {

using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;
using orvane::testing::run_async;
using Kind = KnownVisualizationProvider::Kind;

// Reduces edges to their from and to ids. Order is kept, so the comparisons below also fix the
// order of the edges; the edge type is dropped.
std::vector<std::pair<std::string, std::string>> ends(const std::vector<core::TopologyEdge>& edges) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : edges) out.emplace_back(std::string(e.from.as_string()), std::string(e.to.as_string()));
  return out;
}

TEST(KnownProvider, SocketKindsForwardToTheirPeers) {
  TempDir dir;
  // JSON-RPC: no topology.get, so the provider asks get_topology.
  auto rpc_peer = FakePeer::unix_socket(
      dir.file("rpc.sock"),
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}})"),
       Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":[{"from":"a","to":"b"}]})")});
  // The peer plays its scripts in order: the first method is refused with -32601, and the second
  // gets the edge list.
  KnownVisualizationProvider rpc(JsonRpcProvider(dir.file("rpc.sock")));
  EXPECT_EQ(rpc.kind(), Kind::JsonRpc);
  EXPECT_EQ(ends(run_async(rpc.get_topology())), (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
  // Two requests show that the refusal led to exactly one further attempt.
  ASSERT_EQ(rpc_peer.requests().size(), 2u);

  // Discovery service: edges inferred from shared capabilities.
  auto registry = FakePeer::unix_socket(
      dir.file("ds.sock"),
      {Script::canned(R"({"jsonrpc":"2.0","id":1,"result":[)"
                      R"({"id":"x","name":"x","endpoint":"/x","capabilities":["gpu"]},)"
                      R"({"id":"y","name":"y","endpoint":"/y","capabilities":["gpu"]}]})")});
  KnownVisualizationProvider ds(DiscoveryServiceProvider::from_client(DiscoveryServiceClient(dir.file("ds.sock"))));
  EXPECT_EQ(ds.kind(), Kind::DiscoveryService);
  // Both entries offer "gpu", which gives one edge from the earlier to the later entry, not one in
  // each direction.
  EXPECT_EQ(ends(run_async(ds.get_topology())), (std::vector<std::pair<std::string, std::string>>{{"x", "y"}}));
  EXPECT_EQ(run_async(ds.get_veltans()).size(), 2u);
  const auto meta = ds.get_metadata();
  EXPECT_EQ(meta.name, "Discovery Service Registry");
  EXPECT_EQ(meta.endpoint, dir.file("ds.sock").string());

  // Discovery service down: an empty topology, not an error.
  registry.stop();
  EXPECT_TRUE(run_async(ds.get_topology()).empty());

  // Coordination service: its own topology mapping.
  auto nerith_peer = FakePeer::unix_socket(
      dir.file("n.sock"),
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":{"connections":[{"from":"p","to":"q"}]}})")});
  KnownVisualizationProvider nerith(NerithApiProvider::at(dir.file("n.sock")));
  EXPECT_EQ(nerith.kind(), Kind::NerithApi);
  // The edges sit under "connections" inside the result object, whereas the JSON-RPC peer above
  // returned a bare array.
  EXPECT_EQ(ends(run_async(nerith.get_topology())), (std::vector<std::pair<std::string, std::string>>{{"p", "q"}}));
  EXPECT_EQ(nerith.get_metadata().protocol, "unix+jsonrpc");
}

TEST(KnownProvider, MdnsKindAsksItsHttpPeer) {
  // One script for each topology request: the first call gets the edges, the second the 404. A
  // further request between them, say for metadata, would use up the 404 too early.
  auto peer = FakePeer::tcp({Script::http(200, R"({"edges":[{"from":"h","to":"k","type":"data_flow"}]})"),
                             Script::http(404, "")});
  ProviderMetadata meta{"lab", peer.base_url(), "http", {"visualization.veltan-provider"}};
  KnownVisualizationProvider mdns(MdnsVisualizationProvider::create(peer.base_url(), meta));
  EXPECT_EQ(mdns.kind(), Kind::Mdns);
  ASSERT_NE(mdns.get_if<MdnsVisualizationProvider>(), nullptr);
  // The metadata handed to create() comes back unchanged.
  EXPECT_EQ(mdns.get_metadata(), meta);
  const auto edges = run_async(mdns.get_topology());
  ASSERT_EQ(edges.size(), 1u);
  // The edge names its kind under the key "type", and that value ends up in edge_type.
  EXPECT_EQ(edges[0].edge_type, "data_flow");
  try {
    run_async(mdns.get_topology());
    FAIL() << "a 404 answer passed";
  } catch (const DiscoveryError& e) {
    EXPECT_EQ(e.kind(), DiscoveryError::Kind::ProviderErrorStatus);
    // The message holds only the status, so the address of the failing peer has to come from
    // endpoint().
    EXPECT_EQ(e.endpoint(), peer.base_url());
  }
}

TEST(KnownProvider, ScenarioKindsServeTheirLoadedList) {
  TempDir dir;
  const auto file = dir.file("s.json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before from_file() reads it.
  std::ofstream(file) << R"({"name":"lab","ecosystem":{"veltans":[
    {"id":"a","name":"a","type":"x","endpoint":"","capabilities":[],"health":"Healthy","last_seen":0},
    {"id":"b","name":"b","type":"x","endpoint":"","capabilities":[],"health":"Healthy","last_seen":0}]}})";
  KnownVisualizationProvider dynamic(DynamicScenarioProvider::from_file(file));
  EXPECT_EQ(dynamic.kind(), Kind::DynamicScenario);
  EXPECT_EQ(run_async(dynamic.get_veltans()).size(), 2u);
  // Neither veltan has the hub type, so they form a ring. With two members the ring runs a to b
  // and back from b to a.
  EXPECT_EQ(ends(run_async(dynamic.get_topology())),
            (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"b", "a"}}));
  EXPECT_EQ(dynamic.get_metadata().name, "Dynamic Scenario: lab");
}

}  // namespace
}  // namespace orvane::discovery
