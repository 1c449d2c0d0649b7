// Finding a capability through the default methods in their order, against fake peers playing
// the discovery service, local services and HTTP endpoints: answers, errors, garbage and hangs.
// Every case that reads the environment runs in a child with private directories.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <filesystem>

#include "orvane/discovery/error.hpp"
#include "orvane/livelink/universal_discovery.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::livelink {
namespace {

using testing::FakePeer;
using testing::Script;
using testing::TempDir;
using testing::run_async;
using M = DiscoveryMethod;

// The {id} mark has to be replaced by the request's id before this is valid JSON.
constexpr const char* kRegistryAnswer =
    R"({"jsonrpc":"2.0","result":[{"id":"r1","name":"registry-render","endpoint":"/run/r1.sock","capabilities":["ui.render"]}],"id":{id}})";
constexpr const char* kSocketAnswer = R"({"jsonrpc":"2.0","result":{"capabilities":["ui.render","ui.input"]},"id":{id}})";

// Call this only where XDG_CONFIG_HOME is set, as in the isolated child: a path cannot be built
// from a null pointer. The temporary stream closes at the end of its statement, so the text is
// written out before a lookup reads it.
void write_config(const std::string& text) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "orvane";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "discovery.toml") << text;
}

TEST(UniversalDiscovery, DefaultMethodsAndTheirOrder) {
  // Http is not a default method, so a test that wants it has to name it in the constructor.
  EXPECT_EQ(UniversalDiscovery().methods(),
            (std::vector<M>{M::Environment, M::ConfigFile, M::DiscoveryService, M::UnixSocket}));
}

// Each case sets up the sources that answer; the first default method that has the capability wins,
// and a source that fails, hangs or talks garbage hands over to the next.
TEST(UniversalDiscovery, FirstMethodThatAnswersWins) {
  struct Case {
    const char* name;
    bool env;
    const char* config;                // discovery.toml, or none
    std::optional<Script> registry;    // the discovery service, or none
    std::optional<Script> local;       // a service in the socket directory, or none
    std::optional<M> method;           // who answers
    // Null where nothing is found, or where the endpoint is a socket in a temporary directory
    // whose path is known only at run time.
    const char* endpoint;
  };
  // The file spells the capability with a dash while the question below uses a dot, so the case
  // also needs the two spellings to match.
  const char* good_config = "[[services]]\nname='cfg-render'\ncapability='ui-render'\nendpoint='/run/cfg.sock'\n";
  const char* other_config = "[[services]]\nname='audio'\ncapability='audio.play'\nendpoint='/run/a.sock'\n";
  const std::vector<Case> cases{
      {"environment first", true, good_config, Script::canned(kRegistryAnswer), Script::canned(kSocketAnswer),
       M::Environment, "/run/env.sock"},
      {"then the file", false, good_config, Script::canned(kRegistryAnswer), std::nullopt, M::ConfigFile,
       "/run/cfg.sock"},
      {"a broken file is passed over", false, "[[services]\n", Script::canned(kRegistryAnswer), std::nullopt,
       M::DiscoveryService, "/run/r1.sock"},
      {"a file without the capability", false, other_config, Script::canned(kRegistryAnswer), std::nullopt,
       M::DiscoveryService, "/run/r1.sock"},
      {"registry garbage", false, nullptr, Script::garbage(), Script::canned(kSocketAnswer), M::UnixSocket, nullptr},
      {"registry hangs", false, nullptr, Script::silence(), Script::canned(kSocketAnswer), M::UnixSocket, nullptr},
      {"registry error", false, nullptr,
       Script::canned(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"no"},"id":{id}})"),
       Script::canned(kSocketAnswer), M::UnixSocket, nullptr},
      {"registry lists another capability", false, nullptr,
       Script::canned(R"({"jsonrpc":"2.0","result":[{"id":"a","name":"a","endpoint":"/a","capabilities":["audio"]}],"id":{id}})"),
       Script::canned(kSocketAnswer), M::UnixSocket, nullptr},
      {"nothing answers well", false, nullptr, Script::garbage(), Script::silence(), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable name is the capability in upper case with its separator turned into an
    // underscore: ui.render is looked up as ORVANE_UI_RENDER_ENDPOINT.
    ORVANE_EXPECT_ISOLATED(({{"ORVANE_UI_RENDER_ENDPOINT", c.env ? std::optional<std::string>("/run/env.sock") : std::nullopt}}),
                           [&] {
                             // The registry gets a directory of its own so that the socket scan
                             // does not meet it as a local service. Both directories are declared
                             // before the peers, so the peers are destroyed first, while their
                             // socket paths still exist.
                             TempDir registry_dir, socket_dir;
                             if (c.config) write_config(c.config);
                             std::optional<FakePeer> registry, local;
                             if (c.registry) {
                               registry = FakePeer::unix_socket(registry_dir.file("discovery-service.sock"), {*c.registry});
                               // The lookup learns of the registry through this variable, so it
                               // has to be set before the question is asked. Cases without a
                               // registry leave it alone.
                               setenv("DISCOVERY_SOCKET", registry->socket_path().c_str(), 1);
                             }
                             if (c.local) local = FakePeer::unix_socket(socket_dir.file("tallowick.sock"), {*c.local});
                             // The method list comes from a default object, so the real default
                             // order is what gets tested; only the socket directory is replaced,
                             // and there are no HTTP endpoints.
                             const UniversalDiscovery d(UniversalDiscovery().methods(), {{socket_dir.path()}, {}});
                             const auto found = run_async(d.discover_capability("ui.render"));
                             // Comparing presence first makes the later dereference of c.method
                             // valid: once a service is found, the case is known to name a method.
                             ASSERT_EQ(found.has_value(), c.method.has_value());
                             if (!found) return;
                             EXPECT_EQ(found->method, *c.method);
                             EXPECT_EQ(found->capability, "ui.render");
                             if (c.endpoint) {
                               EXPECT_EQ(found->endpoint, c.endpoint);
                             }
                             if (found->method == M::UnixSocket) {
                               EXPECT_EQ(found->endpoint, "unix://" + socket_dir.file("tallowick.sock").string());
                               // The whole list from the answer is kept, not just the capability
                               // asked for.
                               EXPECT_EQ(found->capabilities, (std::vector<std::string>{"ui.render", "ui.input"}));
                             }
                           });
  }
}

TEST(UniversalDiscovery, EnvironmentNameAndFileEntry) {
  // The byte 0xff never occurs in UTF-8, so the third value is refused with a warning that names
  // the variable.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_GPU_COMPUTE_ENDPOINT", "http://127.0.0.1:9/"}, {"ORVANE_AUDIO_ENDPOINT", ""},
                          {"ORVANE_UI_RENDER_ENDPOINT", "/run/\xff.sock"}}), [] {
    const UniversalDiscovery d;
    const auto gpu = d.discover_via_environment("gpu-compute");
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->protocol, "http");
    EXPECT_FALSE(d.discover_via_environment("audio"));  // empty is unset
    const std::string log = testing::capture_log([&] { EXPECT_FALSE(d.discover_via_environment("ui.render")); }, "warn");
    EXPECT_NE(log.find("ORVANE_UI_RENDER_ENDPOINT is not valid UTF-8"), std::string::npos) << log;
    write_config("[[services]]\nname='n'\ncapability='viz'\nendpoint='tcp://127.0.0.1:7'\nprotocol='fennic'\n");
    const auto viz = d.discover_via_config("viz");
    ASSERT_TRUE(viz);
    // The protocol written in the file wins over the tcp scheme of the endpoint, and the entry's
    // single capability becomes the whole capability list.
    EXPECT_EQ(*viz, (DiscoveredService{"n", "viz", "tcp://127.0.0.1:7", "fennic", {"viz"}, M::ConfigFile}));
  });
}

// Any endpoint's capability list: over a socket, a TCP line or HTTP, with the failures each can have.
TEST(UniversalDiscovery, GenericEndpointAnswersAndFailures) {
  const UniversalDiscovery d;
  using V = std::vector<std::string>;
  TempDir dir;
  {
    auto peer = FakePeer::unix_socket(dir.file("s.sock"), {Script::canned(kSocketAnswer)});
    EXPECT_EQ(run_async(d.query_generic_endpoint("unix://" + peer.socket_path().string())), (V{"ui.render", "ui.input"}));
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_NE(peer.requests()[0].find(R"("method":"capabilities.list")"), std::string::npos);
  }
  {
    // The list may also be called "methods", and an entry that is not a string is skipped:
    // ["m.a",2] gives just m.a.
    auto peer = FakePeer::tcp({Script::canned(R"({"jsonrpc":"2.0","result":{"methods":["m.a",2]},"id":{id}})")});
    EXPECT_EQ(run_async(d.query_generic_endpoint("tcp://127.0.0.1:" + std::to_string(peer.port()))), (V{"m.a"}));
  }
  {
    // Over HTTP the body can be a bare array with no JSON-RPC envelope around it; the object in it
    // is skipped like the number above.
    auto peer = FakePeer::tcp({Script::http(200, R"(["viz.render",{"x":1}])")});
    EXPECT_EQ(run_async(d.query_generic_endpoint(peer.base_url() + "/caps")), (V{"viz.render"}));
  }
  struct Bad {
    const char* name;
    Script script;
    bool http;
  };
  // A direct query reports each of these as a DiscoveryError, whereas discover_capability passes
  // over a failing source and tries the next.
  for (const Bad& b : {Bad{"http status", Script::http(503, "busy"), true},
                       Bad{"http garbage", Script::http(200, "{not json"), true},
                       Bad{"http hang", Script::silence(Script::Read::HttpRequest), true},
                       Bad{"line garbage", Script::garbage(), false},
                       Bad{"line error", Script::canned(R"({"jsonrpc":"2.0","error":{"code":1,"message":"x"},"id":{id}})"), false},
                       Bad{"line hang", Script::silence(), false},
                       Bad{"early close", Script::early_close(), false}}) {
    SCOPED_TRACE(b.name);
    auto peer = FakePeer::tcp({b.script});
    // The address is built after the peer exists because its port is not known earlier. The scheme
    // decides whether the query speaks HTTP or a JSON line.
    const std::string at = b.http ? peer.base_url() : "tcp://127.0.0.1:" + std::to_string(peer.port());
    EXPECT_TRUE(testing::catch_error<discovery::DiscoveryError>(d.query_generic_endpoint(at)));
  }
  EXPECT_TRUE(testing::catch_error<discovery::DiscoveryError>(d.query_generic_endpoint("ftp://x")));
  // Ports end at 65535, so this one must be refused as a DiscoveryError too.
  EXPECT_TRUE(testing::catch_error<discovery::DiscoveryError>(d.query_generic_endpoint("tcp://127.0.0.1:99999")));
}

TEST(UniversalDiscovery, HttpMethodTakesTheFirstEndpointThatOffersIt) {
  auto hangs = FakePeer::tcp({Script::silence(Script::Read::HttpRequest)});
  auto other = FakePeer::tcp({Script::http(200, R"({"capabilities":["audio.play"]})")});
  auto good = FakePeer::tcp({Script::http(200, R"({"capabilities":["ui.render"]})")});
  // The order matters: the good endpoint comes last, so the answer is reached only by getting past
  // one that hangs and one that offers something else.
  const UniversalDiscovery d({M::Http}, {{}, {hangs.base_url(), other.base_url(), good.base_url()}});
  const auto found = run_async(d.discover_capability("ui-render"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->endpoint, good.base_url());
  EXPECT_EQ(found->method, M::Http);
  // No endpoint offers storage, so after all of them the result is empty rather than an error.
  EXPECT_FALSE(run_async(d.discover_capability("storage")));
}

// Sources that never answer cost a question no more than its deadline, however many there are.
TEST(UniversalDiscovery, AQuestionEndsAtItsDeadline) {
  // All twenty peers are set up in every case; the methods decide which of them are asked.
  const struct {
    const char* name;
    std::vector<M> methods;
  } cases[] = {{"ten HTTP endpoints", {M::Http}}, {"ten sockets", {M::UnixSocket}}, {"both", {M::UnixSocket, M::Http}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<FakePeer> silent;
    std::vector<std::string> urls;
    for (int i = 0; i < 10; ++i) {
      silent.push_back(FakePeer::tcp({Script::silence(Script::Read::HttpRequest)}));
      urls.push_back(silent.back().base_url());
      silent.push_back(FakePeer::unix_socket(dir.file("s" + std::to_string(i) + ".sock"), {Script::silence()}));
    }
    UniversalDiscovery::Options options{{dir.path()}, urls};
    // This bounds the whole question, not each source. Asked one after another at 2 s each, twenty
    // silent sources would take 40 s.
    options.question_timeout = std::chrono::milliseconds(300);
    const UniversalDiscovery d(c.methods, options);
    // The question runs on its own context and thread so that the test can wait on the future with
    // a limit instead of blocking until the answer comes.
    boost::asio::io_context io;
    auto found = boost::asio::co_spawn(io, d.discover_capability("ui.render"), boost::asio::use_future);
    // The coroutine is spawned before this thread starts because run() returns at once when the
    // context has no work.
    std::thread runner([&] { io.run(); });
    // A hang guard far above the deadline; each of the twenty sources alone may take 2 s.
    EXPECT_EQ(found.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // This comes before get(), which has no time limit: if the deadline was missed, closing the
    // peers is what lets the question finish.
    silent.clear();  // what still asks them gives up
    EXPECT_FALSE(found.get());
    // The thread uses io and the coroutine uses d, so it has to end before either goes out of
    // scope.
    runner.join();
  }
}

}  // namespace
}  // namespace orvane::livelink
