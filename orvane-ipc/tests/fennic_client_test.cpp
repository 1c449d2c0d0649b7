/*
 * Runs the fennic client against scripted peers on loopback TCP and checks endpoint parsing, the
 * seven operations, recovery after faults and the call timeout. The scripted service decodes each
 * request frame, builds the answer whose variant index equals the request's, lets a test alter the
 * envelope and encodes it again. Client and service share one codec here, so these tests are about
 * pairing answers with requests and about the life of the connection, not about the byte layout.
 */
#include "orvane/ipc/fennic_client.hpp"

#include <gtest/gtest.h>

#include "orvane/ipc/fennic_codec.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using Kind = FennicClientError::Kind;
namespace fennic = orvane::ipc::fennic;

namespace {

// When `catch_error` hands back nothing, the fallback is an Rpc error made from "none", so a check
// for another kind or for a part of a message fails in place of reading an empty optional.
template <class F> FennicClientError failure(F&& f) {
  return orvane::testing::catch_error<FennicClientError>(f).value_or(FennicClientError::rpc("none"));
}

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

/// A fennic service: answers every operation the way the service does, with `tweak` applied to
/// the envelope before it is sent.
Script service(std::function<void(fennic::ResponseEnvelope&)> tweak = {}) {
  // The script keeps this handler after `service` has returned, so `tweak` is captured by value.
  return Script::frames([tweak](const std::string& payload) -> std::optional<std::string> {
    const auto req = fennic::decode_request(std::vector<std::uint8_t>(payload.begin(), payload.end()));
    fennic::ResponseEnvelope env{req.request_id, {}};
    // The cases are positions in the request variant, and each answer is emplaced at the same
    // position: a health request has index 2 and gets response 2. Reordering either variant means
    // renumbering here.
    switch (req.request.index()) {
      case 0: env.response.emplace<0>(std::vector<std::string>{"ui.render", "health.check"}); break;
      case 1: env.response.emplace<1>(); break;
      case 2: env.response.emplace<2>(fennic::HealthStatus{"healthy", "1.7.0", 3, {"ui.render"}, {}}); break;
      case 3: env.response.emplace<3>(fennic::VersionInfo{"1.7.0", "0.37", "2.0", std::nullopt, {}}); break;
      case 4: env.response.emplace<4>(std::vector<fennic::ProtocolInfo>{{"fennic", "unix:///x", true, 1, {}}}); break;
      case 5: {
        // Data, width and height are echoed, so the caller can tell that they survived the trip
        // both ways.
        const auto& rr = std::get<5>(req.request).request;
        env.response.emplace<5>(fennic::RenderResponse{true, rr.data, rr.width, rr.height, std::nullopt, 0});
        break;
      }
      default: {
        fennic::VeltanMetrics m;
        m.uptime_seconds = 3;
        env.response.emplace<6>(m);
        break;
      }
    }
    // An empty function tests false, so a service made without a tweak sends the envelope as
    // built.
    if (tweak) tweak(env);
    return bytes_text(fennic::encode_response(env));
  });
}

std::string endpoint_of(const FakePeer& peer) { return "fennic://127.0.0.1:" + std::to_string(peer.port()); }

}  // namespace

TEST(FennicClient, EndpointParsing) {
  const struct {
    const char* text;
    const char* addr;  // empty: fails
    const char* error = "";
  } cases[] = {
      {"fennic://127.0.0.1:9001", "127.0.0.1:9001"},
      {"fennic://[::1]:9001", "[::1]:9001"},
      {"fennic://localhost:9001", "127.0.0.1:9001"},
      {"fennic://localhost.localdomain:9001", "127.0.0.1:9001"},
      {"fennic://localhost:+80", "127.0.0.1:80"},
      {"fennic://LOCALHOST:9001", "",
       "Configuration error: Invalid hostname or IP 'LOCALHOST': invalid IPv4 address syntax. fennic requires IP "
       "addresses or 'localhost'. Use env vars like GPU_RENDERER_ENDPOINT to configure."},
      {"fennic://localhost", "", "Configuration error: Invalid fennic endpoint (missing port): localhost"},
      {"fennic://localhost:", "", "Configuration error: Invalid port '': cannot parse integer from empty string"},
      {"fennic://localhost:70000", "", "Configuration error: Invalid port '70000': number too large to fit in target type"},
      {"fennic://localhost:9x", "", "Configuration error: Invalid port '9x': invalid digit found in string"},
      {"fennic://example:99999", "", "Configuration error: Invalid port '99999': number too large to fit in target type"},
      {"fennic://gpu-host:9001", "", "Configuration error: Invalid hostname or IP 'gpu-host': invalid IPv4 address syntax."},
      {"fennic://::1:9001", "", "Configuration error: Invalid hostname or IP '::1'"},
      {"tcp://127.0.0.1:9001", "",
       "Configuration error: Invalid fennic endpoint (expected fennic://host:port): tcp://127.0.0.1:9001"},
      {"127.0.0.1:9001", "", "Configuration error: Invalid fennic endpoint (expected fennic://host:port): 127.0.0.1:9001"},
  };
  for (const auto& c : cases) {
    if (*c.addr) {
      EXPECT_EQ(FennicClient::parse_endpoint(c.text).to_string(), c.addr) << c.text;
      continue;
    }
    auto e = failure([&] { FennicClient client(c.text); });
    EXPECT_EQ(e.kind(), Kind::Configuration) << c.text;
    // `rfind` with position 0 can match only at the start, so the table may give just the
    // beginning of a long message.
    EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.text << ": " << e.what();
  }
  // The endpoint prints as it was given and the address as it was parsed.
  EXPECT_EQ(FennicClient("fennic://localhost:9001").debug_string(),
            R"(FennicClient { endpoint: "fennic://localhost:9001", addr: 127.0.0.1:9001, timeout: 5s, connection: <connection> })");
}

TEST(FennicClient, EveryOperationOverOneConnection) {
  auto peer = FakePeer::tcp({service()});
  FennicClient client(endpoint_of(peer));
  const std::vector<std::string> capabilities = {"ui.render", "health.check"};
  fennic::RenderRequest rr;
  rr.data = {1, 2, 3};
  rr.width = 10000;
  rr.height = 10000;
  // The coroutine reaches its captures through this temporary closure, which lives until the full
  // expression ends. That is enough because `run_async` returns only after the coroutine is done;
  // starting it here and finishing it later would leave the captures dangling.
  run_async([&]() -> boost::asio::awaitable<int> {
    EXPECT_EQ(co_await client.get_capabilities(), capabilities);
    std::string none;
    EXPECT_TRUE((co_await client.discover_capability(none)).empty());
    EXPECT_EQ((co_await client.health()).status, "healthy");
    EXPECT_EQ((co_await client.version()).fennic_version, "0.37");
    EXPECT_EQ((co_await client.protocols()).at(0).name, "fennic");
    const auto rendered = co_await client.render_graph(rr);
    EXPECT_EQ(rendered.data, rr.data);
    EXPECT_EQ(rendered.width, 10000u);
    EXPECT_EQ((co_await client.get_metrics()).uptime_seconds, 3u);
    co_return 0;
  }());
  EXPECT_EQ(peer.connections(), 1u);
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 7u);
  // The calls above follow the variant order. Ids start at 1 and indexes at 0, so the third call,
  // health, has id 3 and index 2; moving a call breaks this check.
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    const auto env = fennic::decode_request(std::vector<std::uint8_t>(reqs[i].begin(), reqs[i].end()));
    EXPECT_EQ(env.request_id, i + 1);
    EXPECT_EQ(env.request.index(), i);
  }
}

// Each peer plays the faulty script on its first connection and the working service on the second.
// A failed call must drop its connection, since bytes left on it could be taken for the answer to
// the next request.
TEST(FennicClient, FaultsDropTheConnection) {
  const struct {
    const char* what;
    Script script;
    Kind kind;
    const char* part;
  } cases[] = {
      {"wrong id", service([](fennic::ResponseEnvelope& e) { e.request_id += 1000; }), Kind::Rpc, "received for request"},
      {"wrong case", service([](fennic::ResponseEnvelope& e) { e.response.emplace<6>(); }), Kind::Rpc, "answer of case 6"},
      {"garbage", Script::frames([](const std::string&) { return std::string("\x01\x09"); }), Kind::Serialization,
       "variant index"},
      {"oversized frame", Script::respond([](const std::string&) { return std::string("\x01\x00\x00\x01", 4); }, Script::Read::Frame),
       Kind::Rpc, "exceeds the limit"},
      {"early close", Script::early_close(), Kind::Rpc, ""},
  };
  // The first id is 1, so "wrong id" answers 1001. "garbage" is id 1 with index 9, past the last
  // case 6. "oversized frame" announces 0x01000001 bytes, one more than 16 MiB; its string needs
  // the explicit size 4, because the constructor without a size would stop at the first zero byte.
  for (const auto& c : cases) {
    auto peer = FakePeer::tcp({c.script, service()});
    FennicClient client(endpoint_of(peer));
    auto e = failure([&] { run_async(client.health()); });
    EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
    // An empty part is found in any string, so "early close" checks the kind alone.
    EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << c.what << ": " << e.what();
    // The next call opens a new connection and gets its answer.
    EXPECT_EQ(run_async(client.health()).status, "healthy") << c.what;
    // Two calls, two connections: the failed call did not try again by itself.
    EXPECT_EQ(peer.connections(), 2u) << c.what;
  }

  std::uint16_t closed_port;
  {
    // The peer is destroyed at the end of this block, which frees its port before the client
    // connects to it.
    auto gone = FakePeer::tcp({});
    closed_port = gone.port();
  }
  auto refused = failure([&] { run_async(FennicClient("fennic://127.0.0.1:" + std::to_string(closed_port)).health()); });
  EXPECT_EQ(refused.kind(), Kind::Connection);
}

TEST(FennicClient, APeerThatNeverAnswersTimesOut) {
  auto peer = FakePeer::tcp({Script::silence(Script::Read::Frame)});
  const std::string endpoint = endpoint_of(peer);
  // The doubled parentheses keep the commas of the braced list from splitting the macro's
  // arguments. The client is built inside the isolated body, where the variable is set. The peer
  // takes the request and stays silent, so the limit runs out while waiting for the answer.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_RPC_TIMEOUT_SECS", "1"}}), [&] {
    auto e = failure([&] { run_async(FennicClient(endpoint).version()); });
    EXPECT_EQ(e.kind(), Kind::Timeout);
    EXPECT_STREQ(e.what(), "Timeout: OrvaneRpc.version_get timed out after 1s");
  });
}
