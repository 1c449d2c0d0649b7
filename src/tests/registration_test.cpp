// The announcement to the coordination service: the request, where it goes, and what each peer
// behaviour leads to (each case in a process of its own, its log captured as JSON lines).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"
#include "registration/registration.hpp"

namespace orvane::registration {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePeer;
using testing::run_async;
using testing::Script;
using testing::TempDir;
using ::testing::ElementsAre;

// The events that `body` logs at DEBUG and above, read back from standard error.
std::vector<json> logged(const std::function<void()>& body) {
  // Standard error is redirected at the descriptor level, so whatever the process writes to
  // descriptor 2 while the body runs lands in the file, whichever stream or library wrote it.
  TempDir dir;
  const auto file = dir.file("err.log");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Keeps a second descriptor for the original standard error, which the later dup2 puts back once
  // the body has run.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  core::log::install(core::log::Options{core::log::Filter::parse("debug"), core::log::Layout::Json, false});
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(fd);
  std::vector<json> events;
  std::ifstream in(file);
  // Each captured line must be JSON. Any other text written to standard error during the body
  // makes the parse throw, so the body should do nothing but the work under test.
  for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
  return events;
}

// Reduces each event to its level and message, such as "INFO Nerith API veltan.announce accepted".
// Events of other targets are dropped, so the exact lists in the tests below are not disturbed by
// what other modules log at DEBUG.
std::vector<std::string> messages(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e["target"] == "orvane::registration") out.push_back(e["level"].get<std::string>() + " " + e["fields"]["message"].get<std::string>());
  return out;
}

// Puts the payload's length before it as four bytes, highest byte first. The 24-byte rejection
// used below gets the prefix 00 00 00 18 in hex.
std::string be32_frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The braces build the string from four separate characters, so the zero bytes of a short length
  // are kept. Each cast keeps only the low eight bits of the shifted value.
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         payload;
}

// Short limits, so that the cases with a peer that never completes a line run into their timeout
// within a fraction of a second.
const AnnounceLimits quick{500ms, 500ms, 500ms, 300ms};

TEST(Announce, RequestKeysAndValues) {
  const std::string line = announce_request_line("/run/o.sock");
  ASSERT_EQ(line.back(), '\n');
  // The first line feed is also the last character, so the request is exactly one line. A line
  // feed inside it would end the message early for a peer that reads by line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find(' '), std::string::npos);
  // ordered_json keeps the keys in the order of the text. The plain json type sorts them, so with
  // it the order checks below would pass for any order sent.
  const auto doc = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys, params;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  for (const auto& [k, v] : doc["params"].items()) params.push_back(k);
  EXPECT_THAT(keys, ElementsAre("id", "jsonrpc", "method", "params"));
  EXPECT_THAT(params, ElementsAre("capabilities", "cost_hints", "latency_estimates", "methods", "signal_tiers", "socket",
                                  "veltan", "version"));
  // These checks look at the raw text because parsed numbers would hide the difference: costs are
  // written with a fraction, as 10.0, and latencies as whole numbers, as 5.
  EXPECT_NE(line.find(R"("cost_hints":{"accessibility":10.0,"render":30.0,"ui":20.0})"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("latency_estimates":{"accessibility":5,"render":16,"ui":10})"), std::string::npos);
  EXPECT_NE(line.find(R"({"id":1,"jsonrpc":"2.0","method":"veltan.announce","params":{"capabilities":["render","ui","accessibility"])"),
            std::string::npos);
  // The size together with the first and last entries, at 0 and 41, catches a method added, lost
  // or moved at either end without repeating the whole list.
  EXPECT_EQ(doc["params"]["methods"].size(), 42u);
  EXPECT_EQ(doc["params"]["methods"][0], "ui.render");
  EXPECT_EQ(doc["params"]["methods"][41], "capabilities.list");
  EXPECT_EQ(doc["params"]["socket"], "/run/o.sock");
  EXPECT_EQ(doc["params"]["signal_tiers"], json::array({"meta"}));
  // An own socket path that is not text is sent with its invalid bytes replaced.
  EXPECT_NE(announce_request_line("/run/\xff.sock").find("\"socket\":\"/run/\xEF\xBF\xBD.sock\""), std::string::npos);
}

TEST(Announce, SocketPathFromTheEnvironment) {
  const std::pair<testing::EnvVars, std::string> cases[] = {
      {{{"XDG_RUNTIME_DIR", std::nullopt}}, "/tmp/quenmar/nerith-api-kez0.sock"},
      {{{"XDG_RUNTIME_DIR", ""}}, "/quenmar/nerith-api-kez0.sock"},
      {{{"XDG_RUNTIME_DIR", "/r"}, {"FAMILY_ID", "fam"}}, "/r/quenmar/nerith-api-fam.sock"},
  };
  // The environment belongs to the whole process, so each case computes the path in a child. With
  // XDG_RUNTIME_DIR unset the path starts at /tmp, and FAMILY_ID replaces the "kez0" in the
  // socket's name.
  for (const auto& [env, path] : cases)
    EXPECT_EQ(testing::run_isolated(env, [&] { return nerith_announce_socket() == path ? 0 : 1; }), 0) << path;
}

// Runs the announcement in a child whose runtime directory is `dir`, with the coordination
// service played by `scripts` (none: nothing listens).
void expect_announce(const TempDir& dir, testing::EnvVars env, std::optional<std::vector<Script>> scripts,
                     const std::function<void(const std::vector<std::string>&, const std::vector<std::string>&)>& check) {
  // env is taken by value, so adding the runtime directory here does not change the caller's list.
  env.push_back({"XDG_RUNTIME_DIR", dir.path().string()});
  EXPECT_EQ(testing::run_isolated(env, [&] {
              std::optional<FakePeer> peer;
              if (scripts) {
                // A Unix socket cannot be bound in a directory that does not exist, and the
                // announcement's path lies in "quenmar" below the runtime directory.
                std::filesystem::create_directories(dir.file("quenmar"));
                // The path is computed inside the child, where XDG_RUNTIME_DIR and any FAMILY_ID
                // are already set, so the peer listens exactly where the announcement will
                // connect.
                peer.emplace(FakePeer::unix_socket(nerith_announce_socket(), *scripts));
              }
              // Only the announcement runs under the log capture; the peer is set up before it,
              // and the checks run after standard error is restored.
              const auto events = logged([] { run_async(announce_to_nerith_api(quick)); });
              check(messages(events), peer ? peer->requests() : std::vector<std::string>{});
              // Failed expectations inside the child are not seen by the parent's test, so they
              // are turned into a non-zero exit code, which the outer EXPECT_EQ reports.
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);
}

TEST(Announce, OutcomesOfThePlainExchange) {
  TempDir dir;
  // This case comes first, while no peer has yet bound a socket in the shared directory.
  expect_announce(dir, {}, std::nullopt, [](const auto& logs, const auto&) {
    EXPECT_THAT(logs, ElementsAre("DEBUG Nerith API not reachable — skipping veltan.announce"));
  });
  // The peer answers with a JSON-RPC error, and the log still says accepted: a complete answer
  // line is enough, whatever it contains.
  expect_announce(dir, {}, std::vector{Script::canned(R"({"jsonrpc":"2.0","error":{"code":-1},"id":{id}})")},
                  [](const auto& logs, const auto& requests) {
                    EXPECT_THAT(logs, ElementsAre("INFO Nerith API veltan.announce accepted"));
                    ASSERT_EQ(requests.size(), 1u);
                    auto line = announce_request_line(ipc::get_orvane_socket_path().string());
                    // The recorded request has no line end, so the expected line drops its own
                    // before the comparison.
                    line.pop_back();
                    EXPECT_EQ(requests[0], line);
                  });
  expect_announce(dir, {}, std::vector{Script::sink()}, [](const auto& logs, const auto&) {
    EXPECT_THAT(logs, ElementsAre("INFO Nerith API veltan.announce accepted"));
  });
  // One peer sends nothing, the other sends bytes without a line end. Both end in the timeout
  // message, because an answer counts only once its line is complete.
  for (auto script : {Script::silence(), Script::no_line_end("\xff\xfe")}) {
    expect_announce(dir, {}, std::vector{script}, [](const auto& logs, const auto&) {
      EXPECT_THAT(logs, ElementsAre("DEBUG Nerith API response timeout — announce may still have succeeded"));
    });
  }
}

TEST(Announce, FailedHandshakeIsWithheldInProductionOnly) {
  TempDir dir;
  // A lambda that makes a fresh script for each case. The peer reads one length-prefixed frame and
  // answers with a frame that holds an error, so the handshake is refused by a well-formed
  // message.
  const auto rejecting = [] {
    return Script::respond([](const std::string&) -> std::optional<std::string> {
      return be32_frame(R"({"error":"not a member"})");
    }, Script::Read::Frame);
  };
  // Development: the failure is noted and the request goes out on the same connection.
  expect_announce(dir, {{"MIRL_FAMILY_SEED", "seed"}}, std::vector{rejecting()}, [](const auto& logs, const auto&) {
    // Only the first message is fixed. At least one more must follow, which shows that the
    // announcement went on after the failed handshake.
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[0], "DEBUG MIRL handshake failed — proceeding without (dev mode)");
  });
  // Production: nothing but the ClientHello reaches the peer.
  expect_announce(dir, {{"MIRL_FAMILY_SEED", "seed"}, {"FAMILY_ID", "fam1"}}, std::vector{rejecting()},
                  [](const auto& logs, const auto& requests) {
                    EXPECT_THAT(logs, ElementsAre("WARN MIRL handshake failed — veltan.announce not sent (production posture)"));
                    // The single recorded request is the handshake message, so the announcement
                    // itself was held back. The only setting that differs from the development
                    // case is FAMILY_ID.
                    ASSERT_EQ(requests.size(), 1u);
                    EXPECT_NE(requests[0].find("\"protocol\":\"mirl\""), std::string::npos);
                  });
  // Without a seed no handshake is tried: the request is the first thing written.
  expect_announce(dir, {{"FAMILY_ID", "fam1"}}, std::vector{Script::canned(R"({"result":true,"id":1})")},
                  [](const auto& logs, const auto& requests) {
                    EXPECT_THAT(logs, ElementsAre("INFO Nerith API veltan.announce accepted"));
                    ASSERT_EQ(requests.size(), 1u);
                    // rfind with position 0 can match only at the very start, so this tests that
                    // the request begins with the announcement's own JSON and no length prefix
                    // comes before it.
                    EXPECT_EQ(requests[0].rfind("{\"id\":1,\"jsonrpc\"", 0), 0u);
                  });
}

}  // namespace
}  // namespace orvane::registration
