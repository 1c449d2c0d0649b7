// The socket providers against the scriptable fake peer: request lines, answer mapping, the
// error kinds, time-outs on silent peers and the discovery probes.
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/jsonrpc_provider.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

#include "expect_error.hpp"

using namespace orvane::discovery;
using orvane::discovery::test_support::expect_error;
using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;
using orvane::testing::run_async;
using nlohmann::json;
using K = DiscoveryError::Kind;

TEST(NerithApiProvider, RequestLineAndAnswerMapping) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(
      dir.file("n.sock"),
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":{"veltans":[{"id":"x","veltan_type":"gpu","socket_path":"/run/x.sock","health":"healthy","capabilities":["a",{"name":"b"},{"capability":"c"},{"id":"d"},{"name":5,"id":"e"},7]},"bare"]}})")});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  auto v = run_async(p.get_veltans());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].id, "x");
  EXPECT_EQ(v[0].name, "gpu");
  EXPECT_EQ(v[0].endpoint, "/run/x.sock");
  EXPECT_EQ(v[0].capabilities, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(v[0].health, orvane::core::VeltanHealthStatus::Healthy);
  EXPECT_EQ(v[1].id, "unknown");
  EXPECT_EQ(v[1].health, orvane::core::VeltanHealthStatus::Unknown);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], R"({"id":1,"jsonrpc":"2.0","method":"veltan.list","params":{}})");
}

TEST(NerithApiProvider, ErrorAnswers) {
  // A hostile peer's answer nested 100,000 deep is refused by the reader, not by the stack.
  const std::string nested = R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    std::string reply;
    K kind;
    const char* what;
    std::optional<std::int32_t> code;
  } cases[] = {
      {R"({"error":null,"result":1})", K::JsonRpc, "JSON-RPC error: Unknown error", std::nullopt},
      {R"({"error":"boom"})", K::JsonRpc, "JSON-RPC error: Unknown error", std::nullopt},
      {R"({"error":{"code":-32601,"message":"Method not found"}})", K::JsonRpc, "JSON-RPC error: Method not found", -32601},
      {R"([])", K::NoResult, "No result in response (Nerith API)", std::nullopt},
      {R"({"id":1})", K::NoResult, "No result in response (Nerith API)", std::nullopt},
      {R"(not json)", K::ParseFailed, nullptr, std::nullopt},
      {"", K::ParseFailed, "Failed to parse Nerith API response: EOF while parsing a value at line 1 column 0",
       std::nullopt},
      {nested, K::ParseFailed, "Failed to parse Nerith API response: recursion limit exceeded at line 1 column 160",
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::canned(c.reply)});
    auto p = NerithApiProvider::at(dir.file("n.sock"));
    auto e = expect_error(p.call_method("m"));
    const std::string shown = c.reply.substr(0, 80);
    EXPECT_EQ(e.kind(), c.kind) << shown;
    if (c.what) {
      EXPECT_STREQ(e.what(), c.what) << shown;
    }
    EXPECT_EQ(e.rpc_code(), c.code) << shown;
  }
  TempDir dir;
  auto p = NerithApiProvider::at(dir.file("none.sock"));
  auto e = expect_error(p.call_method("m"));
  EXPECT_EQ(e.kind(), K::HealthCheckFailed);
}

TEST(NerithApiProvider, TopologyEdgesAndLongReply) {
  auto edges = NerithApiProvider::parse_topology_edges(json::parse(
      R"({"connections":[{"from":"a","to":"b","routing_weight":2,"weight":5},{"routing_weight":"x","weight":0.5},{}]})"));
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0].weight, 2.0);
  EXPECT_EQ(edges[0].edge_type, "unknown");
  EXPECT_EQ(edges[1].weight, 0.5);
  EXPECT_FALSE(edges[2].weight);
  EXPECT_THROW(NerithApiProvider::parse_topology_edges(json::parse(R"({"connections":null})")), DiscoveryError);

  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::huge_line(100000)});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  auto r = run_async(p.call_method("m"));
  EXPECT_TRUE(r.is_string());
}

TEST(NerithGraphClient, SkipsUnreadableGraphs) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::canned(
      R"({"result":{"graphs":[{"id":"1","name":"a","created_at":"t","modified_at":"t","node_count":1,"edge_count":2},{"id":"2","name":"b","created_at":"t","modified_at":"t","node_count":1},{"id":"3","name":"c","description":null,"created_at":"t","modified_at":"t","node_count":0,"edge_count":0,"extra":1},{"id":"4","name":"d","created_at":"t","modified_at":"t","node_count":-1,"edge_count":0}]}})")});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  auto g = run_async(NerithGraphClient(p).list_graphs());
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].id, "1");
  EXPECT_EQ(g[1].id, "3");
  auto none = NerithApiProvider::at(dir.file("none.sock"));
  auto e = expect_error(NerithGraphClient(none).list_graphs());
  EXPECT_EQ(e.kind(), K::InvalidProviderData);
}

TEST(NerithGraphClient, GraphEntriesReadStrictlyOneByOne) {
  // An entry is read on its own: a repeated member, a float count or a short array skips just
  // that entry; the array form and a null description read; the last "graphs" member counts.
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::canned(
      R"({"result":{"graphs":"none","graphs":[)"
      R"(["1","one",null,"c","m",3,2],)"
      R"({"id":"2","name":"a","name":"b","created_at":"t","modified_at":"t","node_count":1,"edge_count":2},)"
      R"({"id":"3","name":"c","created_at":"t","modified_at":"t","node_count":1.0,"edge_count":0},)"
      R"(["4","short",null,"c","m",3],)"
      R"({"edge_count":5,"node_count":4,"modified_at":"m","created_at":"c","description":"d","name":"five","id":"5"})"
      R"(]}})")});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  auto g = run_async(NerithGraphClient(p).list_graphs());
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], (GraphMetadata{"1", "one", std::nullopt, "c", "m", 3, 2}));
  EXPECT_EQ(g[1], (GraphMetadata{"5", "five", "d", "c", "m", 4, 5}));
  // A "graphs" member that is not an array is the shape error, also when one came before.
  peer.set_scripts({Script::canned(R"({"result":{"graphs":[],"graphs":{}}})")});
  auto e = expect_error(NerithGraphClient(p).list_graphs());
  EXPECT_EQ(e.kind(), K::ExpectedArray);
  EXPECT_STREQ(e.what(), "Expected array (Nerith API graphs)");
}

TEST(NerithApiProvider, HealthTextsKeepTheirLevel) {
  using H = orvane::core::VeltanHealthStatus;
  const std::pair<const char*, H> cases[] = {
      {"healthy", H::Healthy}, {"warning", H::Warning}, {"critical", H::Critical}, {"Healthy", H::Unknown}, {"", H::Unknown}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(NerithApiProvider::parse_veltan(json{{"health", text}}).health, want) << text;
  EXPECT_EQ(NerithApiProvider::parse_veltan(json{{"health", 1}}).health, H::Unknown);
}

TEST(NerithGraphClient, GraphOperationsSendTheirParameters) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(
      dir.file("n.sock"),
      {Script::canned(R"({"result":{"id":"g7"}})"), Script::canned(R"({"result":{"execution_id":"e1","status":"running"}})"),
       Script::canned(R"({"result":{"execution_id":"e1","status":"exploded"}})"), Script::canned(R"({"result":null})")});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  NerithGraphClient graphs(p);
  EXPECT_EQ(run_async(graphs.save_graph(json{{"nodes", json::array()}})), "g7");
  auto r = run_async(graphs.execute_graph("g7"));
  EXPECT_EQ(r, (ExecutionResult{"e1", ExecutionStatus::Running, std::nullopt}));
  EXPECT_EQ(expect_error(graphs.execute_graph("g7")).kind(), K::InvalidProviderData);
  run_async(graphs.update_graph_metadata("g7", "New", std::nullopt));
  ASSERT_EQ(peer.requests().size(), 4u);
  EXPECT_EQ(json::parse(peer.requests()[0])["params"], json::parse(R"({"graph":{"nodes":[]}})"));
  EXPECT_EQ(json::parse(peer.requests()[1])["method"], "nerith_api.execute_graph");
  EXPECT_EQ(json::parse(peer.requests()[3])["params"], json::parse(R"({"description":null,"id":"g7","name":"New"})"));
}

TEST(JsonRpcProvider, RequestLineIdsAndMismatch) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("j.sock"),
                                    {Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":[]})"), Script::wrong_id()});
  JsonRpcProvider p(dir.file("j.sock"));
  EXPECT_TRUE(run_async(p.get_veltans()).empty());
  auto e = expect_error(p.call("veltan.list", std::nullopt));
  EXPECT_EQ(e.kind(), K::RequestIdMismatch);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[0], R"({"jsonrpc":"2.0","method":"veltan.list","id":1})");
  EXPECT_EQ(peer.requests()[1], R"({"jsonrpc":"2.0","method":"veltan.list","id":2})");
}

TEST(JsonRpcProvider, ErrorDataSuffixAndNoRetryOnRpcError) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(
      dir.file("j.sock"),
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":1,"error":{"code":-1,"message":"Method not found","data":"x"}})")});
  JsonRpcProvider p(dir.file("j.sock"));
  auto e = expect_error(p.get_veltans());
  EXPECT_STREQ(e.what(), R"(JSON-RPC error: Method not found (data: "x"))");
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(JsonRpcProvider, TopologyFallbackByErrorCode) {
  // The code, not the display text, marks method-not-found.
  TempDir dir;
  auto peer = FakePeer::unix_socket(
      dir.file("j.sock"),
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"nope"}})"),
       Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":[{"from":"a","to":"b"}]})")});
  JsonRpcProvider p(dir.file("j.sock"));
  auto edges = run_async(p.get_topology());
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(peer.requests().size(), 2u);

  peer.set_scripts({Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}})")});
  EXPECT_TRUE(run_async(p.get_topology()).empty());

  peer.set_scripts({Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-1,"message":"other"}})")});
  auto e = expect_error(p.get_topology());
  EXPECT_EQ(e.kind(), K::JsonRpc);
}

TEST(JsonRpcProvider, SilentPeerTimesOutAndEarlyCloseFailsToParse) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("j.sock"), {Script::silence()});
  JsonRpcProvider p(dir.file("j.sock"), std::chrono::milliseconds(200));
  auto e = expect_error(p.call("veltan.list", std::nullopt));
  EXPECT_EQ(e.kind(), K::RpcTimeout);
  peer.set_scripts({Script::sink()});
  e = expect_error(p.call("veltan.list", std::nullopt));
  EXPECT_EQ(e.kind(), K::ParseFailed);
  ASSERT_NE(e.value<discovery_error::ParseFailed>(), nullptr);
  EXPECT_EQ(e.value<discovery_error::ParseFailed>()->subject, "JSON-RPC response");
}

TEST(JsonRpcProvider, StandardPathsAndDiscoverNeedsAnAnswer) {
  TempDir sockets;
  const auto runtime = sockets.path().string();
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", runtime}, {"QUENMAR_URL", "unix://" + runtime + "/missing.sock"}}), [&] {
    auto paths = JsonRpcProvider::get_standard_socket_paths();
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(paths[0], sockets.file("quenmar-device-management.sock"));
    EXPECT_EQ(paths[3], sockets.file("quenmar.sock"));
    // A socket that accepts but never answers is passed over for the one that answers.
    auto silent = FakePeer::unix_socket(sockets.file("quenmar-ui.sock"), {Script::silence()});
    auto good = FakePeer::unix_socket(sockets.file("quenmar.sock"),
                                      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":[]})")});
    auto found = run_async([]() -> boost::asio::awaitable<std::string> {
      auto p = co_await JsonRpcProvider::discover();
      co_return p.socket_path().string();
    }());
    EXPECT_EQ(found, sockets.file("quenmar.sock").string());
  });
}

TEST(DiscoveryServiceClient, RecordMapping) {
  auto v = DiscoveryServiceClient::parse_veltan_array(json::parse(R"([
    {"id":"a","name":"A","endpoint":"e","veltan_type":"t","type":"u","health":"DEGRADED","last_seen":0},
    {"id":"b","name":"B","endpoint":"e","type":"u","health":"whatever"},
    {"id":42,"name":"C","endpoint":"e"},
    {"id":"d","name":"D","endpoint":"e","health":"Critical","last_seen":-5}
  ])"));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].veltan_type, "t");
  EXPECT_EQ(v[0].health, orvane::core::VeltanHealthStatus::Warning);
  EXPECT_EQ(v[1].veltan_type, "u");
  EXPECT_EQ(v[1].health, orvane::core::VeltanHealthStatus::Unknown);
  EXPECT_EQ(v[1].last_seen, 0u);
  EXPECT_EQ(v[2].health, orvane::core::VeltanHealthStatus::Critical);
  EXPECT_THROW(DiscoveryServiceClient::parse_veltan_array(json::object()), DiscoveryError);
}

TEST(DiscoveryServiceClient, ExchangeErrorsAndTimeouts) {
  struct Case {
    Script script;
    K kind;
  };
  std::vector<Case> cases;
  cases.push_back({Script::silence(), K::ReadTimeout});
  cases.push_back({Script::sink(), K::Json});
  cases.push_back({Script::canned(R"({"jsonrpc":"2.0","id":1,"result":null})"), K::NoResult});
  cases.push_back({Script::canned(R"({"jsonrpc":"2.0","result":[]})"), K::Json});
  cases.push_back({Script::canned(R"({"jsonrpc":"2.0","id":null,"error":{"code":3000000000,"message":"x"}})"), K::Json});
  cases.push_back({Script::canned(R"({"jsonrpc":"2.0","id":"s","error":{"code":5,"message":"bad"},"result":[]})"), K::JsonRpc});
  cases.push_back({Script::canned(R"({"jsonrpc":"2.0","id":7,"result":{}})"), K::ExpectedArray});
  for (auto& c : cases) {
    TempDir dir;
    auto peer = FakePeer::unix_socket(dir.file("d.sock"), {c.script});
    DiscoveryServiceClient client(dir.file("d.sock"));
    auto e = expect_error(client.get_all_veltans());
    EXPECT_EQ(e.kind(), c.kind) << e.what();
  }
}

TEST(DiscoveryServiceProvider, TopologyFromSharedCapabilities) {
  using orvane::core::VeltanInfo;
  auto mk = [](std::string id, std::vector<std::string> caps) {
    return VeltanInfo(id, id, "t", "e", std::move(caps), orvane::core::VeltanHealthStatus::Healthy, 0);
  };
  std::vector<VeltanInfo> v{mk("A", {"x", "x"}), mk("B", {"x", "Render"}), mk("C", {"x", "render"}), mk("A", {"x"})};
  auto edges = topology_edges_from_shared_capabilities(v);
  ASSERT_EQ(edges.size(), 6u);
  EXPECT_EQ(edges[0].from, "A");
  EXPECT_EQ(edges[0].to, "B");
  EXPECT_EQ(edges[2].to, "A");  // same id: a self-edge
  EXPECT_EQ(edges[5].from, "C");
  EXPECT_EQ(topology_edges_indexed(v), edges);

  TempDir dir;
  auto provider = DiscoveryServiceProvider::from_client(DiscoveryServiceClient(dir.file("gone.sock")));
  EXPECT_TRUE(run_async(provider.get_topology()).empty());
  EXPECT_THROW(run_async(provider.get_veltans()), DiscoveryError);
  EXPECT_EQ(provider.get_metadata().endpoint, dir.file("gone.sock").string());
}
