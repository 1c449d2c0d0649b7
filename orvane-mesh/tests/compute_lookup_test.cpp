/*
 * Checks that the compute socket search asks the orchestrator through a runtime, and falls back to
 * COMPUTE_SOCKET when that brings nothing. with_orchestrator sets the environment, starts a fake
 * orchestrator and hands it to the test body. The body builds a lookup from a runtime pointer,
 * passes it to the search, and then reads the peer's counters to see whether the orchestrator was
 * contacted.
 */
#include <gtest/gtest.h>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/mesh/compute_lookup.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"

namespace {
using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;

// The {id} mark is not valid JSON, so it has to be replaced with a real id before the client
// parses the reply. The list must be a complete JSON array.
std::string providers(const char* list) {
  return std::string(R"({"jsonrpc":"2.0","id":{id},"result":)") + list + "}";
}

// The orchestrator is a fake peer at QUENMAR_NERITH_API_SOCKET; COMPUTE_SOCKET is where the
// search lands when the orchestrator gives nothing.
void with_orchestrator(const char* list, const std::function<void(FakePeer&)>& body) {
  TempDir dir;
  const auto sock = dir.file("nerith.sock");
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_NERITH_API_SOCKET", sock.string()}, {"COMPUTE_SOCKET", "/explicit.sock"}}),
                         [&] {
                           // The peer lives until body returns, so its counters can be read after
                           // the lookup.
                           auto peer = FakePeer::unix_socket(sock, {Script::canned(providers(list))});
                           body(peer);
                         });
}

TEST(ComputeLookup, AsksTheOrchestratorThroughTheRuntime) {
  with_orchestrator(
      R"([{"id":"gpu","capabilities":["compute"],"fennic_endpoint":"fennic://gpu","jsonrpc_endpoint":"/gpu.sock","health":"healthy"}])",
      [](FakePeer& peer) {
        // Declared before the lookup, which is built from its address, so the runtime is destroyed
        // after it.
        orvane::core::Runtime runtime({.worker_threads = 1});
        const auto lookup = orvane::mesh::orchestrator_compute_lookup(&runtime);
        // The provider offers both endpoints, and the search takes the JSON-RPC path.
        EXPECT_EQ(orvane::ipc::discover_compute_socket(lookup), "/gpu.sock");
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_NE(peer.requests()[0].find(R"("params":{"domain":"compute","operation":null,"version_req":null})"),
                  std::string::npos);
      });
  // A healthy provider without endpoints leads on to the later steps.
  with_orchestrator(R"([{"id":"gpu","capabilities":[],"health":"healthy"}])", [](FakePeer& peer) {
    orvane::core::Runtime runtime({.worker_threads = 1});
    EXPECT_EQ(orvane::ipc::discover_compute_socket(orvane::mesh::orchestrator_compute_lookup(&runtime)),
              "/explicit.sock");
    // The single request shows that the orchestrator was asked and its answer passed over, not
    // that the question was skipped.
    EXPECT_EQ(peer.requests().size(), 1u);
  });
}

TEST(ComputeLookup, NoRuntimeToBlockOnAsksNobody) {
  // This provider would be usable, so getting /explicit.sock instead of /gpu.sock means the answer
  // was not used.
  with_orchestrator(R"([{"id":"gpu","capabilities":[],"jsonrpc_endpoint":"/gpu.sock","health":"healthy"}])",
                    [](FakePeer& peer) {
                      EXPECT_EQ(orvane::ipc::discover_compute_socket(orvane::mesh::orchestrator_compute_lookup(nullptr)),
                                "/explicit.sock");
                      // On a worker thread of the runtime the lookup must not block either.
                      orvane::core::Runtime runtime({.worker_threads = 1});
                      const auto lookup = orvane::mesh::orchestrator_compute_lookup(&runtime);
                      // The lookup runs on the only worker here. Waiting there for a coroutine
                      // that needs the same thread would hang. The captures live in the lambda
                      // object, which must outlast the coroutine; block_on finishes before it
                      // goes.
                      auto on_worker = [&]() -> boost::asio::awaitable<bool> { co_return !lookup().has_value(); };
                      EXPECT_TRUE(runtime.block_on(on_worker()));
                      // The same peer serves both halves, so zero connections covers the null
                      // runtime and the worker thread.
                      EXPECT_EQ(peer.connections(), 0u);
                    });
}

}  // namespace
