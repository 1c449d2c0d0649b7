// The Unix-socket provider: the conversion of one capabilities answer (type from the socket's
// name, else from the capabilities) and the probe of the sockets in its directories, which in a
// shared directory asks only sockets owned by this user or root.
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/discovery/unix_socket_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::discovery;
using nlohmann::json;
using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;
using orvane::testing::run_async;

TEST(UnixSocketProvider, TypeFromNameElseCapabilities) {
  // No directories are needed, since the conversion works on a path and an answer passed to it.
  const UnixSocketProvider provider(std::vector<std::filesystem::path>{});
  // Each row holds a socket path, its answer, and the expected type and name. "ai.worker" gives
  // the type "ai", and "-relay" gives an empty type without turning to its capabilities. Names
  // starting with "unknown", and the bare ".sock", take the type from the capabilities:
  // "storage.put" before "ui.render" still gives "ui-provider", and "x.y" leaves "unknown".
  struct Case {
    const char* path;
    const char* answer;
    const char* type;
    const char* name;
  } cases[] = {
      {"/run/user/1000/tallowick.sock", R"({"capabilities":["ui.render"]})", "tallowick", "tallowick"},
      {"/tmp/unknown-7.sock", R"({"capabilities":["storage.put","ui.render"]})", "ui-provider", "unknown-7"},
      {"/tmp/-relay.sock", R"({"capabilities":["metrics.read"]})", "", "-relay"},
      {"/tmp/ai.worker.sock", R"({"capabilities":[]})", "ai", "ai.worker"},
      {"/tmp/.sock", R"({"capabilities":["inference.run"]})", "ai-provider", ".sock"},
      {"/tmp/unknown.sock", R"({"capabilities":["x.y"]})", "unknown", "unknown"},
      {"/tmp/unknown.sock", R"({"capabilities":["execution.a","identity.b"]})", "security-provider", "unknown"},
  };
  for (const auto& c : cases) {
    auto v = provider.parse_capabilities_response(c.path, json::parse(c.answer));
    EXPECT_EQ(v.veltan_type, c.type) << c.path;
    EXPECT_EQ(v.name, c.name) << c.path;
  }
  // Strings and objects with a string "name" are kept in their order; 42, null and the object
  // whose name is 1 are dropped. The numeric node_id does not count as an id, so the id becomes
  // "unknown".
  auto v = provider.parse_capabilities_response(
      "/tmp/x.sock", json::parse(R"({"node_id":3,"capabilities":["compute.run",42,null,{"name":"compute.stop"},{"name":1,"id":"z"}]})"));
  EXPECT_EQ(v.capabilities, (std::vector<std::string>{"compute.run", "compute.stop"}));
  EXPECT_EQ(v.id, "unknown");
  EXPECT_EQ(v.endpoint, "unix:///tmp/x.sock");
  EXPECT_EQ(v.health, orvane::core::VeltanHealthStatus::Healthy);
  EXPECT_TRUE(v.properties.empty());
  EXPECT_FALSE(v.endpoints);
  // Capabilities that are no array read as none, without an error.
  EXPECT_TRUE(provider.parse_capabilities_response("/tmp/x.sock", json::parse(R"({"capabilities":"a"})")).capabilities.empty());
  EXPECT_EQ(provider.parse_capabilities_response("/tmp/x.sock", json::parse(R"({"node_id":"n1"})")).id, "n1");
}

TEST(UnixSocketProvider, DiscoverAsksAnsweringSockets) {
  TempDir dir;
  // The text is not valid JSON until {id} is replaced with the id of the request.
  const std::string answer = R"({"jsonrpc":"2.0","id":{id},"result":{"node_id":"n1","capabilities":["storage.put"]}})";
  auto good = FakePeer::unix_socket(dir.file("vault.sock"), {Script::canned(answer)});
  auto failing = FakePeer::unix_socket(dir.file("broken.sock"), {Script::canned(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no"}})")});
  auto silent = FakePeer::unix_socket(dir.file("garbage.sock"), {Script::garbage()});
  // The name fits but the file is a regular one, so it must be left out of the result.
  std::ofstream(dir.file("plain.sock")) << "not a socket";
  // The missing second directory must not spoil the search of the first. Of the four entries
  // there, only vault.sock gives a usable answer.
  auto found = run_async(UnixSocketProvider({dir.path(), dir.file("missing")}).discover());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "n1");
  // The name of the socket decides here, although the answer lists a storage capability.
  EXPECT_EQ(found[0].veltan_type, "vault");
  // The socket is asked exactly once; the assertion also guards the index in the next line.
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(json::parse(good.requests()[0])["method"], "capabilities.list");
}

TEST(UnixSocketProvider, SharedDirectoryNeedsOwnOrRootSockets) {
  // Giving a socket to another user is a root privilege, so other users skip the test.
  if (::getuid() != 0) GTEST_SKIP() << "changing a socket's owner needs root";
  TempDir dir;
  const auto shared = dir.file("shared");
  // The mode is set separately because the umask limits what create_directory grants, while chmod
  // sets 01777 exactly: writable for everyone, with the sticky bit.
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string answer = R"({"jsonrpc":"2.0","id":{id},"result":{"capabilities":[]}})";
  // Both peers would give the same answer, so only the owner can make the difference.
  auto mine = FakePeer::unix_socket(shared / "mine.sock", {Script::canned(answer)});
  auto theirs = FakePeer::unix_socket(shared / "theirs.sock", {Script::canned(answer)});
  // The owner has to change before the search runs. The test runs as user 0 here, so 4242 is
  // neither this user nor root.
  ASSERT_EQ(::chown((shared / "theirs.sock").c_str(), 4242, 4242), 0);
  auto found = run_async(UnixSocketProvider({shared}).discover());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "mine");
  // The foreign socket must not even receive a request; dropping its answer afterwards would not
  // be enough.
  EXPECT_TRUE(theirs.requests().empty());
}
