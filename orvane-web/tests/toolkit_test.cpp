// The toolkit: routing, the layers, encodings, static files and the event stream's keep-alive on
// a fake clock without sockets; the server's time limits and drain on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "../src/compress.hpp"
#include "../src/packed_files.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/small_stack.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/testing/ws_client.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/web/api.hpp"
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
  Request twice = with("127.0.0.1");
  twice.headers.add("Host", "rebound.example");
  EXPECT_EQ(call(open, twice).status, 400);
}

// Dates past the clock's range count as its latest date, so a far If-Modified-Since is not
// modified, as a near one is.
TEST(PackedFiles, PastTheCapsTheLeastRecentlyAskedForGoFirst) {
  int made = 0;
  auto make = [&made](std::string bytes) {
    return [&made, bytes] {
      ++made;
      return std::optional<std::string>(bytes);
    };
  };
  {
    detail::PackedFiles files(1u << 20, 3);  // three entries
    for (const char* k : {"a", "b", "c"}) files.get(k, make(k));
    EXPECT_EQ(files.get("a", make("a")), "a");  // kept, and now the most recent
    files.get("d", make("d"));                   // b goes
    EXPECT_EQ(made, 4);
    files.get("a", make("a"));
    files.get("c", make("c"));
    EXPECT_EQ(made, 4);
    files.get("b", make("b"));  // made again; d is now the oldest
    EXPECT_EQ(made, 5);
    EXPECT_EQ(files.size(), 3u);
  }
  {
    made = 0;
    detail::PackedFiles files(10, 100);  // ten bytes
    files.get("x", make("xxxx"));
    files.get("y", make("yyyy"));
    files.get("x", make("xxxx"));
    files.get("z", make("zzzz"));  // y goes, x stays
    EXPECT_EQ(files.size(), 2u);
    files.get("x", make("xxxx"));
    EXPECT_EQ(made, 3);
    files.get("big", make(std::string(20, 'b')));  // larger than the cap: held alone until the next
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files.get("big", make("")), std::string(20, 'b'));
  }
}

TEST(Http, DatesInTheThreeGmtFormsOnlyAndPastTheClockRangeAsItsEnd) {
  using std::chrono::system_clock;
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", system_clock::from_time_t(784111777)},
      {"Sun, 06 Nov 9437 08:49:37 GMT", system_clock::time_point::max()},
      {"Sun, 06 Nov 1337 08:49:37 GMT", system_clock::time_point::min()},
      {"yesterday", std::nullopt},
      // The two older forms mean the same instant; anything else, or another zone, is no date.
      {"Sunday, 06-Nov-94 08:49:37 GMT", system_clock::from_time_t(784111777)},
      {"Sun Nov  6 08:49:37 1994", system_clock::from_time_t(784111777)},
      {"Sun Nov 06 08:49:37 1994", system_clock::from_time_t(784111777)},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT+2", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.want) << c.text;
  testing::TempDir dir;
  std::ofstream(dir.file("a.txt")) << "a";
  for (const char* since : {"Fri, 01 Jan 2100 00:00:00 GMT", "Sun, 06 Nov 9437 08:49:37 GMT"}) {
    Request r = get("/a.txt");
    r.headers.set("if-modified-since", since);
    EXPECT_EQ(serve_file(dir.path(), r, "/a.txt").status, 304) << since;
  }
  // A date the reader refuses makes the request unconditional.
  Request r = get("/a.txt");
  r.headers.set("if-modified-since", "Fri, 01 Jan 2100 00:00:00");
  EXPECT_EQ(serve_file(dir.path(), r, "/a.txt").status, 200);
}

TEST(Manifest, TextThatIsNotAManifestReadsEmpty) {
  std::string deep = "[gates";
  for (int i = 0; i < 60'000; ++i) deep += ".a";
  deep += "]\n";
  // On a small stack, where the TOML library's recursion over such a key would overflow.
  ::orvane::testing::on_small_stack([&] {
    for (const std::string& text : {std::string("not toml [["), deep})
      EXPECT_EQ(parse_manifest_text(text), nlohmann::json::object()) << text.substr(0, 20);
  });
  EXPECT_EQ(parse_manifest_text("[gates.alpha]\nzone = \"x\"\n")["gates"]["alpha"]["zone"], "x");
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
  EXPECT_EQ(fetch("/a.txt/").status, 404);  // a file is no directory
  EXPECT_EQ(fetch("/d").status, 301);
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
  // A link inside the root is followed to where it leads now.
  std::ofstream(root / "c.txt") << "sea";
  fs::create_symlink("d/b.txt", root / "link.txt");
  EXPECT_EQ(fetch("/link.txt").body, "bee");
  fs::remove(root / "link.txt");
  fs::create_symlink("c.txt", root / "link.txt");
  EXPECT_EQ(fetch("/link.txt").body, "sea");
  // Whether written absolute or climbing out and back in.
  fs::create_symlink(root / "d" / "b.txt", root / "absolute.txt");
  EXPECT_EQ(fetch("/absolute.txt").body, "bee");
  fs::create_symlink("../root/c.txt", root / "back.txt");
  EXPECT_EQ(fetch("/back.txt").body, "sea");
  fs::create_symlink("../out/b.txt", root / "climbs.txt");
  EXPECT_EQ(fetch("/climbs.txt").status, 404);
  // A pipe is no file, and asking for it does not wait for a writer.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(fetch("/pipe").status, 404);
  // So is a root that is a link, switched to another directory.
  const fs::path current = dir.path() / "current";
  for (const char* release : {"r1", "r2"}) {
    fs::create_directories(dir.path() / release);
    std::ofstream(dir.path() / release / "v.txt") << release;
    fs::remove(current);
    fs::create_directory_symlink(release, current);
    EXPECT_EQ(serve_file(current, get("/v.txt"), "/v.txt").body, release);
  }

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

  int connect_port() const { return server_->local_address().port; }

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

// One answer off a connection (no body for a HEAD), the date's value blanked.
std::string read_answer(int fd, bool head = false) {
  std::string text;
  std::size_t end = std::string::npos, want = 0;
  char buf[4096];
  for (;;) {
    if (end == std::string::npos && (end = text.find("\r\n\r\n")) != std::string::npos) {
      end += 4;
      const auto length = text.find("content-length: ");
      want = end + (head || length > end ? 0 : std::stoul(text.substr(length + 16)));
    }
    if (end != std::string::npos && text.size() >= want) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (const auto date = text.find("\r\ndate: "); date != std::string::npos) text.replace(date + 8, 29, "<date>");
  return text;
}

// A plain GET of an answer that does not change is sent again as the handler and the layers
// first made it, without running them; its file's changes are followed. Requests that may get
// another answer (other methods, conditions, encodings, closing connections, bad heads) are
// answered in full.
TEST(Server, UnchangingAnswersAreSentAgainByteForByte) {
  testing::TempDir dir;
  dir.write("small.txt", std::string(1024, 's'));
  auto inner = std::make_shared<Router>();
  add_health_routes(*inner);
  inner->fallback(docroot_fallback(DocrootOptions{.root = dir.path(), .cache_ttl_secs = 60}));
  std::atomic<int> runs{0};
  auto router = std::make_shared<Router>();
  router->fallback([inner, &runs](Request& r) {
    ++runs;
    return inner->handle(r);
  });
  LiveServer server(router, ServerLimits{});
  auto plain = [](std::string_view target, std::string_view more = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: t\r\nAccept: */*\r\n{}\r\n", target, more);
  };
  const std::string health_body =
      fmt::format(R"({{"mode":"web","status":"ok","veltan":"Orvane","version":"{}"}})", program_version());

  std::map<std::string, std::string> answers;
  for (const std::string kind : {"/health", "/small.txt", "/health gzip", "/small.txt br"}) {
    const std::string target = kind.substr(0, kind.find(' '));
    const std::string more = kind == target ? "" : "Accept-Encoding: " + kind.substr(kind.find(' ') + 1) + "\r\n";
    const int fd = server.connect();
    send_text(fd, plain(target, more));
    const std::string first = read_answer(fd);
    const int ran = runs;
    for (int i = 0; i < 3; ++i) {
      send_text(fd, plain(target, more));
      EXPECT_EQ(read_answer(fd), first) << kind;
    }
    EXPECT_EQ(runs, ran) << kind;
    for (const char* field : {"x-content-type-options: nosniff\r\n", "x-frame-options: DENY\r\n",
                              "referrer-policy: strict-origin-when-cross-origin\r\n",
                              "permissions-policy: camera=(), microphone=(), geolocation=()\r\n",
                              "vary: accept-encoding\r\n", "date: <date>\r\n"})
      EXPECT_THAT(first, HasSubstr(field)) << kind;
    answers[kind] = first;
    ::close(fd);
  }
  EXPECT_THAT(answers["/health gzip"], HasSubstr("content-encoding: gzip\r\n"));
  EXPECT_THAT(answers["/small.txt br"], HasSubstr("content-encoding: br\r\n"));
  EXPECT_TRUE(answers["/health"].starts_with("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"));
  EXPECT_TRUE(answers["/health"].ends_with("\r\n\r\n" + health_body)) << answers["/health"];
  EXPECT_THAT(answers["/small.txt"], HasSubstr("cache-control: public, max-age=60\r\n"));
  EXPECT_THAT(answers["/small.txt"], HasSubstr("last-modified: "));
  auto head_of = [](const std::string& a) { return a.substr(0, a.find("\r\n\r\n") + 4); };
  auto closing = [&](const std::string& a) {
    std::string h = head_of(a);
    return h.insert(h.size() - 2, "connection: close\r\n") + a.substr(h.size());
  };

  struct Case {
    const char* name;
    std::string request;
    bool head;
    bool reaches_handler;
    std::string expected;  // the whole answer, or the start of one
    bool whole;
  } cases[] = {
      {"HEAD", "HEAD /health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", true, true, head_of(answers["/health"]), true},
      {"closing", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n", false, true,
       closing(answers["/health"]), true},
      {"HTTP/1.0", "GET /health HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n", false, true, "HTTP/1.0 200 OK\r\n", false},
      {"with a body", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 2\r\n\r\nhi", false, true,
       answers["/health"], true},
      {"another encoding", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept-Encoding: deflate\r\n\r\n", false, true,
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nvary: accept-encoding\r\ncontent-encoding: deflate\r\n", false},
      {"an origin", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n\r\n", false, true,
       answers["/health"], true},
      {"conditional", "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n\r\n",
       false, true, "HTTP/1.1 304 Not Modified\r\n", false},
      {"range", "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nRange: bytes=0-9\r\n\r\n", false, true,
       "HTTP/1.1 206 Partial Content\r\n", false},
      {"unknown host", "GET /health HTTP/1.1\r\nHost: attacker.example\r\n\r\n", false, false,
       "HTTP/1.1 421 Misdirected Request\r\n", false},
      {"two hosts", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n", false, false,
       "HTTP/1.1 400 Bad Request\r\n", false},
      {"no host", "GET /health HTTP/1.1\r\n\r\n", false, false, "HTTP/1.1 400 Bad Request\r\n", false},
      {"bad head", "GET /health HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", false, false, "HTTP/1.1 400 Bad Request\r\n", false},
  };
  for (const auto& c : cases) {
    // Behind a plain GET on the same connection, so that its thread holds the kept answer.
    const int fd = server.connect();
    send_text(fd, plain(std::string(c.request).find("small") != std::string::npos ? "/small.txt" : "/health"));
    read_answer(fd);
    const int ran = runs;
    send_text(fd, c.request);
    const std::string got = read_answer(fd, c.head);
    if (c.whole) EXPECT_EQ(got, c.expected) << c.name;
    else EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    EXPECT_EQ(runs, ran + (c.reaches_handler ? 1 : 0)) << c.name;
    ::close(fd);
  }

  // A changed or removed file is read again.
  const int fd = server.connect();
  dir.write("small.txt", "changed, and shorter than before");
  send_text(fd, plain("/small.txt"));
  EXPECT_TRUE(read_answer(fd).ends_with("\r\n\r\nchanged, and shorter than before"));
  std::filesystem::remove(dir.file("small.txt"));
  send_text(fd, plain("/small.txt"));
  EXPECT_TRUE(read_answer(fd).starts_with("HTTP/1.1 404 Not Found\r\n"));
  ::close(fd);
}

// A client that ends its side after its last request gets every answer, in order, and then the
// end of the connection, whether the answers are made or kept: the end is not left to the idle
// limit.
TEST(Server, AClientThatEndsItsSideGetsItsAnswersAndTheEnd) {
  auto router = std::make_shared<Router>();
  add_health_routes(*router);
  router->get("/x", answer("x"));
  LiveServer server(router, ServerLimits{});
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string made = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each sent whole, the first answer read between them
    std::size_t answers;              // all told
  } cases[] = {
      {"one made answer", {made}, 1},
      {"a made and a kept answer in one write", {health + health}, 2},
      {"kept answers behind a first one", {health, health + health + health}, 4},
      {"mixed, in one write", {health, health + made + health + made}, 5},
  };
  for (const auto& c : cases) {
    const int fd = server.connect();
    std::string text;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      send_text(fd, c.writes[i]);
      if (i + 1 < c.writes.size()) text += read_answer(fd);
    }
    ::shutdown(fd, SHUT_WR);
    const Received rest = read_until_closed(fd);
    EXPECT_TRUE(rest.closed) << c.name;
    text += rest.text;
    std::size_t found = 0;
    for (std::size_t at = 0; (at = text.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) ++found;
    EXPECT_EQ(found, c.answers) << c.name << ": " << text;
    ::close(fd);
  }
}

// A router with a WebSocket that echoes every text message and a plain answer.
std::shared_ptr<Router> echo_router() {
  auto router = std::make_shared<Router>();
  router->get("/x", answer("x"));
  router->get("/ws", [](Request&) -> boost::asio::awaitable<Response> {
    Response r = empty_response(101);
    r.websocket = [](WebSocket& ws) -> boost::asio::awaitable<void> {
      while (auto msg = co_await ws.read())
        if (!co_await ws.send_text(std::move(msg->data))) co_return;
    };
    co_return r;
  });
  return router;
}

// A WebSocket route asked without the upgrade is refused with 426: the access line, the
// security headers and the Upgrade header are those of the refusal; the handshake still opens.
TEST(Layers, AWebSocketRouteAskedWithoutTheUpgradeIsLoggedAsItsRefusal) {
  const Pipeline p(echo_router(), {});
  Request upgrade = get("/ws");
  upgrade.headers.set("connection", "keep-alive, Upgrade");
  upgrade.headers.set("upgrade", "websocket");
  Response refused, opened;
  const std::string log = testing::capture_log([&] {
    refused = call(p, get("/ws"));
    opened = call(p, upgrade);
  }, "info");
  EXPECT_EQ(refused.status, 426);
  EXPECT_FALSE(refused.websocket);
  EXPECT_EQ(refused.headers.get("upgrade"), "websocket");
  EXPECT_EQ(refused.headers.get("x-frame-options"), "DENY");
  EXPECT_EQ(opened.status, 101);
  EXPECT_TRUE(opened.websocket);
  std::vector<nlohmann::json> lines;
  for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
    const auto line = nlohmann::json::parse(log.substr(at, nl - at));
    if (line["fields"].value("message", "") == "response") lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0]["fields"]["status"], 426) << log;
  EXPECT_EQ(lines[1]["fields"]["status"], 101) << log;
}

// The close code the server sends next, -1 when the socket ends without one.
int next_close(testing::WsClient& ws) {
  for (;;) {
    auto [op, payload] = ws.read_frame();
    if (op == -1) return -1;
    if (op == 8) return testing::WsClient::close_code(payload);
  }
}

std::string get_x(int fd) {
  send_text(fd, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  char buf[512];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A message begun and not finished is closed once its time is up; the bytes unfinished messages
// hold together are capped, and the connection holding most gives way with 1009.
TEST(Server, UnfinishedWebSocketMessagesAreBoundInTimeAndTogether) {
  ServerLimits limits = kShortLimits;
  limits.message_timeout = milliseconds(2000);
  limits.held_message_bytes = 300u << 10;
  LiveServer server(echo_router(), limits);
  const int port = server.connect_port();

  testing::WsClient slow(port, "/ws");
  ASSERT_EQ(slow.status(), 101);
  const auto start = Clock::now();
  ASSERT_TRUE(slow.send_frame(1, std::string(1024, 'a'), false));
  EXPECT_EQ(next_close(slow), -1);
  EXPECT_TRUE(slow.ended());
  EXPECT_GE(Clock::now() - start, limits.message_timeout);

  testing::WsClient big(port, "/ws"), small(port, "/ws");
  ASSERT_EQ(big.status(), 101);
  ASSERT_EQ(small.status(), 101);
  ASSERT_TRUE(big.send_frame(1, std::string(200u << 10, 'b'), false));
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(small.send_frame(1, std::string(150u << 10, 's'), false));
  EXPECT_EQ(next_close(big), 1009);
  ASSERT_TRUE(small.send_frame(0, "!", true));
  const auto [op, text] = small.read_message();
  EXPECT_EQ(op, 1);
  EXPECT_TRUE(text == std::string(150u << 10, 's') + "!") << text.size();
}

// Streams have a cap of their own, below which requests keep room; at either cap the
// connection idle longest gives way, one that never sent a whole head past its grace first.
TEST(Server, StreamsAndIdleConnectionsGiveWayAtTheirCaps) {
  ServerLimits limits = kShortLimits;
  limits.head_timeout = milliseconds(30'000);
  limits.idle_timeout = milliseconds(30'000);
  limits.max_connections = 8;
  limits.max_streams = 4;
  limits.request_slots = 2;
  limits.slow_head = milliseconds(200);
  LiveServer server(echo_router(), limits);
  const int port = server.connect_port();

  std::vector<std::unique_ptr<testing::WsClient>> sockets;
  for (int i = 0; i < 6; ++i) {
    sockets.push_back(std::make_unique<testing::WsClient>(port, "/ws"));
    ASSERT_EQ(sockets.back()->status(), 101) << i;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(next_close(*sockets[0]), 1013);
  EXPECT_EQ(next_close(*sockets[1]), 1013);
  ASSERT_TRUE(sockets[5]->send_text("still here"));
  EXPECT_EQ(sockets[5]->read_frame().second, "still here");

  // A keep-alive connection idle for long outlives connections that never finished a head.
  const int kept = server.connect();
  EXPECT_THAT(get_x(kept), ::testing::StartsWith("HTTP/1.1 200 OK"));
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(server.connect());  // the cap: 4 streams, 4 others
  std::this_thread::sleep_for(milliseconds(300));
  for (int i = 0; i < 2; ++i) idle.push_back(server.connect());
  const int late = server.connect();
  EXPECT_THAT(get_x(late), ::testing::StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(get_x(kept), ::testing::StartsWith("HTTP/1.1 200 OK"));
  const Received first_idle = read_until_closed(idle.front());
  EXPECT_TRUE(first_idle.closed);
  EXPECT_EQ(first_idle.text, "");
  for (int fd : idle) ::close(fd);
  ::close(kept);
  ::close(late);
}

// Pings past the rate get no pong; a peer that keeps pinging past it is closed with 1008; a
// peer that never reads is closed once a write has waited out the write limit.
TEST(Server, PingFloodsAndStalledReadersAreClosed) {
  ServerLimits limits = kShortLimits;
  limits.ping_flood = milliseconds(1000);
  LiveServer server(echo_router(), limits);
  const int port = server.connect_port();

  testing::WsClient burst(port, "/ws");
  ASSERT_EQ(burst.status(), 101);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(burst.send_frame(9, "p"));
  ASSERT_TRUE(burst.send_text("done"));
  int pongs = 0;
  for (;;) {
    const auto [op, text] = burst.read_frame();
    ASSERT_NE(op, -1);
    if (op == 10) ++pongs;
    if (op == 1) break;
  }
  EXPECT_EQ(pongs, 10);

  // A ping, then up to 10 ms for what the server says (a pong or the close), until it closes;
  // the count only keeps a server that never closes from holding the test.
  testing::WsClient flood(port, "/ws");
  ASSERT_EQ(flood.status(), 101);
  int code = 0;
  for (int sent = 0; code == 0 && sent < 3000 && flood.send_frame(9, "p"); ++sent) {
    pollfd p{flood.fd(), POLLIN, 0};
    while (code == 0 && ::poll(&p, 1, 10) > 0) {
      const auto [op, text] = flood.read_frame();
      if (op == 8) code = testing::WsClient::close_code(text);
      else if (op == -1) code = -1;
    }
  }
  EXPECT_EQ(code, 1008);

  // The echoes back up behind a reader that never reads. Nothing is read until the server has
  // dropped the connection (a read would take the echoes and free the write); the bounds of the
  // sends and of the poll only keep a server that never drops it from holding the test.
  testing::WsClient stalled(port, "/ws", "", 4096);
  ASSERT_EQ(stalled.status(), 101);
  const timeval patience{20, 0};
  ::setsockopt(stalled.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  const std::string chunk(256u << 10, 'z');
  for (int i = 0; i < 64 && stalled.send_frame(1, chunk); ++i) {
  }
  pollfd p{stalled.fd(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&p, 1, 20'000), 1) << "the server never dropped the stalled reader";
  EXPECT_NE(p.revents & (POLLRDHUP | POLLHUP | POLLERR), 0);
  while (stalled.read_frame().first != -1) {
  }
  EXPECT_TRUE(stalled.ended());
}

// Compressed forms of a file are kept by its identity: a change of the file, even at the same
// size, gives a new form; large forms are made on the blocking pool.
TEST(Compression, KeptFileFormsFollowTheFile) {
  core::Runtime pool({.worker_threads = 1});
  testing::TempDir dir;
  auto router = std::make_shared<Router>();
  router->mount("/files", static_dir(dir.path(), "/files"));
  LayerOptions options;
  options.blocking = &pool;
  Pipeline p(router, options);
  auto fetch = [&](std::string path) {
    Request r = get(path);
    r.headers.set("accept-encoding", "br");
    return call(p, r);
  };
  for (std::size_t size : {std::size_t{4} << 10, std::size_t{1} << 20}) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + " ";
    text.resize(size);
    std::ofstream(dir.file("page.txt"), std::ios::trunc) << text;
    const Response first = fetch("/files/page.txt");
    EXPECT_EQ(first.headers.get("content-encoding"), "br") << size;
    EXPECT_FALSE(first.file) << size;
    EXPECT_EQ(fetch("/files/page.txt").body, first.body) << size;
    std::reverse(text.begin(), text.end());
    std::this_thread::sleep_for(milliseconds(10));  // a new modification time
    std::ofstream(dir.file("page.txt"), std::ios::trunc) << text;
    const Response changed = fetch("/files/page.txt");
    EXPECT_NE(changed.body, first.body) << size;
    EXPECT_EQ(changed.body.size() > 0, true);
  }
}

// A file is sent as it was when its name was checked: a name switched to a link out of the root
// between the check and the send still sends the file that was checked.
TEST(Server, AFileGoesOutAsItWasFoundInsideTheRoot) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  const std::string inside(100u << 10, 'i');
  std::ofstream(root / "big.bin") << inside;
  std::ofstream(dir.path() / "secret.bin") << std::string(100u << 10, 'o');
  auto router = std::make_shared<Router>();
  router->fallback([files = static_dir(root, ""), root, outside = dir.path() / "secret.bin"](
                       Request& r) -> boost::asio::awaitable<Response> {
    Response answer = co_await files(r);
    fs::remove(root / "big.bin");
    fs::create_symlink(outside, root / "big.bin");
    co_return answer;
  });
  LiveServer server(router, ServerLimits{});
  const int fd = server.connect();
  send_text(fd, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n");
  const std::string got = read_answer(fd);
  EXPECT_THAT(got, HasSubstr("200 OK"));
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + inside));
  ::close(fd);
}

// Peers that ping past the rate with a small receive window and never read are closed by the
// flood time, well before the write limit: their stalled pongs do not hold the flood clock off.
TEST(Server, PingFloodersThatNeverReadAreClosedByTheFloodTime) {
  ServerLimits limits = kShortLimits;
  limits.ping_flood = milliseconds(2000);
  limits.write_timeout = milliseconds(20000);
  limits.idle_timeout = milliseconds(60000);
  limits.message_timeout = milliseconds(60000);
  LiveServer server(echo_router(), limits);
  const int port = server.connect_port();
  std::vector<std::unique_ptr<testing::WsClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<testing::WsClient>(port, "/ws", "", 4096));
    ASSERT_EQ(clients.back()->status(), 101);
  }
  std::string ping = {char(0x89), char(0x80 | 125), 0, 0, 0, 0};  // masked with zeros
  ping += std::string(125, 'p');
  const auto start = Clock::now();
  std::vector<bool> closed(clients.size(), false);
  while (Clock::now() - start < std::chrono::seconds(15) && std::count(closed.begin(), closed.end(), false) > 0) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (closed[i]) continue;
      pollfd p{clients[i]->fd(), POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        closed[i] = true;
        continue;
      }
      for (int k = 0; k < 20; ++k) ::send(clients[i]->fd(), ping.data(), ping.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 10);
}

}  // namespace
}  // namespace orvane::web
