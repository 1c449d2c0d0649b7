// The ordered provider search against fake peers. Every case runs in a child process with its own
// environment; the search directories (runtime, legacy temporary and alternative run directory)
// all lie in the child's private temporary tree, and the log lines of the search are read back.
#include <utility>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/discovery/retry.hpp"
#include "orvane/discovery/search.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::discovery {
namespace {

namespace fs = std::filesystem;
using orvane::testing::FakePeer;
using orvane::testing::Script;
using Kind = KnownVisualizationProvider::Kind;
using Lines = std::vector<std::string>;

// The help is logged a line at a time: a log line never holds a line break.
const Lines kHelp = {
    "WARN ⚠️  No visualization data providers found!", "WARN Recommended options (TRUE VELTAN):",
    "WARN 1. Discovery service: Start ecosystem discovery for live veltan topology",
    "WARN 2. JSON-RPC (PRIMARY): QUENMAR_URL=unix:///run/user/$UID/quenmar-device-management.sock",
    "WARN 3. Auto-discovery: ORVANE_ENABLE_MDNS=true (default)",
    "WARN Development: Build with --features test-fixtures for test fixtures (mocks only in tests)",
    "WARN 💡 Display will start with an empty graph (SHOWCASE_MODE=true shows tutorial data)"};

Lines last_lines(const Lines& lines, std::size_t n) {
  return lines.size() < n ? lines : Lines(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
}

Lines with_help(Lines lines) {
  lines.insert(lines.end(), kHelp.begin(), kHelp.end());
  return lines;
}

const std::string kAnswer = R"({"jsonrpc":"2.0","id":{id},"result":{}})";

/// The child's search directories, all private: the runtime directory of the isolated helper and
/// two more, named by a capability registry file in place of /tmp and /var/run/Kelvaro.
struct Sandbox {
  fs::path run, legacy, alt;
  Sandbox() {
    run = ::getenv("XDG_RUNTIME_DIR");
    legacy = run.parent_path() / "legacy";
    alt = run.parent_path() / "alt";
    fs::create_directories(legacy);
    fs::create_directories(alt);
    const fs::path registry = run.parent_path() / "registry.toml";
    std::ofstream(registry) << "[network.fallbacks]\nlegacy_tmp_prefix = \"" << legacy.string()
                            << "\"\nalternative_run_dir = \"" << alt.string() << "\"\n";
    ::setenv("ORVANE_CAPABILITY_REGISTRY", registry.c_str(), 1);
  }
};

struct Outcome {
  std::vector<Kind> kinds;
  std::vector<ProviderMetadata> metadata;
  Lines lines;      // "LEVEL message" of the search's own target
  std::string log;  // everything logged
};

Outcome run_search() {
  Outcome out;
  out.log = orvane::testing::capture_log([&] {
    for (auto& p : orvane::testing::run_async(discover_visualization_providers())) {
      out.kinds.push_back(p.kind());
      out.metadata.push_back(p.get_metadata());
    }
  });
  std::istringstream in(out.log);
  for (std::string line; std::getline(in, line);) {
    const auto event = nlohmann::json::parse(line);
    if (event["target"] == "orvane_discovery")
      out.lines.push_back(event["level"].get<std::string>() + " " + event["fields"]["message"].get<std::string>());
  }
  return out;
}

const std::string kStage1 = "INFO 🧠 Attempting Nerith API discovery (central coordinator)...";
const std::string kStage1Failed =
    "DEBUG Nerith API not available: Nerith API not found. Is Quenmar sorvenne serve running? (looking for "
    "quenmar-nerith-api-kez0.sock)";
const std::string kStage1Tip = "INFO 💡 Tip: Start 'sorvenne serve' for Nerith API coordination";
const std::string kStage2 = "INFO 🔍 Attempting discovery service (fallback)...";
const std::string kStage3 = "INFO 🔌 Attempting JSON-RPC discovery (Unix sockets)...";

TEST(ProviderSearch, CoordinationServiceIsReturnedAloneAndNothingElseIsAsked) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    Sandbox box;
    auto nerith = FakePeer::unix_socket(box.run / "quenmar-nerith-api-kez0.sock", {Script::canned(kAnswer)});
    auto registry = FakePeer::unix_socket(box.run / "discovery-service-kez0.sock", {Script::canned(kAnswer)});
    auto rpc = FakePeer::unix_socket(box.run / "quenmar-ui.sock", {Script::canned(kAnswer)});
    const auto out = run_search();
    EXPECT_EQ(out.kinds, std::vector<Kind>{Kind::NerithApi});
    EXPECT_EQ(out.lines, (Lines{kStage1, "INFO ✅ Nerith API connected - using as primary provider"}));
    ASSERT_EQ(nerith.requests().size(), 1u);
    EXPECT_NE(nerith.requests()[0].find("nerith_api.get_proprioception"), std::string::npos);
    EXPECT_EQ(registry.connections(), 0u);
    EXPECT_EQ(rpc.connections(), 0u);
  });
}

TEST(ProviderSearch, DiscoveryServiceIsTheFallback) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    Sandbox box;
    auto registry = FakePeer::unix_socket(box.run / "discovery-service-kez0.sock",
                                          {Script::canned(R"({"jsonrpc":"2.0","id":1,"result":{"status":"ok"}})")});
    auto rpc = FakePeer::unix_socket(box.run / "quenmar-ui.sock", {Script::canned(kAnswer)});
    const auto out = run_search();
    EXPECT_EQ(out.kinds, std::vector<Kind>{Kind::DiscoveryService});
    ASSERT_EQ(out.metadata.size(), 1u);
    EXPECT_EQ(out.metadata[0].endpoint, (box.run / "discovery-service-kez0.sock").string());
    EXPECT_EQ(out.lines, (Lines{kStage1, kStage1Failed, kStage1Tip, kStage2,
                                "INFO ✅ Discovery service connected - using as fallback provider"}));
    ASSERT_EQ(registry.requests().size(), 1u);
    EXPECT_EQ(registry.requests()[0], R"({"id":1,"jsonrpc":"2.0","method":"health.check","params":{}})");
    EXPECT_EQ(rpc.connections(), 0u);
  });
}

TEST(ProviderSearch, FirstAnsweringStandardSocketIsTheThirdAlternative) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    Sandbox box;
    // The device-management candidate is a plain file: found, but it takes no connection.
    std::ofstream(box.run / "quenmar-device-management.sock") << "x";
    // The discovery service's socket exists but does not answer its probe.
    auto mute = FakePeer::unix_socket(box.run / "discovery-service-kez0.sock",
                                      {Script::canned(R"({"jsonrpc":"2.0","id":1,"result":null})")});
    auto ui = FakePeer::unix_socket(box.run / "quenmar-ui.sock", {Script::canned(kAnswer)});
    auto later = FakePeer::unix_socket(box.alt / "quenmar.sock", {Script::canned(kAnswer)});
    const auto out = run_search();
    EXPECT_EQ(out.kinds, std::vector<Kind>{Kind::JsonRpc});
    ASSERT_EQ(out.metadata.size(), 1u);
    EXPECT_EQ(out.metadata[0].endpoint, "unix://" + (box.run / "quenmar-ui.sock").string());
    EXPECT_EQ(out.lines, (Lines{kStage1, kStage1Failed, kStage1Tip, kStage2,
                                "DEBUG Discovery service not available: No result in response (discovery service)",
                                "INFO 💡 Tip: Start ecosystem discovery service for veltan discovery", kStage3,
                                "INFO ✅ JSON-RPC provider connected - TRUE VELTAN protocol!"}));
    EXPECT_EQ(later.connections(), 0u);
  });
}

TEST(ProviderSearch, EveryHintIsTriedInOrderAndRefusedOnesAreNamed) {
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_ENABLE_MDNS", "false"}}), [] {
    Sandbox box;
    auto a = FakePeer::unix_socket(box.run.parent_path() / "a.sock", {Script::canned(kAnswer)});
    auto b = FakePeer::unix_socket(box.run.parent_path() / "b.sock", {Script::canned(kAnswer)});
    auto legacy = FakePeer::unix_socket(box.run.parent_path() / "legacy.sock", {Script::canned(kAnswer)});
    const std::string hints = "unix://" + a.socket_path().string() + ",\t" + b.socket_path().string() +
                              " ,,http://u:pw@host/,UNIX:///c.sock,/missing.sock,";
    ::setenv("ORVANE_DISCOVERY_HINTS", hints.c_str(), 1);
    ::setenv("QUENMAR_URL", legacy.socket_path().c_str(), 1);
    const auto out = run_search();
    EXPECT_EQ(out.kinds, (std::vector<Kind>{Kind::JsonRpc, Kind::JsonRpc}));
    ASSERT_EQ(out.metadata.size(), 2u);
    EXPECT_EQ(out.metadata[0].endpoint, "unix://" + a.socket_path().string());
    EXPECT_EQ(out.metadata[1].endpoint, "unix://" + b.socket_path().string());
    const auto from = std::find(out.lines.begin(), out.lines.end(),
                                "INFO Trying discovery hints: " + hide_userinfo(hints));
    ASSERT_NE(from, out.lines.end());
    const std::string skip = ": use a Unix socket path or unix:// URL (HTTP discovery was removed)";
    EXPECT_EQ(Lines(from + 1, out.lines.end()),
              (Lines{"INFO ✅ Connected to JSON-RPC provider at " + a.socket_path().string(),
                     "INFO ✅ Connected to JSON-RPC provider at " + b.socket_path().string(),
                     "WARN Skipping discovery hint \"http://***@host/\"" + skip,
                     "WARN Skipping discovery hint \"UNIX:///c.sock\"" + skip,
                     "DEBUG JSON-RPC connection failed: I/O error",
                     "INFO ✅ Discovery complete: 2 provider(s) available"}));
    // mDNS was switched off, and the legacy setting is not read once hints answered.
    EXPECT_EQ(out.log.find("mDNS"), std::string::npos);
    EXPECT_EQ(legacy.connections(), 0u);
    EXPECT_EQ(out.log.find(":pw@"), std::string::npos);
  });
}

TEST(ProviderSearch, LegacySocketAnswersWithoutSummary) {
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_ENABLE_MDNS", "no"}, {"ORVANE_DISCOVERY_HINTS", ""}}), [] {
    Sandbox box;
    auto legacy = FakePeer::unix_socket(box.run.parent_path() / "legacy.sock", {Script::canned(kAnswer)});
    ::setenv("QUENMAR_URL", legacy.socket_path().c_str(), 1);
    const auto out = run_search();
    EXPECT_EQ(out.kinds, std::vector<Kind>{Kind::JsonRpc});
    ASSERT_GE(out.lines.size(), 3u);
    EXPECT_EQ(Lines(out.lines.end() - 3, out.lines.end()),
              (Lines{"INFO Trying discovery hints: ", "INFO Trying legacy QUENMAR_URL: " + legacy.socket_path().string(),
                     "INFO ✅ Connected to JSON-RPC provider at " + legacy.socket_path().string()}));
  });
}

TEST(ProviderSearch, NothingPresentWalksEveryStageInOrder) {
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_ENABLE_MDNS", "False "}}), [] {
    Sandbox box;
    const auto out = run_search();
    EXPECT_TRUE(out.kinds.empty());
    EXPECT_EQ(out.lines,
              with_help(Lines{kStage1, kStage1Failed, kStage1Tip, kStage2,
                     "DEBUG Discovery service not available: Discovery service not found. Is it running? (looking "
                     "for discovery-service-kez0.sock)",
                     "INFO 💡 Tip: Start ecosystem discovery service for veltan discovery", kStage3,
                     "DEBUG JSON-RPC discovery failed: No JSON-RPC providers found: Tried DH-1 search dirs (4 dirs) "
                     "with socket names: quenmar-device-management, quenmar-ui, discovery-service, quenmar. Set "
                     "QUENMAR_URL=unix:///path/to/socket or QUENMAR_SOCKET_DIR for custom path",
                     "DEBUG 💡 Tip: Ensure Quenmar device_management_server is running"}));
  });
}

TEST(ProviderSearch, NothingAnsweringEndsInTheHelpTextAndAnEmptyList) {
  const std::pair<const char*, const char*> cases[] = {
      // value of QUENMAR_URL, its warning (none: no legacy line at all)
      {nullptr, nullptr},
      {" /run/x.sock", "\" /run/x.sock\""},
      {"http://admin:hunter2@example.invalid:8080/api", "\"http://***@example.invalid:8080/api\""},
      {"", "\"\""},
  };
  for (const auto& [url, quoted] : cases) {
    ORVANE_EXPECT_ISOLATED(({{"ORVANE_ENABLE_MDNS", "false"}, {"QUENMAR_URL", url ? std::optional<std::string>(url) : std::nullopt}}),
                           [&] {
                             Sandbox box;
                             const auto out = run_search();
                             EXPECT_TRUE(out.kinds.empty());
                             ASSERT_FALSE(out.lines.empty());
                             EXPECT_EQ(last_lines(out.lines, kHelp.size()), kHelp);
                             const bool warned =
                                 quoted && std::find(out.lines.begin(), out.lines.end(),
                                                     std::string("WARN QUENMAR_URL ") + quoted +
                                                         " is not a Unix socket path; HTTP discovery was removed — use "
                                                         "e.g. unix:///run/user/$UID/quenmar-device-management.sock") !=
                                                out.lines.end();
                             EXPECT_EQ(warned, quoted != nullptr);
                             EXPECT_EQ(out.log.find("hunter2"), std::string::npos);
                           });
  }
}

TEST(ProviderSearch, MdnsRunsOnlyWhenSwitchedOnExactly) {
  for (const char* value : {"1", "yes", "false", "", " true"}) {
    ORVANE_EXPECT_ISOLATED(({{"ORVANE_ENABLE_MDNS", value}}), [&] {
      Sandbox box;
      const auto out = run_search();
      EXPECT_EQ(std::find(out.lines.begin(), out.lines.end(), "INFO Attempting mDNS auto-discovery..."), out.lines.end())
          << value;
      EXPECT_EQ(last_lines(out.lines, kHelp.size()), kHelp);
    });
  }
}

TEST(RetryPolicyEnv, DelaysComeFromTheEnvironmentAtEachCall) {
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_RETRY_INITIAL_MS", "250"}, {"ORVANE_RETRY_MAX_SECS", "30"}}), [] {
    const auto p = RetryPolicy::create(7);
    EXPECT_EQ(p.initial_delay, std::chrono::milliseconds(250));
    EXPECT_EQ(p.max_delay, std::chrono::seconds(30));
    EXPECT_EQ(p.max_attempts, 7u);
    EXPECT_EQ(p.backoff_multiplier, 2.0);
    EXPECT_TRUE(p.jitter);
    ::setenv("ORVANE_RETRY_INITIAL_MS", "12ms", 1);
    ::setenv("ORVANE_RETRY_MAX_SECS", "-1", 1);
    const auto d = RetryPolicy::default_policy();
    EXPECT_EQ(d.initial_delay, std::chrono::milliseconds(100));
    EXPECT_EQ(d.max_delay, std::chrono::seconds(10));
    EXPECT_EQ(d.max_attempts, 3u);
  });
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_RETRY_MAX_SECS", "18446744073709551615"}}), [] {
    // The largest setting saturates; spreading it must not wrap to a short or negative delay.
    const auto max = RetryPolicy::default_policy().max_delay;
    for (int i = 0; i < 50; ++i) EXPECT_GE(add_jitter(max), max / 10 * 7);
  });
}

}  // namespace
}  // namespace orvane::discovery
