/*
 * Checks the JSON-RPC records as plain JSON text and then the client over Unix sockets. The socket
 * tests follow one path: a FakePeer plays its scripts on a socket inside a TempDir, a
 * JsonRpcClient is given that socket's path, and run_async blocks until the call has finished.
 * Where a call should fail, failure() turns the exception into a value whose kind and text are
 * compared. Several scripts on one peer answer in turn, so calls and scripts must stay in step.
 */
#include "orvane/ipc/json_rpc_client.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;
using namespace std::chrono_literals;
using Kind = JsonRpcClientError::Kind;
namespace serial = orvane::core::serial;

namespace {

// If nothing is thrown, the caller gets a connection error made from "none", so a missing
// exception shows up as a mismatch and not as a crash. A test that expects Kind::Connection
// therefore has to compare the text as well.
template <class F> JsonRpcClientError failure(F&& f) {
  return orvane::testing::catch_error<JsonRpcClientError>(f).value_or(JsonRpcClientError::connection("none"));
}

}  // namespace

TEST(JsonRpcRecords, ReadingAndWriting) {
  // A null result still counts as a result, since a method may answer null, while a null error
  // means no error.
  auto r = serial::read_json<JsonRpcResponse>(R"({"jsonrpc":"2.0","result":null,"error":null,"id":7})");
  ASSERT_TRUE(r.result.has_value());
  EXPECT_TRUE(r.result->is_null());
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.id, 7);

  // Missing members are filled in here: the version is written back as "2.0" and the id as null.
  // The absent result is left out of the output, because a written null would read back as a
  // result.
  auto bare = serial::read_json<JsonRpcResponse>(R"({"error":{"code":-32601,"message":"Method not found","data":{"m":1}}})");
  EXPECT_FALSE(bare.result.has_value());
  EXPECT_TRUE(bare.id.is_null());
  EXPECT_EQ(serial::write_json(bare),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":{"m":1}},"id":null})");
  EXPECT_EQ(serial::write_json(JsonRpcResponse{"2.0", nlohmann::json::object(), std::nullopt, "a"}),
            R"({"jsonrpc":"2.0","result":{},"id":"a"})");

  // A record can also be read from an array, which must hold version, method, params and id in
  // that order.
  auto positional = serial::read_json<JsonRpcRequest>(R"(["2.0","ping",null,7])");
  EXPECT_EQ(positional.method, "ping");
  EXPECT_EQ(positional.id, 7);
  EXPECT_THROW(serial::read_json<JsonRpcRequest>(R"({"jsonrpc":"2.0","method":"ping"})"), serial::ReadError);
  EXPECT_EQ(serial::write_json(JsonRpcRequest{"2.0", "m", nullptr, 1}), R"({"jsonrpc":"2.0","method":"m","params":null,"id":1})");
}

TEST(JsonRpcRecords, BinaryPayloadTravelsAsBase64) {
  // Five bytes make one full group, 00 ff 61 as "AP9h", and two left over, 80 0a as "gAo=". Zero,
  // bytes above 0x7f and a line feed must all survive the trip.
  const BinaryPayload bytes{{0x00, 0xff, 'a', 0x80, 0x0a}};
  EXPECT_EQ(serial::write_json(bytes), R"({"data":"AP9hgAo="})");
  EXPECT_EQ(serial::read_json<BinaryPayload>(R"({"data":"AP9hgAo="})"), bytes);
  EXPECT_EQ(serial::read_json<BinaryPayload>(R"({"data":""})"), BinaryPayload{});
  EXPECT_EQ(serial::read_json<BinaryPayload>(R"(["AA=="])").data, std::vector<std::uint8_t>{0});
  struct Case {
    const char* json;
    const char* message;
  };
  // Column 10 is the last digit of 12 in the first text. The third case lacks only its closing
  // "=", so padding is required, and the fourth shows that a space is not skipped.
  for (const Case& c : {Case{R"({"data":12})", "invalid type: integer `12`, expected a base64-encoded string at line 1 column 10"},
                        Case{R"({"data":[1,2]})", "expected a base64-encoded string"},
                        Case{R"({"data":"AP9hgA"})", "invalid value: a string that is not base64, expected a base64-encoded string"},
                        Case{R"({"data":"AP9h gAo="})", "not base64"},
                        Case{R"({"data":"@@@@"})", "not base64"}}) {
    try {
      serial::read_json<BinaryPayload>(c.json);
      ADD_FAILURE() << c.json;
    } catch (const serial::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.json << ": " << e.what();
    }
  }
}

TEST(JsonRpcClient, ExtractResult) {
  EXPECT_TRUE(JsonRpcClient::extract_result({"2.0", nlohmann::json(nullptr), std::nullopt, 1}).is_null());
  // With both members set, the result wins and the error is ignored.
  EXPECT_EQ(JsonRpcClient::extract_result({"2.0", 5, JsonRpcError{-1, "x", std::nullopt}, 1}), 5);

  auto peer_error = failure([] { JsonRpcClient::extract_result({"2.0", std::nullopt, JsonRpcError{-32601, "Method not found", std::nullopt}, 1}); });
  EXPECT_EQ(peer_error.kind(), Kind::JsonRpc);
  EXPECT_EQ(peer_error.rpc_code(), -32601);
  EXPECT_STREQ(peer_error.what(), "JSON-RPC error (code -32601): Method not found");

  auto none = failure([] { JsonRpcClient::extract_result({"2.0", std::nullopt, std::nullopt, 1}); });
  EXPECT_EQ(none.kind(), Kind::InvalidResponse);
  EXPECT_STREQ(none.what(), "Invalid response: Response has no result field");
}

TEST(JsonRpcClient, CallsOnTheWire) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::canned(R"({"jsonrpc":"2.0","result":{"n":1},"id":{id}})")});
  JsonRpcClient client(peer.socket_path());
  EXPECT_EQ(client.debug_string(), "JsonRpcClient { socket_path: \"" + peer.socket_path().string() + "\", timeout: 5s, request_id: 1 }");
  EXPECT_EQ(run_async(client.call("veltan.list", {{"b", 1}, {"a", 2}})), (nlohmann::json{{"n", 1}}));
  JsonRpcClient copy = client;  // shares the counter
  run_async(copy.call("health.check", nlohmann::json::object()));
  // The tail "request_id: 3 }" is 15 characters long. The original used id 1 and the copy id 2, so
  // the original now shows 3 as the next one.
  EXPECT_EQ(client.debug_string().substr(client.debug_string().size() - 15), "request_id: 3 }");
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], R"({"jsonrpc":"2.0","method":"veltan.list","params":{"a":2,"b":1},"id":1})");
  EXPECT_EQ(nlohmann::json::parse(reqs[1])["id"], 2);
}

TEST(JsonRpcClient, AnswersAndFaults) {
  // The 17 MiB line passes the reply limit of 16 MiB, 16777216 bytes. A peer that closes without a
  // word is reported as a parse failure at the end of input, not as a connection error.
  const struct {
    const char* what;
    Script script;
    std::optional<Kind> kind;  // none: the result 1
    const char* display = "";
  } cases[] = {
      {"error null beside a result", Script::error_null("1"), std::nullopt},
      {"delayed", Script::delayed(50ms, R"({"jsonrpc":"2.0","result":1,"id":{id}})"), std::nullopt},
      {"no line end", Script::no_line_end(R"({"jsonrpc":"2.0","result":1,"id":{id}})"), std::nullopt},
      {"error object", Script::canned(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: m"},"id":{id}})"),
       Kind::JsonRpc, "JSON-RPC error (code -32601): Method not found: m"},
      {"neither", Script::canned(R"({"jsonrpc":"2.0","id":{id}})"), Kind::InvalidResponse,
       "Invalid response: Response has no result field"},
      {"wrong id", Script::wrong_id(), Kind::InvalidResponse, "Invalid response: Request ID mismatch: expected 1, got 1001"},
      {"garbage", Script::garbage(), Kind::Serialization, "Serialization failed: "},
      {"closed without answer", Script::sink(), Kind::Serialization, "Serialization failed: EOF while parsing"},
      {"huge line", Script::huge_line(17 * 1024 * 1024), Kind::InvalidResponse, "Invalid response: reply exceeds 16777216 bytes"},
      {"silence", Script::silence(), Kind::Timeout, "Timeout: read timed out after 200ms on m"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // A round's peer is destroyed before the next one binds the same path. A new client per case
    // also restarts the ids at 1, which the text "expected 1, got 1001" depends on.
    auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {c.script});
    // Short only where the time-out is the point.
    JsonRpcClient client(peer.socket_path(), c.kind == Kind::Timeout ? 200ms : 10s);
    if (!c.kind) {
      EXPECT_EQ(run_async(client.call("m", nullptr)), 1) << c.what;
      continue;
    }
    auto e = failure([&] { run_async(client.call("m", nullptr)); });
    EXPECT_EQ(e.kind(), *c.kind) << c.what << ": " << e.what();
    // With position 0, rfind can match only at the very start, so this is a prefix test that
    // leaves the parser's own details free to vary.
    EXPECT_EQ(std::string(e.what()).rfind(c.display, 0), 0u) << c.what << ": " << e.what();
  }
  auto refused = failure([&] { run_async(JsonRpcClient(dir.file("none.sock")).call("m", nullptr)); });
  EXPECT_EQ(refused.kind(), Kind::Connection);
  EXPECT_EQ(std::string(refused.what()).rfind("Connection failed: connection failed: ", 0), 0u) << refused.what();
}

TEST(JsonRpcClient, Topology) {
  const orvane::core::VeltanInfo v("svc-1", "Service", "compute", "unix:///run/svc.sock", {"compute.run"},
                                   orvane::core::VeltanHealthStatus::Healthy, 10);
  const std::string answer = R"({"jsonrpc":"2.0","result":{"veltans":[)" + serial::write_json(v) +
                             R"(],"edges":[{"from":"svc-1","to":"svc-2","edge_type":"data"}]},"id":{id}})";
  TempDir dir;
  // The second reply has a result, but a string cannot be read as a topology. That counts as an
  // invalid response, not as a serialization failure.
  auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::canned(answer), Script::canned(R"({"result":"nope","id":{id}})")});
  JsonRpcClient client(peer.socket_path());
  auto topo = run_async(client.get_topology());
  ASSERT_EQ(topo.veltans.size(), 1u);
  EXPECT_EQ(topo.veltans[0], v);
  ASSERT_EQ(topo.edges.size(), 1u);
  EXPECT_EQ(topo.edges[0].to, orvane::core::VeltanId(std::string("svc-2")));
  EXPECT_EQ(nlohmann::json::parse(peer.requests()[0])["method"], "topology.get");

  auto e = failure([&] { run_async(client.get_topology()); });
  EXPECT_EQ(e.kind(), Kind::InvalidResponse);
}

TEST(JsonRpcClient, RequestThePeerNeverReadsTimesOutAtTheWrite) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::stall()});
  JsonRpcClient client(peer.socket_path(), 200ms);
  // Far more than the socket buffers hold.
  const nlohmann::json params{{"blob", std::string(8 * 1024 * 1024, 'x')}};
  auto e = failure([&] { run_async(client.call("m", params)); });
  EXPECT_EQ(e.kind(), Kind::Timeout) << e.what();
  // The word "write" shows that the time ran out while sending; the silent peer, which takes the
  // request, gives "read timed out" instead.
  EXPECT_STREQ(e.what(), "Timeout: write timed out after 200ms on m");
}

TEST(JsonRpcClient, TimesOutInAForkedChildToo) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::silence()});
  JsonRpcClient client(peer.socket_path(), 200ms);
  // The parent's wait sets the time-outs going; the child has none of the parent's threads.
  EXPECT_EQ(failure([&] { run_async(client.call("m", nullptr)); }).kind(), Kind::Timeout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would be recorded only in the child's memory, so the outcome
  // travels back as exit status 0 or 1. Leaving through _exit also skips the exit handlers
  // inherited from the parent.
  if (child == 0) {
    ::alarm(60);  // a call that never ends fails the test instead of hanging it
    const auto e = failure([&] { run_async(client.call("m", nullptr)); });
    ::_exit(std::string(e.what()) == "Timeout: read timed out after 200ms on m" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by the alarm did not exit normally, so WIFEXITED is false and the test fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
