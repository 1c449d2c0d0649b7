/*
 * Tests how provenance services are found by capability and how a client talks to the three of
 * them: dag, braid and spine. Discovery works on a directory of empty files, under controlled
 * variables, since only names and existence matter to it. The session test skips discovery by
 * setting the sockets by hand, then creates a session, records a contribution and archives, with a
 * separate peer for each service. One id counter runs across all three, so the order of calls
 * decides the ids.
 */
#include "orvane/ipc/provenance_selvane.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;
using Kind = ProvenanceRpcError::Kind;

namespace {
void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "";
}
}  // namespace

TEST(ProvenanceSelvane, Blake3HashIsLittleEndianEverywhere) {
  // af1349b9f5f9a1a6..., 6437b3ac38465133...
  EXPECT_EQ(blake3_hash(std::string_view()), 0xa6a1f9f5b94913afull);
  // The first eight bytes of the digest are read with the lowest byte first: 64 37 b3 ac 38 46 51
  // 33 becomes 0x33514638acb33764. A fixed byte order keeps digests equal across machines.
  EXPECT_EQ(blake3_hash("abc"), 0x33514638acb33764ull);
}

TEST(ProvenanceSelvane, FindsSocketsByCapability) {
  TempDir dir;
  const auto run = dir.path();
  const auto q = run / "quenmar";
  touch(q / "provenance-dag.sock");
  touch(q / "braid.sock.bak");
  touch(q / "braid.SOCK");
  touch(q / ".sock");
  touch(q / "ledger-spine.sock");
  // Lies outside the default directory, so the first block must not find it even though its name
  // contains "braid".
  touch(run / "other" / "mybraidservice.sock");
  touch(run / "explicit.sock");

  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", run.string()}}), [&] {
    EXPECT_EQ(discover_capability_socket("dag.session"), (q / "provenance-dag.sock").string());
    EXPECT_EQ(discover_capability_socket("braid.create"), std::nullopt);  // .bak, .SOCK and .sock do not count
    // The file name holds "spine", not "entry", so the hint is not simply the part of the
    // capability before the dot.
    EXPECT_EQ(discover_capability_socket("entry.append"), (q / "ledger-spine.sock").string());
    auto c = ProvenanceSelvaneClient::discover();
    // The flags stand for dag, braid and spine, in that order.
    EXPECT_EQ(c.availability(), (SelvaneAvailability{true, false, true}));
    EXPECT_EQ(c.next_id(), 1u);
  });
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", run.string()}, {"ECOSYSTEM_RUNTIME_DIR", "other"}}), [&] {
    EXPECT_EQ(discover_capability_socket("contribution.record"), (run / "other" / "mybraidservice.sock").string());
    EXPECT_EQ(discover_capability_socket(".hidden"), (run / "other" / "mybraidservice.sock").string());  // empty hint
  });
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", run.string()},
                           {"DAG_SESSION_SOCKET", (run / "missing.sock").string()},
                           {"PROVENANCE_SELVANE_SOCKET", (run / "explicit.sock").string()}}),
                         [&] {
                           // The dag variable names a missing file, so the search moves on to the
                           // shared variable. That one also decides the spine socket, ahead of the
                           // ledger-spine.sock in the default directory.
                           auto c = ProvenanceSelvaneClient::discover();
                           EXPECT_EQ(c.dag_socket, (run / "explicit.sock").string());
                           EXPECT_EQ(c.spine_socket, (run / "explicit.sock").string());
                           ::setenv("DAG_SESSION_SOCKET", (run / "quenmar" / "braid.SOCK").c_str(), 1);
                           // A file named by a variable only has to exist; the .sock ending
                           // matters just in the directory search.
                           EXPECT_EQ(discover_capability_socket("dag.session"), (q / "braid.SOCK").string());
                         });
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", std::nullopt}, {"ECOSYSTEM_RUNTIME_DIR", "orvane-test-none"}}),
                         [] { EXPECT_EQ(discover_capability_socket("dag.session"), std::nullopt); });
}

TEST(ProvenanceSelvane, SessionCalls) {
  TempDir dir;
  auto dag = FakePeer::unix_socket(dir.file("dag.sock"), {Script::canned(R"({"result":{"session_id":"s-1"},"id":{id}})")});
  auto braid = FakePeer::unix_socket(dir.file("braid.sock"),
                                     {Script::canned(R"({"result":{"braid":"b-1"},"id":{id}})"),
                                      Script::canned(R"({"error":{"code":7,"message":"full"},"id":{id}})")});
  auto spine = FakePeer::unix_socket(dir.file("spine.sock"), {Script::canned(R"({"id":{id}})")});
  ProvenanceSelvaneClient c;
  c.dag_socket = dag.socket_path().string();
  c.braid_socket = braid.socket_path().string();
  c.spine_socket = spine.socket_path().string();

  const auto session = run_async(c.begin_session("render-1"));
  EXPECT_EQ(session.session_id, "s-1");
  EXPECT_EQ(run_async(c.record_contribution(session, {{"node", "n1"}})), (nlohmann::json{{"braid", "b-1"}}));
  EXPECT_EQ(dag.requests()[0], R"({"id":1,"jsonrpc":"2.0","method":"dag.session.create","params":{"name":"render-1"}})");
  const auto braid_req = nlohmann::json::parse(braid.requests()[0]);
  // The digest is taken over the compact JSON text of the contribution and sent as 16 hex digits,
  // padded with zeros.
  EXPECT_EQ(braid_req["params"]["digest"], fmt::format("{:016x}", blake3_hash(R"({"node":"n1"})")));

  auto fails = [&](auto&& f, Kind kind, const char* display) {
    SCOPED_TRACE(display);
    if (const auto e = orvane::testing::catch_error<ProvenanceRpcError>([&] { f(); })) {
      EXPECT_EQ(e->kind(), kind) << e->what();
      EXPECT_EQ(std::string(e->what()).rfind(display, 0), 0u) << e->what();
    }
  };
  fails([&] { run_async(c.record_contribution(session, {})); }, Kind::Rpc, R"(RPC error: {"code":7,"message":"full"})");
  // The spine's reply holds neither result nor error, which is a failure of its own kind and not
  // an empty success.
  fails([&] { run_async(c.archive_session(session)); }, Kind::NoResult, "no result in response");
  c.spine_socket = dir.file("gone.sock").string();
  fails([&] { run_async(c.archive_session(session)); }, Kind::Connect, ("connect " + dir.file("gone.sock").string()).c_str());
  c.dag_socket.reset();
  fails([&] { run_async(c.begin_session("x")); }, Kind::Connect, "connect dag.session: service not discovered");
  // Two calls succeeded and three failed after taking an id, including the one whose socket was
  // gone. The last call found no dag socket and stopped before taking an id, so the next is 6.
  EXPECT_EQ(c.next_id(), 6u);  // five requests went out
}
