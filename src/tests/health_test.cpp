// The health probes of service sockets: names from file names, the scan, reading replies, and
// probes against fake services (retry without the preamble, deadline, failures that do not end
// the collection).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "data_service/health.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::data_service::health {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePeer;
using testing::run_async;
using testing::Script;
using testing::TempDir;

// Checks the path from a socket file to a health report: a file name gives a service name, the
// scan gathers one socket per name, a probe sends a request and reads the reply, and the results
// are collected. The early tests call the name and reply readers directly; the later ones probe
// fake peers whose scripts decide how a connection behaves. reply() builds the script that answers
// any request with a fixed body. Probes get short deadlines, because a stalled peer would
// otherwise hold the test.
TEST(Health, ServiceNamesFromFileNames) {
  // Known endings are removed, "-default" even when repeated, and so is a dash with eight
  // hexadecimal digits in either case. "0a1b2c3g" stays because g is no such digit, and "-beta"
  // stays as part of the name. A name is refused if the extension differs, if it ends in ".fennic"
  // or ".negotiate" before the extension, or if nothing is left of it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"alpha.sock", "alpha"},
      {"alpha-default.sock", "alpha"},
      {"alpha-default-default.sock", "alpha"},
      {"alpha-desktop-sorvenne.sock", "alpha"},
      {"alpha-0a1b2c3d.sock", "alpha"},
      {"alpha-0A1B2C3D.sock", "alpha"},
      {"alpha-beta.sock", "alpha-beta"},
      {"alpha-0a1b2c3g.sock", "alpha-0a1b2c3g"},
      {"orvane.fennic.sock", std::nullopt},
      {"orvane.negotiate.sock", std::nullopt},
      {"alpha.socket", std::nullopt},
      {"alpha", std::nullopt},
      {"-default.sock", std::nullopt},
      {".sock", std::nullopt},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(service_name(file), name) << file;
}

TEST(Health, ScanKeepsOneSocketPerNamePreferringDefault) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("q"));
  std::filesystem::create_directories(dir.file("x/quenmar"));
  // Three files reduce to the name "alpha", two in one directory and one in the other, so the scan
  // has to choose. The fennic socket and the text file must be left out.
  for (const char* f : {"q/alpha.sock", "q/alpha-default.sock", "q/beta.fennic.sock", "q/notes.txt",
                        "x/quenmar/alpha.sock", "x/quenmar/gamma-0a1b2c3d.sock", "x/quenmar/\xffomega.sock"})
    std::ofstream(dir.file(f)) << "";
  // QUENMAR_RUNTIME_DIR is scanned directly, while XDG_RUNTIME_DIR is scanned in its "quenmar"
  // subdirectory.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_RUNTIME_DIR", dir.file("q").string()}, {"XDG_RUNTIME_DIR", dir.file("x").string()}}),
                         [&] {
                           const auto found = discover_veltan_sockets();
                           std::map<std::string, std::filesystem::path> by_name;
                           // emplace reports false when the name is already present, so a second
                           // socket for one name fails here and is identified.
                           for (const auto& e : found) EXPECT_TRUE(by_name.emplace(e.name, e.path).second) << e.name;
                           EXPECT_EQ(by_name.size(), found.size());
                           EXPECT_EQ(by_name["alpha"], dir.file("q/alpha-default.sock"));
                           EXPECT_EQ(by_name["gamma"], dir.file("x/quenmar/gamma-0a1b2c3d.sock"));
                           // count() is used because indexing the map would insert the missing
                           // name.
                           EXPECT_FALSE(by_name.count("beta"));
                           // A file name that is not text is read with the bad byte replaced.
                           EXPECT_EQ(by_name["\xEF\xBF\xBDomega"], dir.file("x/quenmar/\xffomega.sock"));
                         });
}

TEST(Health, ReadsTheFirstResultOfTheReply) {
  // A reply may hold several JSON values in a row, with or without line breaks. Values without a
  // "result" member are passed over, and a null result still counts as found.
  const std::pair<const char*, std::string> ok[] = {
      {R"({"result":{"status":"ok"}})", R"({"status":"ok"})"},
      {R"({"jsonrpc":"2.0"} {"result":null})", "null"},
      {"\n {\"id\":1}\n{\"result\":[1]}\n", "[1]"},
  };
  for (const auto& [reply, result] : ok) EXPECT_EQ(parse_first_result(reply).dump(), result) << reply;
  // An error object and an array both end in the same message, since neither offers a result.
  // Bytes that are not UTF-8 are refused with a message of their own.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"error":{"code":-32601}})", "no result field in response"},
      {"[1,2]", "no result field in response"},
      {"\xff\xfe", "stream did not contain valid UTF-8"},
  };
  for (const auto& [reply, message] : bad) {
    try {
      parse_first_result(reply);
      ADD_FAILURE() << reply;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // For broken JSON just the exception type is checked; the wording is left open.
  EXPECT_THROW(parse_first_result("{oops"), std::runtime_error);
  // A hostile answer nested past the reader's limit is refused, without exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(parse_first_result(R"({"result":)" + deep + "}"), std::runtime_error);
  // The same depth is tried outside a result, so the limit has to hold for the whole reply.
  EXPECT_THROW(parse_first_result(deep), std::runtime_error);
}

// The body is copied into the script, so it outlives the argument it came from.
Script reply(std::string body) {
  return Script::respond([body](const std::string&) -> std::optional<std::string> { return body; });
}

TEST(Health, ProbeOutcomes) {
  // The scripts serve successive connections, so a case with two of them describes a first attempt
  // and its retry.
  struct Case {
    std::vector<Script> scripts;
    bool alive;
    std::string status;
    std::optional<std::string> version;
    std::optional<std::string> error;
  };
  std::vector<Case> cases;
  // A status of "ok" or "alive" makes the service alive; "degraded" is reported as it stands but
  // is not alive. Without a status, a true "alive" member gives the status "alive". An empty
  // object or a plain text as the result gives "unknown", and that is not an error.
  cases.push_back({{reply(R"({"result":{"status":"ok","version":"2.1"}})")}, true, "ok", "2.1", std::nullopt});
  cases.push_back({{reply(R"({"result":{"status":"degraded"}})")}, false, "degraded", std::nullopt, std::nullopt});
  cases.push_back({{reply(R"({"result":{"alive":true}})")}, true, "alive", std::nullopt, std::nullopt});
  cases.push_back({{reply(R"({"result":{}})")}, false, "unknown", std::nullopt, std::nullopt});
  cases.push_back({{reply(R"({"result":"up"})")}, false, "unknown", std::nullopt, std::nullopt});
  // A reply may start with the two preamble bytes itself; they are skipped before the JSON is
  // read.
  cases.push_back({{reply(std::string("\xEC\x01", 2) + R"({"result":{"status":"alive"}})")}, true, "alive",
                   std::nullopt, std::nullopt});
  // The service did answer, but a reply without a result counts as a failed probe with status
  // "error".
  cases.push_back({{reply(R"({"error":{"code":-32601,"message":"no"}})")}, false, "error", std::nullopt,
                   "no result field in response"});
  // The first attempt fails; the plain request on a second connection answers.
  cases.push_back({{Script::early_close(), reply(R"({"result":{"status":"ok"}})")}, true, "ok", std::nullopt,
                   std::nullopt});
  // Never closes its side: only the deadline ends the probe.
  cases.push_back({{Script::stall()}, false, "timeout", std::nullopt, "health query timed out"});
  for (auto& c : cases) {
    // A fresh directory and peer for each case, so no script or socket is left over from the one
    // before.
    TempDir dir;
    auto peer = FakePeer::unix_socket(dir.file("svc.sock"), c.scripts);
    // The answering peers reply well within the 500 ms; the stalled one uses it up and turns it
    // into the "timeout" status.
    const auto h = run_async(probe("svc", core::TransportEndpoint::uds(peer.socket_path()), 500ms));
    EXPECT_EQ(h.veltan, "svc");
    EXPECT_EQ(h.alive, c.alive) << c.status;
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.version, c.version) << c.status;
    EXPECT_EQ(h.error, c.error) << c.status;
  }
}

TEST(Health, RequestFormAndRetryWithoutPreamble) {
  TempDir dir;
  // The garbage answer makes the first attempt fail, which triggers the second connection.
  auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::garbage(), reply(R"({"result":{"status":"ok"}})")});
  const auto h = run_async(probe("svc", core::TransportEndpoint::uds(peer.socket_path()), 2000ms));
  EXPECT_TRUE(h.alive);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string body = R"({"id":1,"jsonrpc":"2.0","method":"health.liveness","params":{}})";
  // The first request is the two preamble bytes followed by the JSON body; the retry sends the
  // same body alone. Both are compared byte for byte, so even the order of the members is fixed.
  EXPECT_EQ(requests[0], std::string("\xEC\x01", 2) + body);
  EXPECT_EQ(requests[1], body);
}

TEST(Health, EveryProbeIsReportedSortedByName) {
  TempDir dir;
  auto zeta = FakePeer::unix_socket(dir.file("zeta.sock"), {reply(R"({"result":{"status":"ok"}})")});
  auto alpha = FakePeer::unix_socket(dir.file("alpha.sock"), {Script::stall()});
  // The names are given out of order, and the three sockets end differently: one answers, one does
  // not exist and one stalls.
  std::vector<DiscoveredEndpoint> sockets = {{"zeta", zeta.socket_path()},
                                             {"missing", dir.file("missing.sock")},
                                             {"alpha", alpha.socket_path()}};
  const auto results = run_async(probe_all(sockets, 500ms));
  // Fatal, since the lines below index all three results.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].veltan, "alpha");
  EXPECT_EQ(results[0].status, "timeout");
  EXPECT_EQ(results[1].veltan, "missing");
  EXPECT_EQ(results[1].status, "error");
  // The text comes from the failed connection, so the test asks only that there is one.
  EXPECT_TRUE(results[1].error && !results[1].error->empty());
  EXPECT_EQ(results[2].veltan, "zeta");
  EXPECT_TRUE(results[2].alive);
  // Absent version and error members are left out of the JSON instead of being written as null.
  EXPECT_EQ(to_json(results[2]).dump(), R"({"alive":true,"status":"ok","veltan":"zeta"})");
}

TEST(Health, AnswerWithoutSockets) {
  TempDir dir;
  // One variable names a directory that does not exist, the other a directory without a "quenmar"
  // subdirectory. Neither may make the query fail.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_RUNTIME_DIR", dir.file("none").string()}, {"XDG_RUNTIME_DIR", dir.path().string()}}),
                         [] {
                           const auto answer = run_async(query_all_health());
                           EXPECT_EQ(answer["source"], "uds_liveness");
                           EXPECT_EQ(answer["alive_count"], 0);
                           // /run/membrane is outside the sandbox; whatever it holds is counted alike.
                           EXPECT_EQ(answer["total_count"], answer["veltans"].size());
                           // The members are ordered by name, which puts "alive_count" first.
                           EXPECT_EQ(answer.begin().key(), "alive_count");
                         });
}

}  // namespace
}  // namespace orvane::data_service::health
