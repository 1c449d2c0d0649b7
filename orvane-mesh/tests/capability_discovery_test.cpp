#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "orvane/mesh/capability_discovery.hpp"
#include "orvane/mesh/gossip.hpp"
#include "orvane/mesh/quenmar_discovery.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

namespace {
using namespace orvane::mesh;
using namespace orvane::mesh::quenmar;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;
using namespace std::chrono_literals;

// ---- capability discovery ----

struct ScriptedBackend {
  // One list per call, used in order; a call past the last list throws a communication error.
  std::vector<std::vector<VeltanEndpoint>> answers;
  // Shared, so a test that copies the pointer can still read the count after the backend has been
  // moved into the discovery object.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  boost::asio::awaitable<std::vector<VeltanEndpoint>> query(const CapabilityQuery&) {
    // The count rises before the range check, so failing calls are counted too.
    const int n = (*calls)++;
    // The co_return below makes this a coroutine, so the error surfaces when the result is
    // awaited, not where query is called.
    if (n >= static_cast<int>(answers.size())) throw DiscoveryError::communication("down");
    co_return answers[n];
  }
};

VeltanEndpoint provider(std::string id, VeltanHealth h) { return {std::move(id), {}, {}, h}; }

TEST(CapabilityDiscovery, PicksFirstHealthyAndCaches) {
  // In the first answer "a" is only degraded, so "b" wins, ahead of "c" by position. In the second
  // the sole provider is degraded, so nothing qualifies.
  ScriptedBackend backend{{{provider("a", VeltanHealth::Degraded), provider("b", VeltanHealth::Healthy),
                            provider("c", VeltanHealth::Healthy)},
                           {provider("d", VeltanHealth::Degraded)}}};
  auto calls = backend.calls;
  CapabilityDiscovery<ScriptedBackend> d(std::move(backend));
  CapabilityQuery q("compute");
  EXPECT_EQ(run_async(d.discover_one(q)).id, "b");
  // The cached "b" is returned without being checked against 9.9, and the call count stays at 1.
  q.version_req = "9.9";
  EXPECT_EQ(run_async(d.discover_one(q)).id, "b");  // cached; version not in the key
  EXPECT_EQ(*calls, 1);
  // The operation is part of the cache key, so this query misses and takes the second scripted
  // answer. The not-found message names the domain but not the operation.
  CapabilityQuery render("compute");
  render.operation = "render";
  if (const auto e = orvane::testing::catch_error<DiscoveryError>(d.discover_one(render))) {
    EXPECT_EQ(e->kind(), DiscoveryError::Kind::NotFound);
    EXPECT_STREQ(e->what(), "No veltan found providing capability: compute");
  }
  // Both scripted answers are used up by now, so a query that reaches the backend gets index 2 and
  // throws.
  EXPECT_THROW(run_async(d.discover_one(render)), DiscoveryError);  // backend failure
  EXPECT_EQ(run_async(d.discover_one(q)).id, "b");                  // earlier entry still there
}

TEST(CapabilityDiscovery, KeysVersionsAndMatching) {
  CapabilityQuery q("compute");
  EXPECT_EQ(cache_key(q), "compute:None");
  q.operation = "ren\"der";
  // The operation is quoted and escaped inside Some(...), so an operation literally called None
  // cannot share a key with a query that has no operation.
  EXPECT_EQ(cache_key(q), "compute:Some(\"ren\\\"der\")");

  using T = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
  // Missing parts count as 0.
  EXPECT_EQ(parse_version("2"), (T{2, 0, 0}));
  EXPECT_EQ(parse_version(" 1 . 4 "), (T{1, 4, 0}));
  // A minor part that is not a number falls back to 0, but a bad major part makes the whole parse
  // fail, as "x1.2" shows below.
  EXPECT_EQ(parse_version("1.x.3"), (T{1, 0, 3}));
  EXPECT_EQ(parse_version("1.2.3.4"), (T{1, 2, 3}));
  EXPECT_EQ(parse_version("+3.1"), (T{3, 1, 0}));
  // 4294967296 is 2^32, one more than a 32-bit unsigned part can hold; it is refused, not wrapped
  // to 0.
  for (const char* bad : {"x1.2", "-1", "", "4294967296"}) EXPECT_FALSE(parse_version(bad)) << bad;

  const Capability c{"gpu", std::nullopt, "1.4.2"};
  struct Case { const char* req; bool met; };
  // The capability has 1.4.2, so requests up to that version are met and 1.4.3 is not. A
  // requirement that does not parse, such as "abc", puts no limit on the match.
  for (auto [req, met] : {Case{"1.4.0", true}, {"1.3", true}, {"1.5", false}, {"2.0", false}, {"1.4.3", false},
                          {"abc", true}}) {
    CapabilityQuery r("gpu");
    r.version_req = req;
    EXPECT_EQ(c.matches(r), met) << req;
  }
  CapabilityQuery op("gpu");
  op.operation = "x";
  // A capability without an operation does not satisfy a query that names one. The reverse holds
  // below: a query with neither operation nor version matches on the domain alone, even when the
  // capability's own version is unreadable.
  EXPECT_FALSE(c.matches(op));
  EXPECT_TRUE((Capability{"gpu", "y", "x"}).matches(CapabilityQuery("gpu")));
}

// ---- orchestrator backend ----

std::vector<VeltanEndpoint> query_peer(const std::vector<Script>& scripts, CapabilityQuery q,
                                       std::vector<std::string>* requests = nullptr) {
  // Declared first so that it is destroyed last, after the peer and the backend that use the
  // socket path in it.
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("q.sock"), scripts);
  QuenmarBackend backend(orvane::core::TransportEndpoint::uds(dir.file("q.sock")));
  backend.limit = 2000ms;
  auto out = run_async(backend.query(q));
  // Assignment replaces what the caller's vector held, so a reused vector shows just the latest
  // exchange.
  if (requests) *requests = peer.requests();
  return out;
}

// Plays one reply to a query for "audio", checks the error kind and returns the message for the
// caller to compare. Without an error it records a failure and returns an empty string.
std::string query_error(const std::string& reply, DiscoveryError::Kind kind = DiscoveryError::Kind::Communication) {
  const auto e = orvane::testing::catch_error<DiscoveryError>(
      [&] { query_peer({Script::no_line_end(reply)}, CapabilityQuery("audio")); }, true);
  // ADD_FAILURE records the failure and carries on. The fatal gtest macros need a function
  // returning void, so the early return is written out separately.
  if (!e) ADD_FAILURE() << "no error for " << reply;
  if (!e) return {};
  EXPECT_EQ(e->kind(), kind) << reply;
  return e->what();
}

TEST(QuenmarBackend, QueriesAndConvertsProviders) {
  std::vector<std::string> requests;
  // The reply is deliberately loose: its id is 7 although the request sends 1, it spans several
  // lines, it has an unknown field, and the second provider is a positional array. The client
  // accepts it anyway.
  auto got = query_peer(
      {Script::no_line_end(R"({"jsonrpc":"2.0","id":7,"result":[
        {"id":"p","capabilities":["audio.playback","gpu","gpu.compute.shader","a.",".b"],
         "fennic_endpoint":null,"jsonrpc_endpoint":"/x.sock","health":"healthy","extra":1},
        ["q",[],"f",null,"Degraded"]]}

)")},
      CapabilityQuery("compute"), &requests);
  ASSERT_EQ(requests.size(), 1u);
  // Absent options are sent as explicit nulls, and the member order is part of the comparison.
  EXPECT_EQ(requests[0],
            R"({"jsonrpc":"2.0","method":"discovery.query_capability","params":{"domain":"compute","operation":null,"version_req":null},"id":1})");
  ASSERT_EQ(got.size(), 2u);
  const auto& p = got[0];
  EXPECT_EQ(p.health, VeltanHealth::Healthy);
  EXPECT_FALSE(p.endpoints.fennic);
  EXPECT_EQ(p.endpoints.jsonrpc, "/x.sock");
  ASSERT_EQ(p.capabilities.size(), 5u);
  // Exactly one dot splits a name into domain and operation. With none or two, as in
  // "gpu.compute.shader", the whole string stays the domain. The reply carries no versions, so
  // 1.0.0 is filled in.
  EXPECT_EQ(p.capabilities[0], (Capability{"audio", "playback", "1.0.0"}));
  EXPECT_EQ(p.capabilities[1], (Capability{"gpu", std::nullopt, "1.0.0"}));
  EXPECT_EQ(p.capabilities[2], (Capability{"gpu.compute.shader", std::nullopt, "1.0.0"}));
  // An empty part after the dot is kept as an empty operation, which differs from having no
  // operation.
  EXPECT_EQ(p.capabilities[3], (Capability{"a", "", "1.0.0"}));
  EXPECT_EQ(p.capabilities[4], (Capability{"", "b", "1.0.0"}));
  // Health names are case-sensitive: "Degraded" with a capital is not recognised and ends up as
  // Unhealthy.
  EXPECT_EQ(got[1].health, VeltanHealth::Unhealthy);
  EXPECT_EQ(got[1].endpoints.fennic, "f");

  CapabilityQuery q("audio");
  q.operation = "playback";
  q.version_req = "1.2";
  // The jsonrpc text and the id value are not compared with anything, so "x" and 0 pass, and an
  // empty array is a valid answer with no providers.
  query_peer({Script::no_line_end(R"({"jsonrpc":"x","id":0,"result":[]})")}, q, &requests);
  EXPECT_NE(requests[0].find(R"("params":{"domain":"audio","operation":"playback","version_req":"1.2"})"),
            std::string::npos);
}

TEST(QuenmarBackend, ErrorReplies) {
  using K = DiscoveryError::Kind;
  // The error wins over the result beside it. Its lower-case "not found" turns it into NotFound,
  // with a message rebuilt from the queried domain.
  EXPECT_EQ(query_error(R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"capability not found"},"result":[]})",
                        K::NotFound),
            "No veltan found providing capability: audio");
  // The match is case-sensitive, so "Not Found" stays a communication error with the peer's text.
  // The missing code does no harm; a missing message does, as the list below shows.
  EXPECT_EQ(query_error(R"({"jsonrpc":"2.0","id":1,"error":{"message":"Not Found"}})"),
            "Communication error: Not Found");
  EXPECT_EQ(query_error(R"({"jsonrpc":"2.0","id":1,"result":null})"), "Communication error: No result in response");
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording out of the
  // comparison.
  EXPECT_EQ(query_error(R"({"jsonrpc":"2.0","id":1,"result":{}})").rfind("Communication error: Parse error: ", 0), 0u);
  // One provider entry without its capabilities list fails the whole reply.
  EXPECT_EQ(query_error(R"({"jsonrpc":"2.0","id":1,"result":[{"id":"p","health":"healthy"}]})")
                .rfind("Communication error: Parse error: ", 0),
            0u);
  // In order: an error without a message, no jsonrpc, no id, a negative id, a repeated id, and two
  // documents in one reply. query_error itself checks that each is a communication error.
  for (const char* bad : {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", R"({"id":1,"result":[]})",
                          R"({"jsonrpc":"2.0","result":[]})", R"({"jsonrpc":"2.0","id":-1,"result":[]})",
                          R"({"jsonrpc":"2.0","id":1,"id":1,"result":[]})",
                          R"({"jsonrpc":"2.0","id":1,"result":[]}{"jsonrpc":"2.0","id":1,"result":[]})"})
    query_error(bad);
}

TEST(QuenmarBackend, TransportFailuresAreCommunication) {
  TempDir dir;
  QuenmarBackend missing(orvane::core::TransportEndpoint::uds(dir.file("none.sock")));
  if (const auto e = orvane::testing::catch_error<DiscoveryError>(missing.query(CapabilityQuery("audio")))) {
    EXPECT_EQ(e->kind(), DiscoveryError::Kind::Communication);
  }
  // A peer that never ends the stream is cut off by the time limit.
  auto peer = FakePeer::unix_socket(dir.file("q.sock"), {Script::silence()});
  QuenmarBackend slow(orvane::core::TransportEndpoint::uds(dir.file("q.sock")));
  slow.limit = 200ms;
  EXPECT_THROW(run_async(slow.query(CapabilityQuery("audio"))), DiscoveryError);
  // A reply over the size cap is refused.
  peer.set_scripts({Script::huge_line(kMaxReplyBytes + 10)});
  // The longer limit gives the oversized reply time to arrive. At 200ms the time limit could end
  // the query first and raise the same exception type.
  slow.limit = 10000ms;
  EXPECT_THROW(run_async(slow.query(CapabilityQuery("audio"))), DiscoveryError);
}

TEST(QuenmarBackend, FindsSocketFromEnvironment) {
  TempDir dir;
  // An empty regular file is enough here, since from_env looks for the path and does not connect.
  std::ofstream(dir.file("explicit.sock")) << "";
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_NERITH_API_SOCKET", dir.file("explicit.sock").string()}}), [&] {
    auto b = QuenmarBackend::from_env();
    EXPECT_EQ(b.endpoint, orvane::core::TransportEndpoint::uds(dir.file("explicit.sock")));
  });
  // The named socket does not exist, so the search moves on to the runtime directory and appends
  // ".sock" to the configured name, giving explicit.sock.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_NERITH_API_SOCKET", dir.file("missing.sock").string()},
                           {"XDG_RUNTIME_DIR", dir.path().string()},
                           {"QUENMAR_SOCKET_NAME", "explicit"}}),
                         [&] {
                           auto b = QuenmarBackend::from_env();
                           EXPECT_EQ(b.endpoint, orvane::core::TransportEndpoint::uds(dir.file("explicit.sock")));
                         });
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_SOCKET_NAME", "nothing-here-at-all"}}), [&] {
    if (const auto e = orvane::testing::catch_error<DiscoveryError>([&] { QuenmarBackend::from_env(); })) {
      EXPECT_STREQ(e->what(),
                   "Discovery backend unavailable: Quenmar Nerith API socket not found. Set "
                   "QUENMAR_NERITH_API_SOCKET env var or start Quenmar.");
    }
  });
  // The configured value is returned as it stands, with no check that it is a URL.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_WS_ENDPOINT", "not a url"}}),
                         [&] { EXPECT_EQ(QuenmarBackend::derive_websocket_url(), "not a url"); });
}

// ---- gossip ----

TEST(Gossip, BuildersAndRequest) {
  auto e = surface_web_live("g1", "127.0.0.1:8080");
  EXPECT_EQ(e.key, "orvane:web:g1");
  EXPECT_EQ(e.ttl, 600u);
  const auto req = nlohmann::json::parse(gossip_request(e));
  EXPECT_EQ(req["id"], 1);
  EXPECT_EQ(req["method"], "gossip.spread");
  EXPECT_EQ(req["params"]["value"].size(), 5u);
  EXPECT_EQ(req["params"]["value"]["veltan"], "Orvane");
  // Members come out in alphabetical order, so the start of the text can be compared literally.
  EXPECT_EQ(gossip_request(e).rfind(R"({"id":1,"jsonrpc":"2.0","method":"gossip.spread","params":{"key")", 0), 0u);

  auto stopped = viz_session_event("g", "s", false);
  EXPECT_EQ(stopped.value.get()["event"], "viz.session.stopped");
  EXPECT_EQ(stopped.ttl, 300u);
  // A ":" in an id cannot forge another entry's key.
  EXPECT_NE(scene_stream_active("a:b", "c", 1).key, scene_stream_active("a", "b:c", 1).key);
  // The percent sign is escaped as well as the colon; otherwise an id containing a literal "%3A"
  // would collide with one containing ":".
  EXPECT_EQ(content_serve_available("a:b", "n%", 2).key, "orvane:content:a%3Ab:n%25");
}

TEST(Gossip, SocketSearch) {
  TempDir a, b;
  // Neither name counts as a match: the first has the right ending but is a fennic socket, the
  // second does not end in ".sock".
  std::ofstream(a.file("lorrimet-fennic-1.sock")) << "";
  std::ofstream(a.file("lorrimet-x.socket")) << "";
  EXPECT_FALSE(discover_lorrimet_socket_in(a.path()));
  std::filesystem::create_directories(b.file("Kelvaro"));
  std::ofstream(b.file("Kelvaro/lorrimet-main.sock")) << "";
  // The first directory holds just the two rejected names, so the search goes on to the Kelvaro
  // folder under the second.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_RUNTIME_DIR", a.path().string()}, {"XDG_RUNTIME_DIR", b.path().string()}}),
                         [&] { EXPECT_EQ(discover_lorrimet_socket(), b.file("Kelvaro/lorrimet-main.sock")); });
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_RUNTIME_DIR", a.path().string()}, {"XDG_RUNTIME_DIR", a.path().string()}}),
                         [&] {
                           if (const auto e = orvane::testing::catch_error<GossipError>(
                                   inject_gossip(surface_web_live("g", "b")))) {
                             EXPECT_EQ(e->kind(), GossipError::Kind::SocketNotFound);
                           }
                         });
}

TEST(Gossip, ExchangeOutcomes) {
  TempDir dir;
  const auto path = dir.file("lorrimet-1.sock").string();
  // The request ends at the shut-down of the writing direction; an error reply is still success.
  auto peer = FakePeer::unix_socket(path, {Script::canned(R"({"jsonrpc":"2.0","error":{"code":-1},"id":1})")});
  run_async(inject_gossip_via(path, gossip_request(surface_web_live("g", "b"))));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], gossip_request(surface_web_live("g", "b")));

  // A service that takes the request and never ends the stream (a silent one would see the end of
  // the request and could close first).
  peer.set_scripts({Script::stall()});
  // The payload is sent as given, so "{}" is enough to test the exchange.
  if (const auto e = orvane::testing::catch_error<GossipError>(inject_gossip_via(path, "{}", 200ms))) {
    EXPECT_EQ(e->kind(), GossipError::Kind::Timeout);
    EXPECT_STREQ(e->what(), "gossip inject timed out");
  }
  // A reply is read only up to its cap.
  peer.set_scripts({Script::huge_line(2u * 1024 * 1024)});
  // Five seconds is ample for 2 MiB, so the error is the Io of the size cap and not a Timeout.
  if (const auto e = orvane::testing::catch_error<GossipError>(inject_gossip_via(path, "{}", 5000ms))) {
    EXPECT_EQ(e->kind(), GossipError::Kind::Io) << e->what();
  }
  if (const auto e = orvane::testing::catch_error<GossipError>(
          inject_gossip_via(dir.file("none.sock").string(), "{}"))) {
    EXPECT_EQ(e->kind(), GossipError::Kind::Io);
    // Only the prefix is compared because the system's own error text follows it.
    EXPECT_EQ(std::string(e->what()).rfind("IO error: connection failed: ", 0), 0u) << e->what();
  }
}

}  // namespace
