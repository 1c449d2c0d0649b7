// The terminal interface makes itself known to the discovery and coordination services at
// start-up without naming a listener it does not open; the web mode does so only once it listens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/testing/background_process.hpp"
#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using testing::FakePeer;
using testing::Script;

// A discovery service and the coordination service of family "fam7", both answering at once.
struct Peers {
  Sandbox box;
  FakePeer discovery = FakePeer::unix_socket(box.dir().file("run/discovery.sock"),
                                             {Script::canned(R"({"jsonrpc":"2.0","result":{"ok":true},"id":{id}})")});
  FakePeer announce = [this] {
    std::filesystem::create_directories(box.dir().file("run/quenmar"));
    return FakePeer::unix_socket(box.dir().file("run/quenmar/nerith-api-fam7.sock"),
                                 {Script::canned(R"({"jsonrpc":"2.0","result":{},"id":1})")});
  }();
  std::map<std::string, std::string> env() const {
    auto e = box.env();
    e["DISCOVERY_SOCKET"] = discovery.socket_path().string();
    return e;
  }
};

TEST(Registration, TerminalModeNamesNoSocketAndNoPort) {
  const std::vector<std::string> cases[] = {{"--port", "9000", "tui"}, {"tui", "--refresh-rate", "30"}};
  for (const auto& mode_args : cases) {
    Peers peers;
    auto& [box, discovery, announce] = peers;
    const auto env = peers.env();
    std::vector<std::string> args{"--log-format", "json", "--family-id", "fam7"};
    args.insert(args.end(), mode_args.begin(), mode_args.end());
    const Outcome run = run_orvane(args, env);
    const std::string mode = mode_args.front();
    ASSERT_EQ(discovery.requests().size(), 1u) << mode << run.err;
    const auto reg = nlohmann::json::parse(discovery.requests()[0]);
    EXPECT_EQ(reg["method"], "ipc.register");
    EXPECT_EQ(reg["params"]["name"], "orvane");
    EXPECT_EQ(reg["params"]["transports"], nlohmann::json::object()) << reg.dump();
    ASSERT_EQ(announce.requests().size(), 1u) << mode << run.err;
    const auto ann = nlohmann::json::parse(announce.requests()[0]);
    EXPECT_EQ(ann["method"], "veltan.announce");
    EXPECT_EQ(ann["params"]["socket"], "");
  }
}

// Without IPC listeners the web mode names none, and it registers only after HTTP listens.
TEST(Registration, WebModeRegistersOnceListeningAndNamesNoIpcListener) {
  Peers peers;
  auto& [box, discovery, announce] = peers;
  const std::string bind = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
  testing::BackgroundProcess run(ORVANE_BINARY, {"--family-id", "fam7", "--port", "9000", "web", "--bind", bind}, peers.env(),
                                 box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("veltan.announce")) << run.err();
  const std::string err = run.err();
  EXPECT_LT(err.find("Web UI server listening"), err.find("Registering with ecosystem discovery service")) << err;
  ASSERT_EQ(discovery.requests().size(), 1u) << err;
  EXPECT_EQ(nlohmann::json::parse(discovery.requests()[0])["params"]["transports"], nlohmann::json::object());
  ASSERT_EQ(announce.requests().size(), 1u) << err;
  EXPECT_EQ(nlohmann::json::parse(announce.requests()[0])["params"]["socket"], "");
  EXPECT_EQ(run.interrupt(), 0) << run.err();
}

}  // namespace
}  // namespace orvane::e2e
