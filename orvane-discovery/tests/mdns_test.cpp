// The mDNS provider: its HTTP operations against the fake peer, and a whole discovery run inside a
// network namespace of its own (loopback with multicast) against a real responder.
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "orvane/discovery/mdns_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

#include "expect_error.hpp"

using namespace orvane::discovery;
using orvane::discovery::test_support::expect_error;
using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::run_async;
using K = DiscoveryError::Kind;

namespace {
MdnsVisualizationProvider provider_at(const FakePeer& peer) {
  return MdnsVisualizationProvider(peer.base_url(), ProviderMetadata{"p", peer.base_url(), "http", {}});
}
}  // namespace

TEST(MdnsProvider, HttpOperations) {
  auto peer = FakePeer::tcp({Script::http(404, "{}"), Script::http(200, R"({"veltans":[],"other":1})"),
                             Script::http(200, "{}"), Script::http(200, R"({"edges":[{"from":"a","to":"b","edge_type":"peer"}]})"),
                             Script::http(200, R"([{"id":"a","name":"a","type":"x","endpoint":"","capabilities":[],"health":"Healthy","last_seen":0}])")});
  auto p = provider_at(peer);
  auto e = expect_error(p.get_veltans());
  EXPECT_EQ(e.kind(), K::ProviderErrorStatus);
  EXPECT_STREQ(e.what(), "Provider returned error status: 404");
  EXPECT_EQ(e.endpoint(), peer.base_url());
  EXPECT_TRUE(run_async(p.get_veltans()).empty());
  e = expect_error(p.get_veltans());
  EXPECT_EQ(e.kind(), K::ParseFailed);
  EXPECT_EQ(std::string(e.what()).rfind("Failed to parse veltans response: JSON parse error: ", 0), 0u) << e.what();
  auto edges = run_async(p.get_topology());
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].to, "b");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].rfind("GET /api/v1/veltans/discovered HTTP/1.1", 0), 0u);
  EXPECT_EQ(requests[3].rfind("GET /api/v1/topology HTTP/1.1", 0), 0u);
  // The bare list is read as well as the object.
  const auto listed = run_async(p.get_veltans());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "a");

  peer.stop();
  e = expect_error(p.get_topology());
  EXPECT_EQ(e.kind(), K::MdnsFailed);
  EXPECT_EQ(std::string(e.what()).rfind("mDNS discovery failed: Failed to query topology: ", 0), 0u) << e.what();
}

namespace {
// Exit codes of the namespace child that mean "cannot run here".
constexpr int kNoNamespace = 77;
constexpr int kNoMulticast = 78;
constexpr int kNoResponder = 79;

/// Starts the responder; its pid and HTTP port once it reports ready, else pid -1.
std::pair<pid_t, int> start_responder() {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, 0};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string script = std::string(ORVANE_DISCOVERY_HELPERS_DIR) + "/mdns_responder.py";
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {-1, 0};
  }
  std::string out;
  char buf[256];
  pollfd pfd{fds[0], POLLIN, 0};
  while (out.find('\n') == std::string::npos && ::poll(&pfd, 1, 30000) > 0) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (out.rfind("ready ", 0) != 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return {-1, 0};
  }
  return {pid, std::atoi(out.c_str() + 6)};
}

int discover_in_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) return kNoNamespace;
  if (std::system("/usr/sbin/ip link set lo up multicast on && /usr/sbin/ip route add 224.0.0.0/4 dev lo") != 0)
    return kNoMulticast;
  const auto [pid, port] = start_responder();
  if (pid < 0) return kNoResponder;
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);

  auto found = run_async(MdnsVisualizationProvider::discover_for_service(kVisualizationServiceType, std::chrono::seconds(3)));
  // The address comes from the A record of the SRV target, the port from the SRV record.
  EXPECT_EQ(found.size(), 1u);
  if (!found.empty()) {
    const auto m = found[0].get_metadata();
    EXPECT_EQ(found[0].endpoint(), endpoint);
    EXPECT_EQ(m.endpoint, endpoint);
    EXPECT_EQ(m.name, "Lab Viewer");
    EXPECT_EQ(m.capabilities, (std::vector<std::string>{"visualization.veltan-provider",
                                                        "visualization.topology-provider", "foo", "bar"}));
    auto veltans = run_async(found[0].get_veltans());
    EXPECT_EQ(veltans.size(), 1u);
    if (!veltans.empty()) {
      EXPECT_EQ(veltans[0].id, "lab-1");
    }
    EXPECT_EQ(run_async(found[0].get_topology()).size(), 1u);
  }
  // The responder multicasts a record at most once a second (RFC 6762, 6.2): let that pass.
  ::usleep(1500 * 1000);
  // A time-out shorter than the listening time still returns what was heard until then.
  auto early = run_async(MdnsVisualizationProvider::discover_for_service(kVisualizationServiceType,
                                                                         std::chrono::milliseconds(700)));
  EXPECT_EQ(early.size(), 1u);
  // Nobody offers this type; the printer's records are not taken for it.
  EXPECT_TRUE(run_async(MdnsVisualizationProvider::discover_for_service("_nothing._tcp.local",
                                                                        std::chrono::seconds(2))).empty());

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ::testing::Test::HasFailure() ? 1 : 0;
}
}  // namespace

TEST(MdnsProvider, DiscoversResponderInNetworkNamespace) {
  const int status = orvane::testing::run_isolated({}, discover_in_namespace);
  if (status == kNoNamespace) GTEST_SKIP() << "network namespaces are not permitted here (unshare(CLONE_NEWNET) failed)";
  if (status == kNoMulticast) GTEST_SKIP() << "cannot enable multicast on the namespace's loopback (needs /usr/sbin/ip)";
  if (status == kNoResponder) GTEST_SKIP() << "the python3-zeroconf responder did not start";
  EXPECT_EQ(status, 0) << "the discovery inside the namespace failed (its messages are above)";
}
