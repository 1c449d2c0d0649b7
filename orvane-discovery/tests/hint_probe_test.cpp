// The hint probe against the fake peer: which answers make a socket a provider, and the request
// it sends.
#include <utility>

#include <gtest/gtest.h>

#include "orvane/discovery/hint_probe.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::discovery {
namespace {

using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;
using orvane::testing::run_async;
using K = DiscoveryError::Kind;

// co_spawn needs a default-constructible result.
KnownVisualizationProvider probe(const std::filesystem::path& path) {
  // The path is a by-value parameter, so the coroutine frame owns its copy for as long as the
  // probe is suspended.
  auto task = [](std::string p) -> boost::asio::awaitable<std::optional<KnownVisualizationProvider>> {
    co_return co_await try_connect_jsonrpc(std::move(p));
  };
  // A failed probe leaves run_async as an exception, so the optional holds a value whenever this
  // dereference is reached.
  return std::move(*run_async(task(path.string())));
}

TEST(HintProbe, AnsweredSocketBecomesAJsonRpcProviderThatGoesOnCounting) {
  TempDir dir;
  // The peer puts the id of each request in place of {id}. The one script serves both requests of
  // this test, answering with id 1 and then with id 2.
  auto peer = FakePeer::unix_socket(dir.file("p.sock"), {Script::canned(R"({"jsonrpc":"2.0","id":{id},"result":[]})")});
  auto provider = probe(dir.file("p.sock"));
  EXPECT_EQ(provider.kind(), KnownVisualizationProvider::Kind::JsonRpc);
  ASSERT_NE(provider.get_if<JsonRpcProvider>(), nullptr);
  EXPECT_EQ(provider.get_if<JsonRpcProvider>()->socket_path(), dir.file("p.sock"));
  EXPECT_EQ(provider.get_metadata().endpoint, "unix://" + dir.file("p.sock").string());
  EXPECT_TRUE(run_async(provider.get_veltans()).empty());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The probe itself is a veltan.list call and uses up id 1. The provider it returns carries the
  // counter on, so the first call made through it goes out with id 2.
  EXPECT_EQ(requests[0], R"({"jsonrpc":"2.0","method":"veltan.list","id":1})");
  EXPECT_EQ(requests[1], R"({"jsonrpc":"2.0","method":"veltan.list","id":2})");
}

TEST(HintProbe, WhichAnswersPassTheProbe) {
  // Neither a result nor a line end is needed to pass, and a null error counts as no error. The id
  // must be a number: 2 is read and then reported as a mismatch with 1, while the string "1"
  // already fails to parse. A missing jsonrpc member or an error without a message fails to parse
  // too.
  const struct {
    Script script;
    std::optional<K> error;  // none: the probe passes
    const char* what;
  } cases[] = {
      {Script::canned(R"({"jsonrpc":"2.0","id":{id}})"), std::nullopt, ""},
      {Script::error_null(R"({"veltans":[]})"), std::nullopt, ""},
      {Script::no_line_end(R"({"jsonrpc":"2.0","id":1,"result":true})"), std::nullopt, ""},
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}})"), K::JsonRpc,
       "JSON-RPC error: Method not found"},
      {Script::canned(R"({"jsonrpc":"2.0","id":2,"result":[]})"), K::RequestIdMismatch,
       "Request ID mismatch: expected 1, got 2"},
      {Script::canned(R"({"jsonrpc":"2.0","id":"1","result":[]})"), K::ParseFailed, nullptr},
      {Script::canned(R"({"id":{id},"result":[]})"), K::ParseFailed, nullptr},
      {Script::canned(R"({"jsonrpc":"2.0","id":{id},"error":{"code":1}})"), K::ParseFailed, nullptr},
      // Reads the request, then closes without a word: the empty answer does not parse.
      {Script::respond([](const std::string&) { return std::optional<std::string>(); }), K::ParseFailed, nullptr},
  };
  // A new directory, peer and provider for each case keep the request id at 1, which the scripts
  // with a literal id depend on.
  for (const auto& c : cases) {
    TempDir dir;
    auto peer = FakePeer::unix_socket(dir.file("p.sock"), {c.script});
    std::optional<DiscoveryError> error;
    if (const auto e = orvane::testing::catch_error<DiscoveryError>([&] { probe(dir.file("p.sock")); }, true)) {
      error = e;
    }
    if (!c.error) {
      // The streamed text is evaluated only when the expectation fails, which means error holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(error) << error->what();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), *c.error) << error->what();
    // A null text means that only the kind is checked.
    if (c.what) {
      EXPECT_STREQ(error->what(), c.what);
    }
  }
}

TEST(HintProbe, NothingListeningIsAnIoError) {
  TempDir dir;
  try {
    // No peer is started, so the socket file does not exist and the connection itself fails,
    // before any request is sent.
    probe(dir.file("none.sock"));
    FAIL() << "probe passed";
  } catch (const DiscoveryError& e) {
    EXPECT_EQ(e.kind(), K::Io);
    EXPECT_STREQ(e.what(), "I/O error");
  }
}

}  // namespace
}  // namespace orvane::discovery
