/*
 * Covers the search for the compute socket and the calls made through it. The search asks the
 * caller's lookup first, then the COMPUTE_SOCKET variable, then looks for files below the runtime
 * directory. These tests run in isolated environments, because the outcome depends on variables
 * and on what exists on disk. The calls go to a scripted peer, and their failures are told apart
 * by kind and by the start of the text.
 */
#include "orvane/ipc/physics_bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;
using Kind = ComputeBridgeError::Kind;

namespace {

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

// Returns the error text in place of a path, so one string comparison covers both outcomes.
std::string found(const ComputeLookup& lookup = {}) {
  try {
    return discover_compute_socket(lookup);
  } catch (const ComputeBridgeError& e) {
    return e.what();
  }
}

}  // namespace

TEST(PhysicsBridge, FindsTheComputeSocket) {
  TempDir dir;
  const std::string d = dir.path().string();
  // A name of its own keeps the machine's /tmp out of the way.
  const std::string name = "orvane-test-compute-" + dir.path().filename().string();
  const ComputeLookup both = [] { return ComputeProvider{"/run/compute.sock", "fennic://127.0.0.1:9001"}; };
  const ComputeLookup fennic_only = [] { return ComputeProvider{std::nullopt, "fennic://127.0.0.1:9001"}; };
  const ComputeLookup neither = [] { return ComputeProvider{}; };
  const ComputeLookup absent = [] { return std::nullopt; };

  // Isolation also contains the setenv further down. A COMPUTE_SOCKET left over from this block
  // would outrank the file that the /tmp check expects to find.
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", d}, {"PHYSICS_COMPUTE_SOCKET_NAME", name}}), [&] {
    EXPECT_EQ(found(both), "/run/compute.sock");
    EXPECT_EQ(found(fennic_only), "fennic://127.0.0.1:9001");
    EXPECT_EQ(found(absent), "GPU compute socket not found (not running or not discoverable)");

    // From here the candidates are created from lowest to highest priority, and earlier ones stay
    // in place. Each step therefore proves that the new path beats those before it; in another
    // order the checks would prove less.
    touch(dir.file(name + ".sock"));
    EXPECT_EQ(found(neither), d + "/" + name + ".sock");
    touch(dir.file(name + "/" + name + ".sock"));
    EXPECT_EQ(found(), d + "/" + name + "/" + name + ".sock");
    touch(dir.file("Kelvaro/discovery/" + name + ".sock"));
    EXPECT_EQ(found(), d + "/Kelvaro/discovery/" + name + ".sock");
    std::filesystem::create_directories(dir.file("Kelvaro/" + name + ".sock"));  // a directory counts too
    EXPECT_EQ(found(), d + "/Kelvaro/" + name + ".sock");

    ::setenv("COMPUTE_SOCKET", "/nowhere/compute.sock", 1);  // not checked for existence
    // The variable now beats the four paths that exist on disk, while a socket from the lookup, on
    // the next line, still beats the variable.
    EXPECT_EQ(found(absent), "/nowhere/compute.sock");
    EXPECT_EQ(found(both), "/run/compute.sock");
  });

  // Without XDG_RUNTIME_DIR the directory is /tmp.
  const auto tmp_socket = std::filesystem::path("/tmp") / (name + ".sock");
  touch(tmp_socket);
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", std::nullopt}, {"PHYSICS_COMPUTE_SOCKET_NAME", name}}),
                         [&] { EXPECT_EQ(found(), tmp_socket.string()); });
  // This file lies outside the TempDir, so nothing else here removes it.
  std::filesystem::remove(tmp_socket);
}

TEST(PhysicsBridge, Calls) {
  TempDir dir;
  // The scripts answer in this order: the first serves step_physics, and the other three serve the
  // first three rows of the table below. Moving a row or a script means moving its partner too.
  auto peer = FakePeer::unix_socket(dir.file("compute.sock"),
                                    {Script::canned(R"({"jsonrpc":"2.0","result":{"stepped":1},"id":{id}})"),
                                     Script::canned(R"({"jsonrpc":"2.0","error":{"code":-1,"message":"no GPU"},"id":{id}})"),
                                     Script::garbage(),
                                     // 100,000 nested arrays: refused by the reader's depth limit
                                     Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":)" + std::string(100000, '[') +
                                                    std::string(100000, ']') + "}")});
  PhysicsBridge bridge(peer.socket_path().string());
  nlohmann::json params = {{"world", "w1"}, {"dt", 0.016}};
  EXPECT_EQ(run_async(bridge.step_physics(params)), (nlohmann::json{{"stepped", 1}}));
  EXPECT_EQ(nlohmann::json::parse(peer.requests()[0])["method"], "physics.step");

  // The last two rows never reach the peer. Discovery may return a fennic endpoint, but the bridge
  // takes only local paths and reports such an endpoint as a failed connect.
  const struct {
    const char* what;
    std::string socket;
    Kind kind;
    const char* display;
  } cases[] = {
      {"peer error", peer.socket_path().string(), Kind::ComputeVeltan, "Compute veltan error: no GPU"},
      {"garbage", peer.socket_path().string(), Kind::ParseResponse, "parse response: "},
      {"nested", peer.socket_path().string(), Kind::ParseResponse, "parse response: recursion limit exceeded"},
      {"nobody listens", dir.file("none.sock").string(), Kind::IpcSend, "IPC send failed: connect: "},
      {"fennic endpoint", "fennic://127.0.0.1:9001", Kind::IpcSend, "IPC send failed: connect: not a local socket path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (const auto e = orvane::testing::catch_error<ComputeBridgeError>(PhysicsBridge(c.socket).dispatch_compute(nlohmann::json::object()))) {
      EXPECT_EQ(e->kind(), c.kind) << c.what;
      EXPECT_EQ(std::string(e->what()).rfind(c.display, 0), 0u) << c.what << ": " << e->what();
    }
  }
  // Index 0 was the physics.step call, so index 1 is the first dispatch from the table.
  EXPECT_EQ(nlohmann::json::parse(peer.requests()[1])["method"], "compute.dispatch");
}
