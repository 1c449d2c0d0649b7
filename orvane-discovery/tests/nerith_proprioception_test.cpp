// The coordination service's proprioception answer read into its record, against the fake peer.
#include <gtest/gtest.h>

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

namespace {

// Builds a full answer in which only the health status varies. {id} stays in the text for the fake
// peer to fill in, and both channel lists are left out on purpose so that the reader has to cope
// without them.
std::string answer(const std::string& status) {
  return R"({"jsonrpc":"2.0","id":{id},"result":{"timestamp":"2026-12-15T10:00:00+01:00","family_id":"fam",)"
         R"("health":{"percentage":90,"status":")" + status + R"("},"confidence":87.6,)"
         R"("sensory":{"active_sockets":4,"last_scan":"2026-12-15T09:00:00Z"},)"
         R"("self_awareness":{"knows_about":5,"can_coordinate":true,"has_security":true,"has_discovery":true,"has_compute":false},)"
         R"("motor":{"can_deploy":false,"can_execute_graphs":true,"can_coordinate_veltans":true}}})";
}

TEST(NerithApiProvider, ProprioceptionWithoutChannelListsReads) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::canned(answer("healthy"))});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  const auto d = run_async(p.get_proprioception());
  EXPECT_EQ(d.family_id, "fam");
  // Absent channel lists read as empty lists and do not fail the answer.
  EXPECT_TRUE(d.afferent_channels.empty() && d.efferent_channels.empty());
  // The summary draws on three parts of the answer: the health status, knows_about for the 5, and
  // the confidence of 87.6 rounded to 88.
  EXPECT_EQ(d.summary(), "💚 Healthy | 5 veltans | 88% confident");
}

// Status names are matched with their case: "healthy" reads in the test above, while "Healthy"
// makes the whole answer fail.
TEST(NerithApiProvider, ProprioceptionWithACapitalisedStatusFails) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("n.sock"), {Script::canned(answer("Healthy"))});
  auto p = NerithApiProvider::at(dir.file("n.sock"));
  const auto e = expect_error(p.get_proprioception());
  EXPECT_EQ(e.kind(), DiscoveryError::Kind::ParseFailed);
  EXPECT_NE(std::string(e.what()).find("proprioception data"), std::string::npos) << e.what();
  // The message names both what was being read and the rejected value.
  EXPECT_NE(std::string(e.what()).find("unknown variant `Healthy`"), std::string::npos) << e.what();
}

}  // namespace
