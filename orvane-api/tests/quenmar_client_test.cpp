/*
 * Checks the client in two ways: offline on plain values, and over loopback HTTP against a
 * `FakePeer` that plays a fixed list of replies. The offline tests cover record conversion,
 * construction and an error's text. The HTTP test makes its calls in the order of the scripts,
 * good replies before failing ones, and stops the peer last to reach the connection error.
 */
#include "orvane/api/quenmar_client.hpp"

#include <gtest/gtest.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::api;
using orvane::core::VeltanHealthStatus;
using orvane::core::VeltanInfo;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using Kind = QuenmarClientError::Kind;

TEST(QuenmarClient, ConvertsDescribedServices) {
  const struct {
    const char* health;
    VeltanHealthStatus status;
  } cases[] = {{"HEALTHY", VeltanHealthStatus::Healthy}, {"Healthy", VeltanHealthStatus::Healthy},
               {"warning", VeltanHealthStatus::Warning}, {"CRITICAL", VeltanHealthStatus::Critical},
               {"degraded", VeltanHealthStatus::Unknown}, {"ok", VeltanHealthStatus::Unknown},
               {"", VeltanHealthStatus::Unknown}};
  // Health text is matched whatever its case, and a word outside the three known ones, such as
  // "ok", gives Unknown instead of an error. The repeated capability "a" must come through twice.
  for (const auto& c : cases) {
    DiscoveredVeltan d{"id-1", "Svc", "compute", "unix:///s.sock", {"a", "a"}, c.health, 0};
    const VeltanInfo v = std::move(d).into_veltan_info();
    EXPECT_EQ(v, VeltanInfo("id-1", "Svc", "compute", "unix:///s.sock", {"a", "a"}, c.status, 0)) << c.health;
  }
}

TEST(QuenmarClient, Construction) {
  // The constructor takes any text as it stands, so a malformed URL is no error at this point.
  for (const char* url : {"", "not a url", "http://127.0.0.1:3000"}) {
    QuenmarClient q(url);
    EXPECT_EQ(q.base_url(), url);
    EXPECT_FALSE(q.offline());
    EXPECT_EQ(q.client().timeout(), std::chrono::seconds(30));
  }
  EXPECT_STREQ(QuenmarClientError::api_error(503, "http://x/y").what(), "Quenmar API returned error status: 503\nURL: http://x/y");
}

TEST(QuenmarClient, ServicesAndTopologyOverHttp) {
  const std::string veltans =
      R"({"veltans":[{"id":"v1","name":"One","veltan_type":"ui","endpoint":"/s","capabilities":["ui.render"],)"
      R"("health":"Healthy","last_seen":5}]})";
  const std::string topology = R"({"nodes":[{"id":"v1"}],"edges":[{"from":"v1","to":"v2","edge_type":"data"}]})";
  // Replies are used up in order: the first two serve the listing and the topology, the 503 and
  // the wrongly typed body serve the first two `fails` calls.
  auto peer = FakePeer::tcp({Script::http(200, veltans), Script::http(200, topology), Script::http(503, ""),
                             Script::http(200, R"({"veltans":5})")});
  QuenmarClient q(peer.base_url());
  auto list = run_async(q.discover_veltans());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], VeltanInfo("v1", "One", "ui", "/s", {"ui.render"}, VeltanHealthStatus::Healthy, 5));
  auto edges = run_async(q.get_topology());
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].edge_type, "data");
  // `rfind(x, 0) == 0` is a prefix test, so the headers after the request line do not matter.
  EXPECT_EQ(peer.requests()[0].rfind("GET /api/v1/veltans/discovered HTTP/1.1", 0), 0u);
  EXPECT_EQ(peer.requests()[1].rfind("GET /api/v1/topology HTTP/1.1", 0), 0u);

  auto fails = [&](Kind kind, const std::string& start) {
    SCOPED_TRACE(start);
    if (const auto e = orvane::testing::catch_error<QuenmarClientError>(q.discover_veltans())) {
      EXPECT_EQ(e->kind(), kind) << e->what();
      EXPECT_EQ(std::string(e->what()).rfind(start, 0), 0u) << e->what();
    }
  };
  fails(Kind::ApiError, "Quenmar API returned error status: 503\nURL: " + peer.base_url() + "/api/v1/veltans/discovered");
  fails(Kind::Parse, "Failed to parse Quenmar response: JSON parse error: invalid type");
  peer.stop();
  fails(Kind::Connection, "Failed to connect to Quenmar at " + peer.base_url() + "/api/v1/veltans/discovered: HTTP request failed: ");
}
