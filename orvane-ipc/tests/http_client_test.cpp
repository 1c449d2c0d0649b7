/*
 * Exercises the HTTP client from URL parsing to streamed bodies, mostly against scripted peers on
 * loopback. A test gives a peer its answers, runs the client's coroutines to the end with
 * `run_async`, then compares the response, the error, or the requests and connections the peer
 * recorded. The client pools connections, but only for as long as the context that opened them
 * runs, so reuse can be seen only among calls made inside one `run_async`.
 */
#include "orvane/ipc/http_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using orvane::ipc::HttpClientError;
using orvane::ipc::HttpResponse;
using orvane::ipc::HttpUrl;
using orvane::ipc::LocalHttpClient;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using namespace std::chrono_literals;

namespace {

// Each call runs in a context of its own, so no connection carries over to the next one. Passing a
// temporary client is fine, since the request is over before the temporary is destroyed.
HttpResponse get(const LocalHttpClient& c, std::string url) { return run_async(c.get(std::move(url))); }

/// The error of a call that must fail.
template <class F> HttpClientError failure(F&& f) {
  // With nothing caught, the fallback is a Request error made from "none", which fails checks for
  // another kind or text.
  return orvane::testing::catch_error<HttpClientError>(f).value_or(HttpClientError::request("none"));
}

}  // namespace

TEST(HttpUrl, PartsAndErrors) {
  const struct {
    const char* text;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* host_header;
  } ok[] = {
      {"http://127.0.0.1:8080/api/v1/topology?x=1#frag", "127.0.0.1", 8080, "/api/v1/topology?x=1", "127.0.0.1:8080"},
      {"http://localhost", "localhost", 80, "/", "localhost"},
      {"https://example.test/a", "example.test", 443, "/a", "example.test"},
      {"http://[::1]:9000/x", "::1", 9000, "/x", "[::1]:9000"},
      {"HTTP://user@h:81?q", "h", 81, "/?q", "h:81"},
  };
  for (const auto& c : ok) {
    const auto u = HttpUrl::parse(c.text);
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(u.target, c.target) << c.text;
    EXPECT_EQ(u.host_header(), c.host_header) << c.text;
  }
  const struct {
    const char* text;
    const char* display;
  } bad[] = {
      {"not a uri at all", "invalid URI: invalid uri character"},
      {"nothing-here", "invalid URI: invalid format"},
      {"", "invalid URI: empty string"},
      {"http://", "invalid URI: empty host"},
      {"http://h:99999/", "invalid URI: invalid port"},
      {"http://[::1/", "invalid URI: invalid authority"},
  };
  for (const auto& c : bad) {
    auto e = failure([&] { HttpUrl::parse(c.text); });
    EXPECT_EQ(e.kind(), HttpClientError::Kind::InvalidUri) << c.text;
    EXPECT_STREQ(e.what(), c.display) << c.text;
  }
}

TEST(HttpClient, GetAndPostAgainstAPeer) {
  // The scripts are played in order, one for each of the three requests below.
  auto peer = FakePeer::tcp({Script::http(200, R"(["a","b"])"), Script::http(404, "missing"),
                             Script::http(201, "made")});
  LocalHttpClient client;

  auto ok = get(client, peer.base_url() + "/api/v1/veltans/discovered");
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.is_success());
  // `json` is called on an rvalue, so the status is checked before and `ok` is not used
  // afterwards.
  EXPECT_EQ(std::move(ok).json<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"}));

  // An error status is still an answer: the call returns normally and the caller has to look at
  // `is_success`.
  auto missing = get(client, peer.base_url() + "/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.is_success());
  EXPECT_EQ(std::move(missing).text(), "missing");

  const std::string payload = R"({"bits":[1,0]})";
  auto made = run_async(client.post_raw(peer.base_url() + "/api/v1/entropy",
                                        std::vector<std::uint8_t>(payload.begin(), payload.end()), "application/json"));
  EXPECT_EQ(made.status, 201);

  const auto reqs = peer.requests();
  // Ends the test if a request is missing, because the indexes below would reach past the vector.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].rfind("GET /api/v1/veltans/discovered HTTP/1.1\r\n", 0), 0u) << reqs[0];
  EXPECT_NE(reqs[0].find("Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"), std::string::npos) << reqs[0];
  EXPECT_EQ(reqs[2].rfind("POST /api/v1/entropy HTTP/1.1\r\n", 0), 0u);
  // This search is case-sensitive, although HTTP header names are not: it depends on the spelling
  // the client sends.
  EXPECT_NE(reqs[2].find("content-type: application/json\r\n"), std::string::npos) << reqs[2];
  // The blank line ends the headers, so the match shows that the payload starts the body
  // unchanged.
  EXPECT_NE(reqs[2].find("\r\n\r\n" + payload), std::string::npos);

  // Success is 200 to 299, both ends included.
  for (const auto& [status, success] : {std::pair{199, false}, {200, true}, {299, true}, {300, false}}) {
    EXPECT_EQ((HttpResponse{static_cast<std::uint16_t>(status), {}}.is_success()), success) << status;
  }
}

TEST(HttpClient, BodyReadersReportTheirFaults) {
  // The byte 0xFF cannot occur in UTF-8. No peer is needed, as the readers work on a response
  // built in place.
  auto bad_text = failure([] { HttpResponse{200, {0xFF}}.text(); });
  EXPECT_EQ(bad_text.kind(), HttpClientError::Kind::Body);
  EXPECT_EQ(std::string(bad_text.what()).rfind("failed to read response body: invalid UTF-8: ", 0), 0u) << bad_text.what();

  // Valid JSON of the wrong shape, an object where a list is asked for, so the fault lies in the
  // conversion and not in the syntax.
  const std::string not_list = R"({"a":1})";
  auto bad_json = failure([&] {
    HttpResponse{200, std::vector<std::uint8_t>(not_list.begin(), not_list.end())}.json<std::vector<std::string>>();
  });
  EXPECT_EQ(bad_json.kind(), HttpClientError::Kind::Json);
  EXPECT_EQ(std::string(bad_json.what()).rfind("JSON parse error: invalid type", 0), 0u) << bad_json.what();
}

TEST(HttpClient, FailuresBeforeTheAnswer) {
  // The peer reads the request and then stays silent, so connecting succeeds and the limit runs
  // out while waiting for the response.
  auto silent = FakePeer::tcp({Script::silence(Script::Read::HttpRequest)});
  auto slow = LocalHttpClient::with_timeout(200ms);
  auto timeout = failure([&] { get(slow, silent.base_url() + "/"); });
  EXPECT_EQ(timeout.kind(), HttpClientError::Kind::Timeout);
  // The limit is printed in seconds, with a fraction only where there is one: 200ms gives 0.2s,
  // the default gives 10s.
  EXPECT_STREQ(timeout.what(), "HTTP request timed out after 0.2s");
  EXPECT_STREQ(HttpClientError::timeout(LocalHttpClient().timeout()).what(), "HTTP request timed out after 10s");
  // The limit also covers opening a stream: without response headers, `get_stream` itself fails
  // and no stream is handed out.
  auto stream_timeout = failure([&] { run_async(slow.get_stream(silent.base_url() + "/events", {})); });
  EXPECT_EQ(stream_timeout.kind(), HttpClientError::Kind::Timeout);

  // A port nobody listens on: take one from a peer that is gone.
  std::uint16_t closed_port;
  {
    auto gone = FakePeer::tcp({});
    closed_port = gone.port();
  }
  LocalHttpClient client;
  const struct {
    std::string url;
    const char* part;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "Connection refused"},
      {"ftp://127.0.0.1/file", "unsupported URI scheme: ftp"},
  };
  // The ftp text is a well-formed URL, so it fails as Request and not as InvalidUri; its scheme is
  // what the client turns down.
  for (const auto& c : cases) {
    auto e = failure([&] { get(client, c.url); });
    EXPECT_EQ(e.kind(), HttpClientError::Kind::Request) << c.url;
    EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
  }
  // The line break would end the content type and start a header of its own, so the value must be
  // refused. If it were sent, the silent peer would let the call run into its limit and the kind
  // would be Timeout.
  auto bad_header = failure([&] {
    run_async(client.post_raw(silent.base_url() + "/", {}, "text/plain\r\nX-Injected: 1"));
  });
  EXPECT_EQ(bad_header.kind(), HttpClientError::Kind::Request);
}

TEST(HttpClient, KeepAliveConnectionsAreReusedAndStaleOnesReplaced) {
  auto keep = FakePeer::tcp({Script::http(200, "one", {}, true)});
  // The peer promises keep-alive but closes after each answer: the pooled connection is found
  // closed and the next request goes out on a new one.
  Script closing = Script::http(200, "two", {}, true);
  closing.after = Script::After::Close;
  // A peer with a single script plays it again on later connections; both peers in this test rely
  // on that.
  auto flaky = FakePeer::tcp({closing});
  LocalHttpClient client;
  // The calls share one context, without which the pool would have nothing to reuse.
  run_async([&]() -> boost::asio::awaitable<int> {
    EXPECT_EQ((co_await client.get(keep.base_url() + "/a")).status, 200);
    EXPECT_EQ((co_await client.get(keep.base_url() + "/b")).status, 200);
    EXPECT_EQ(keep.connections(), 1u);
    // One request after the other used the same connection, which is back in the pool once the
    // second body has been read.
    EXPECT_EQ(client.idle_connections(), 1u);

    EXPECT_EQ((co_await client.get(flaky.base_url() + "/")).status, 200);
    EXPECT_TRUE(flaky.wait_for_connections(1));
    EXPECT_EQ((co_await client.get(flaky.base_url() + "/")).status, 200);
    // Both requests got 200 over two connections: the closed one was replaced without the caller
    // seeing an error.
    EXPECT_EQ(flaky.connections(), 2u);
    co_return 0;
  }());
  // The pool lets go of the connections of a context that has ended.
  EXPECT_EQ(client.idle_connections(), 0u);
  EXPECT_EQ(std::move(get(client, keep.base_url() + "/c")).text(), "one");
  // The first connection served `/a` and `/b`; `/c` runs in a new context and needs the second.
  EXPECT_EQ(keep.connections(), 2u);
}

TEST(HttpClient, BodiesAreCapped) {
  // One byte over the limit is enough, and the call fails as a whole with no shortened body
  // returned.
  auto big = FakePeer::tcp({Script::http(200, std::string(LocalHttpClient::max_body_len + 1, 'x'))});
  auto e = failure([&] { get(LocalHttpClient(), big.base_url() + "/"); });
  EXPECT_EQ(e.kind(), HttpClientError::Kind::Body);
  EXPECT_NE(std::string(e.what()).find("body limit exceeded"), std::string::npos) << e.what();
}

TEST(HttpClient, StreamedGetHandsOverTheBodyAsItArrives) {
  auto peer = FakePeer::tcp({Script::http_chunked(200, {"data: 1\n\n", "data: 2\n\n"}, 20ms)});
  LocalHttpClient client;
  auto pieces = run_async([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    LocalHttpClient::Headers headers;
    headers.emplace_back("Accept", "text/event-stream");
    auto stream = co_await client.get_stream(peer.base_url() + "/api/v1/events/stream", std::move(headers));
    EXPECT_EQ(stream.status(), 200);
    std::vector<std::string> got;
    while (auto piece = co_await stream.next()) got.push_back(*piece);
    co_return got;
  }());
  std::string joined;
  // Only the joined text is compared, as the pieces need not end where the peer's chunks do.
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "data: 1\n\ndata: 2\n\n");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_NE(peer.requests()[0].find("Accept: text/event-stream\r\n"), std::string::npos);

  // A space is not allowed in a header name, so the request is refused.
  auto bad = failure([&] { run_async(client.get_stream(peer.base_url() + "/", {{"Bad Name", "x"}})); });
  EXPECT_EQ(bad.kind(), HttpClientError::Kind::Request);

  // A body of known length streams as well.
  auto sized = FakePeer::tcp({Script::http(200, "data: 3\n\n")});
  // Here the length, not a final chunk, tells where the body ends, and `next` reports that end in
  // the same way, by returning nothing.
  auto whole = run_async([&]() -> boost::asio::awaitable<std::string> {
    auto stream = co_await client.get_stream(sized.base_url() + "/", {});
    std::string got;
    while (auto piece = co_await stream.next()) got += *piece;
    co_return got;
  }());
  EXPECT_EQ(whole, "data: 3\n\n");
}

TEST(HttpClient, HttpsVerifiesThePeer) {
  auto peer = FakePeer::tls({Script::http(200, "secret")});
  // An unknown certificate is refused.
  auto e = failure([&] { get(LocalHttpClient(), peer.base_url() + "/"); });
  EXPECT_EQ(e.kind(), HttpClientError::Kind::Request);
  EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos) << e.what();

  // Trusted through the standard OpenSSL variable, it answers.
  orvane::testing::TempDir dir;
  const auto ca = dir.file("ca.pem");
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the isolated body uses it.
  std::ofstream(ca) << peer.certificate_pem();
  const std::string url = peer.base_url() + "/";
  ORVANE_EXPECT_ISOLATED(({{"SSL_CERT_FILE", ca.string()}}), [&] {
    // The client is created inside the isolated body, so it loads its trusted certificates with
    // the variable already set; one built outside could have read the defaults before that.
    auto res = get(LocalHttpClient(), url);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(std::move(res).text(), "secret");
  });
}
