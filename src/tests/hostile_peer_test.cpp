// Every outbound JSON client of the program against a peer that answers with deep nesting, a
// line past the cap, invalid UTF-8, bytes that are no JSON, or a closed socket: each ends with
// its own error, none with the JSON library's text, and the process goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/content/content_backend.hpp"
#include "orvane/ipc/json_rpc_client.hpp"
#include "orvane/ipc/physics_bridge.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/web/api.hpp"

namespace orvane {
namespace {

using testing::FakePeer;
using testing::Script;

// The client's error text for one call (empty when it answered).
using Client = std::function<std::string(const std::filesystem::path& socket)>;

// Turns a thrown exception into text that starts with "error: ", the mark the test looks for. A
// call that returns normally yields text without that mark. Only exceptions derived from
// std::exception are caught; any other type would leave the function and fail the test.
template <class F> std::string error_of(F&& call) {
  try {
    call();
    return {};
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(HostilePeers, EveryOutboundClientEndsWithItsOwnError) {
  // 200,000 opening and 200,000 closing brackets make 400,000 bytes. The brackets balance, so the
  // text is well-formed JSON and only its depth is extreme.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const struct {
    const char* name;
    Script script;
  } peers[] = {
      {"400 KB of nesting", Script::canned(R"({"jsonrpc":"2.0","result":)" + deep + R"(,"id":{id}})")},
      {"a line past the cap", Script::huge_line(17u * 1024u * 1024u)},
      {"invalid UTF-8", Script::canned("{\"jsonrpc\":\"2.0\",\"result\":\"\xff\xfe\",\"id\":{id}}")},
      {"not JSON", Script::garbage()},
      {"a closed socket", Script::early_close()},
  };
  // Every entry reduces its client to the same form, a socket path in and a text out, so one loop
  // can check all of them. The first three clients report failure by throwing, which error_of
  // converts.
  const struct {
    const char* name;
    Client call;
  } clients[] = {
      {"web rpc_query",
       [](const std::filesystem::path& p) {
         return error_of([&] { testing::run_async(web::rpc_query(p.string(), "mesh.peers", nlohmann::json::object())); });
       }},
      {"JsonRpcClient",
       [](const std::filesystem::path& p) {
         return error_of([&] { testing::run_async(ipc::JsonRpcClient(p).call("mesh.peers", nlohmann::json::object())); });
       }},
      {"PhysicsBridge",
       [](const std::filesystem::path& p) {
         return error_of([&] { testing::run_async(ipc::PhysicsBridge(p.string()).step_physics(nlohmann::json::object())); });
       }},
      {"content backend",
       [](const std::filesystem::path& p) {
         // This client returns its failure as one alternative of a variant, so the lambda adds the
         // "error: " mark itself instead of going through error_of.
         content::ContentBackendClient client(content::ContentEndpoint{content::ContentEndpoint::Unix{p}});
         const auto outcome = testing::run_async(client.resolve("/page"));
         if (const auto* e = std::get_if<content::ContentBackendError>(&outcome)) return "error: " + e->display();
         // Neither of these texts starts with "error: ", so a hostile answer taken for a missing
         // page or for a real one fails the test.
         return std::string(std::holds_alternative<content::ContentMissing>(outcome) ? "missing" : "");
       }},
  };
  testing::TempDir dir;
  int n = 0;
  for (const auto& peer : peers) {
    // The counter gives each peer a socket path of its own, from peer-1.sock to peer-5.sock.
    const auto socket = dir.file("peer-" + std::to_string(++n) + ".sock");
    auto fake = FakePeer::unix_socket(socket, {peer.script});
    for (const auto& client : clients) {
      const std::string got = client.call(socket);
      EXPECT_THAT(got, ::testing::StartsWith("error: ")) << client.name << " / " << peer.name;
      // The what() text of nlohmann exceptions carries "json.exception", so finding it here means
      // a library message got through unchanged.
      EXPECT_THAT(got, ::testing::Not(::testing::HasSubstr("json.exception"))) << client.name << " / " << peer.name;
      // Both sides would otherwise be char pointers; the std::string makes this compare the
      // characters, not the addresses.
      if (peer.name == std::string("400 KB of nesting")) {
        EXPECT_THAT(got, ::testing::HasSubstr("recursion limit exceeded")) << client.name;
      }
    }
  }
}

}  // namespace
}  // namespace orvane
