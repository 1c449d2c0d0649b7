// The toolkit: routing, the layers, encodings, static files and the event stream's keep-alive on
// a fake clock without sockets; the server's time limits and drain on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "../src/compress.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/web/server.hpp"
#include "orvane/web/sse.hpp"
#include "orvane/web/static_files.hpp"

namespace orvane::web {
namespace {

using ::testing::HasSubstr;

Handler answer(std::string text) {
  return [text](Request& r) -> boost::asio::awaitable<Response> {
    std::string body = text;
    for (const auto& [k, v] : r.params) body += "|" + k + "=" + v;
    co_return text_response(200, body);
  };
}

Request get(std::string target, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.target = target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  r.headers.set("host", "127.0.0.1:3000");
  return r;
}

Response call(const Pipeline& p, Request r) { return testing::run_async(p.handle(r)); }

TEST(Router, MatchesExactCapturesMountsAndFallback) {
  auto router = std::make_shared<Router>();
  router->get("/depot/", answer("index")).get("/depot/{arch}", answer("arch")).get("/depot/{arch}/{name}", answer("bin"));
  router->mount("/static", answer("static")).mount("/static/deep", answer("deep"));
  router->fallback(answer("fallback"));
  Pipeline p(router, {});
  struct Case {
    std::string target, method, body;
    unsigned status;
  } cases[] = {
      {"/depot/", "GET", "index", 200},
      {"/depot/x86%20_64", "GET", "arch|arch=x86 _64", 200},
      {"/depot/a/b?q=1", "GET", "bin|arch=a|name=b", 200},
      {"/depot/a/%FF", "GET", "Invalid URL: path segment is not valid UTF-8", 400},
      {"/depot/", "POST", "", 405},
      {"/depot/", "HEAD", "index", 200},
      {"/static", "POST", "static", 200},
      {"/static/deep/x", "GET", "deep", 200},
      {"/staticx", "GET", "fallback", 200},
      {"/depot/a/b/c", "GET", "fallback", 200},
  };
  for (const auto& c : cases) {
    const Response r = call(p, get(c.target, c.method));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.headers.get("x-frame-options"), "DENY") << c.target;
  }
  EXPECT_EQ(call(p, get("/depot/", "POST")).headers.get("allow"), "GET,HEAD");
  EXPECT_THROW(router->get("/depot/", answer("twice")), std::invalid_argument);
}

TEST(Layers, HostOriginAndCorsRules) {
  auto router = std::make_shared<Router>();
  router->get("/x", answer(std::string(40, 'x')));
  Pipeline open(router, {});
  Pipeline cors(router, {{"https://app.example"}});
  auto with = [](std::string host, std::string origin = "") {
    Request r = get("/x");
    r.headers.set("host", std::move(host));
    if (!origin.empty()) r.headers.set("origin", std::move(origin));
    return r;
  };
  EXPECT_EQ(call(open, with("[::1]:3000")).status, 200);
  EXPECT_EQ(call(open, with("LOCALHOST")).status, 200);
  EXPECT_EQ(call(open, with("app.example")).status, 421);
  EXPECT_EQ(call(cors, with("app.example:443")).status, 200);
  const Response allowed = call(cors, with("127.0.0.1", "https://app.example"));
  EXPECT_EQ(allowed.headers.get("access-control-allow-origin"), "https://app.example");
  EXPECT_FALSE(call(cors, with("127.0.0.1", "https://other.example")).headers.has("access-control-allow-origin"));
  EXPECT_FALSE(call(open, with("127.0.0.1", "https://app.example")).headers.has("access-control-allow-origin"));
  Request pre = with("127.0.0.1", "https://app.example");
  pre.method = "OPTIONS";
  pre.headers.set("access-control-request-method", "POST");
  const Response preflight = call(cors, pre);
  EXPECT_EQ(preflight.headers.get("access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_FALSE(preflight.headers.has("x-frame-options"));
}

TEST(Compression, QValuesAndSizes) {
  using detail::Encoding;
  struct Case {
    std::string header;
    Encoding want;
  } cases[] = {{"gzip", Encoding::Gzip},         {"gzip, br", Encoding::Brotli},     {"br;q=0, gzip;q=0.1", Encoding::Gzip},
               {"zstd;q=1.0, br;q=0.9", Encoding::Zstd}, {"identity", Encoding::Identity}, {"*;q=0.5, br;q=0", Encoding::Zstd},
               {"gzip;q=2", Encoding::Identity},  {"", Encoding::Identity}};
  for (const auto& c : cases) EXPECT_EQ(detail::choose_encoding(c.header), c.want) << c.header;
  auto router = std::make_shared<Router>();
  router->get("/31", answer(std::string(31, 'a'))).get("/32", answer(std::string(32, 'a')));
  Pipeline p(router, {});
  auto fetch = [&](std::string path) {
    Request r = get(path);
    r.headers.set("accept-encoding", "gzip");
    return call(p, r);
  };
  EXPECT_FALSE(fetch("/31").headers.has("content-encoding"));
  EXPECT_EQ(fetch("/32").headers.get("content-encoding"), "gzip");
  EXPECT_FALSE(detail::compressible_type("text/event-stream"));
  EXPECT_FALSE(detail::compressible_type("image/png"));
  EXPECT_TRUE(detail::compressible_type("image/svg+xml"));
}

TEST(StaticFiles, HelpersFollowTheirRules) {
  EXPECT_TRUE(is_ipynb("/a/B.IPYNB"));
  EXPECT_FALSE(is_ipynb("/a/ipynb"));
  EXPECT_FALSE(is_ipynb("/a/.ipynb"));
  EXPECT_TRUE(is_notebook_mime("application/x-ipynb+json; charset=utf-8"));
  EXPECT_TRUE(is_notebook_mime("  application/x-jupyter "));
  EXPECT_FALSE(is_notebook_mime("Application/X-Jupyter"));
  EXPECT_EQ(resolve_docroot_path("/root", "/a/../b/n.ipynb"), std::filesystem::path("/root/a/b/n.ipynb"));
  EXPECT_EQ(build_response("x", "text/plain\n", 0).status, 500);
  EXPECT_EQ(build_response("x", "text/plain", 60).headers.get("cache-control"), "public, max-age=60");
}

TEST(StaticFiles, SpaMountAnswersItsIndexForMisses) {
  testing::TempDir dir;
  std::ofstream(dir.file("index.html")) << "<p>app</p>";
  Handler h = static_dir(dir.path(), "/app/x", true);
  Request r = get("/app/x/deep/route");
  const Response miss = testing::run_async(h(r));
  EXPECT_EQ(miss.status, 200);
  EXPECT_EQ(miss.body, "<p>app</p>");
}

// Files and resolved names are kept between requests: a change shows at once, and a name
// turned into a link out of the root is refused.
TEST(StaticFiles, KeptFilesFollowChangesAndStayInsideTheRoot) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path root = dir.path() / "root", out = dir.path() / "out";
  fs::create_directories(root / "d");
  fs::create_directories(out);
  std::ofstream(out / "a.txt") << "secret";
  std::ofstream(out / "b.txt") << "secret";
  std::ofstream(root / "a.txt") << "one";
  std::ofstream(root / "d" / "b.txt") << "bee";
  std::ofstream(root / "big.bin") << std::string(100u << 10, 'x');
  auto fetch = [&](const std::string& path) { return serve_file(root, get(path), path); };

  EXPECT_EQ(fetch("/a.txt").body, "one");
  EXPECT_EQ(fetch("/d/b.txt").body, "bee");
  std::ofstream(root / "a.txt", std::ios::trunc) << "two";  // same size
  EXPECT_EQ(fetch("/a.txt").body, "two");

  fs::remove(root / "a.txt");
  fs::create_symlink(out / "a.txt", root / "a.txt");
  EXPECT_EQ(fetch("/a.txt").status, 404);
  fs::rename(root / "d", dir.path() / "d-old");
  fs::create_directory_symlink(out, root / "d");
  EXPECT_EQ(fetch("/d/b.txt").status, 404);
  fs::remove(root / "d");
  fs::rename(dir.path() / "d-old", root / "d");
  EXPECT_EQ(fetch("/d/b.txt").body, "bee");

  const Response big = fetch("/big.bin");  // sent from disk
  ASSERT_TRUE(big.file);
  EXPECT_EQ(big.file->length, 100u << 10);
  const Response part = serve_file(root, [&] {
    Request r = get("/d/b.txt");
    r.headers.set("range", "bytes=1-");
    return r;
  }(), "/d/b.txt");
  EXPECT_EQ(part.status, 206);
  ASSERT_TRUE(part.file);
  EXPECT_EQ(part.file->offset, 1u);
}

// A writer that records what the stream sends.
class Recorder final : public StreamWriter {
 public:
  explicit Recorder(boost::asio::any_io_executor ex) : ex_(ex) {}
  boost::asio::awaitable<bool> write(std::string bytes) override {
    writes.push_back(std::move(bytes));
    co_return true;
  }
  std::stop_token stop() const override { return {}; }
  boost::asio::any_io_executor executor() const override { return ex_; }
  std::vector<std::string> writes;

 private:
  boost::asio::any_io_executor ex_;
};

TEST(ServerSentEvents, KeepAliveFollowsTheClockAndEventsResetIt) {
  // The third and sixth waits for the source end at once (an event, then the end of the
  // source); every other wait loses to the clock.
  int asked = 0;
  Sleeper clock = [&](std::chrono::steady_clock::duration d, std::stop_token st) -> boost::asio::awaitable<bool> {
    EXPECT_EQ(d, std::chrono::seconds(15));
    if (asked == 3 || asked == 6) co_return co_await core::sleep_for(std::chrono::hours(1), st);
    co_return true;
  };
  NextEvent next = [&](std::stop_token st) -> boost::asio::awaitable<std::optional<std::string>> {
    ++asked;
    if (asked == 3) co_return sse_event("topology", "{}");
    if (asked == 6) co_return std::nullopt;
    co_await core::sleep_for(std::chrono::hours(1), st);
    co_return std::nullopt;
  };
  Response r = sse_response(next, std::chrono::seconds(15), clock);
  EXPECT_EQ(r.headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(r.headers.get("cache-control"), "no-cache");
  std::vector<std::string> writes = testing::run_async([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    Recorder rec(co_await boost::asio::this_coro::executor);
    co_await r.stream(rec);
    co_return rec.writes;
  });
  EXPECT_EQ(writes, (std::vector<std::string>{": keepalive\n\n", ": keepalive\n\n", "event: topology\ndata: {}\n\n",
                                              ": keepalive\n\n", ": keepalive\n\n"}));
}

// ---- The server on loopback, with short limits ----

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr ServerLimits kShortLimits{.header_bytes = 16u << 10,
                                    .body_bytes = 64u << 10,
                                    .head_timeout = milliseconds(300),
                                    .idle_timeout = milliseconds(500),
                                    .write_timeout = milliseconds(400),
                                    .max_connections = 512,
                                    .drain = milliseconds(5000)};

class LiveServer {
 public:
  LiveServer(std::shared_ptr<Router> router, ServerLimits limits)
      : server_(std::make_unique<HttpServer>(runtime_.executor(), SocketAddress{"127.0.0.1", 0, false},
                                             Pipeline(std::move(router), {}), limits, 2)),
        serving_(runtime_.spawn(server_->serve(stop_.get_token()))) {}
  ~LiveServer() { stop(); }
  void stop() {
    stop_.request_stop();
    serving_.get();
  }

  // A client socket; reads give up after 10 s so that a server that never closes fails the test.
  int connect(int receive_buffer = 0) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->local_address().port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

 private:
  core::Runtime runtime_{{.worker_threads = 1}};
  std::stop_source stop_;
  std::unique_ptr<HttpServer> server_;
  core::Task<void> serving_;
};

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything until the server closes (or a read times out: `closed` stays false).
struct Received {
  std::string text;
  bool closed = false;
};
Received read_until_closed(int fd, std::size_t stop_after = std::string::npos) {
  Received r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.text.append(buf, static_cast<std::size_t>(n));
      if (r.text.size() >= stop_after) return r;
      continue;
    }
    r.closed = n == 0 || errno == ECONNRESET;
    return r;
  }
}

// A head that never ends, a keep-alive connection left idle and a reader that never takes the
// answer are each closed once their own limit has passed.
TEST(Server, SlowPeersAreClosedAfterTheirLimit) {
  auto router = std::make_shared<Router>();
  router->get("/x", answer("x"));
  std::promise<Clock::time_point> gave_up;
  router->get("/endless", [&gave_up](Request&) -> boost::asio::awaitable<Response> {
    Response r;
    r.headers.set("content-type", "application/octet-stream");
    r.stream = [&gave_up](StreamWriter& w) -> boost::asio::awaitable<void> {
      for (;;) {
        auto sent = w.write(std::string(64u << 10, 'z'));
        if (!co_await std::move(sent)) break;
      }
      gave_up.set_value(Clock::now());
    };
    co_return r;
  });
  LiveServer server(router, kShortLimits);

  struct Case {
    const char* name;
    std::string send;
    milliseconds limit;
    const char* answer_start;  // what the client reads before the server closes
  } cases[] = {
      {"half a head", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n", kShortLimits.head_timeout, ""},
      {"idle keep-alive", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kShortLimits.idle_timeout, "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    const int fd = server.connect();
    const auto start = Clock::now();
    send_text(fd, c.send);
    const Received got = read_until_closed(fd);
    const auto waited = Clock::now() - start;
    EXPECT_TRUE(got.closed) << c.name;
    EXPECT_TRUE(got.text.starts_with(c.answer_start)) << c.name << ": " << got.text;
    EXPECT_GE(waited, c.limit) << c.name;
    ::close(fd);
  }

  // The writer gives up once its socket has taken nothing for the write limit.
  const int reader = server.connect(4096);
  send_text(reader, "GET /endless HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto gave_up_at = gave_up.get_future();
  ASSERT_EQ(gave_up_at.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Received rest = read_until_closed(reader);
  EXPECT_TRUE(rest.closed);
  EXPECT_THAT(rest.text, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  ::close(reader);
}

// At the shutdown signal a request in progress still gets its whole answer; the server closes
// the connection and returns once it is out.
TEST(Server, DrainFinishesARequestInProgress) {
  auto router = std::make_shared<Router>();
  std::promise<void> entered;
  router->get("/slow", [&entered](Request&) -> boost::asio::awaitable<Response> {
    entered.set_value();
    co_await core::sleep_for(milliseconds(300));
    co_return text_response(200, "finished");
  });
  LiveServer server(router, kShortLimits);
  const int fd = server.connect();
  send_text(fd, "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  entered.get_future().wait();
  std::thread stopper([&] { server.stop(); });
  const Received got = read_until_closed(fd);
  stopper.join();
  EXPECT_TRUE(got.closed);
  EXPECT_THAT(got.text, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(got.text.ends_with("\r\n\r\nfinished")) << got.text;
  ::close(fd);
}

}  // namespace
}  // namespace orvane::web
