// The content-direct backend and the JSON-RPC WebSocket on the built binary: a small Markdown
// site in a temporary directory, fetched through curl; the socket spoken by a Python client.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/testing/background_process.hpp"
#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::HasSubstr;
using testing::BackgroundProcess;

// Creates missing directories first, so callers can write straight into a new section. An existing
// file is replaced, and the stream closes within the statement, so a process started or asked
// afterwards reads the full text.
void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The command's standard output, through a file beside the site.
std::string sh(const std::string& cmd, const std::filesystem::path& out) {
  // The value -1 means that no child process could be made. A command that ran and failed still
  // yields what it printed, so callers judge the text. The path is put in single quotes and must
  // not contain one.
  if (std::system((cmd + " > '" + out.string() + "'").c_str()) == -1) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `orvane web --backend content-direct` over <tmp>/site on an ephemeral port.
class ContentSite {
 public:
  // Writes the site, starts the server and learns its port from the log. A failed start leaves
  // `port()` at 0, since a constructor cannot use googletest's ASSERT macros, so each test asserts
  // the port before its first request.
  explicit ContentSite(std::string backend = "content-direct", const std::map<std::string, std::string>& extra = {}) {
    put(site() / "_index.md", "+++\ntitle = \"Home\"\n+++\n# Welcome\n\nHello **site**.\n");
    put(site() / "guide" / "_index.md", "+++\ntitle = \"Guide\"\n+++\nThe guide.\n");
    put(site() / "guide" / "b.md", "+++\ntitle = \"Second\"\nweight = 2\n+++\n# Second page\n");
    put(site() / "guide" / "a.md", "+++\ntitle = \"First\"\nweight = 1\n+++\n# First page\n\nSome *text*.\n");
    // Lies beside the document root, one level above it. The word "outside" is what the path tests
    // look for in answers.
    put(sandbox_.dir().path() / "secret.txt", "outside");
    auto env = sandbox_.env();
    env["QUENMAR_RUNTIME_DIR"] = sandbox_.runtime_dir();
    // Applied last, so a test's settings replace those of the sandbox.
    for (const auto& [k, v] : extra) env[k] = v;
    // Port 0 lets the system choose a free port, so several sites can run at once; the number has
    // to be read from the log afterwards.
    proc_ = std::make_unique<BackgroundProcess>(
        ORVANE_BINARY,
        std::vector<std::string>{"web", "--bind", "127.0.0.1:0", "--backend", backend, "--docroot", site().string()},
        env, sandbox_.dir().path() / "err.log");
    if (!proc_->wait_for_log("Web UI server listening on http://")) return;
    std::smatch m;
    const std::string err = proc_->err();
    if (std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)"))) port_ = std::stoi(m[1]);
  }
  // Depends on nothing but the sandbox, so the constructor can use it before there is a process.
  std::filesystem::path site() const { return sandbox_.dir().path() / "site"; }
  int port() const { return port_; }
  BackgroundProcess& process() { return *proc_; }

  // The path is inserted as it is, which lets tests send encoded or odd paths. The result ends up
  // inside single quotes in a shell command, so a path must not contain that character.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  /// The status code and the body.
  std::pair<int, std::string> get(const std::string& path) const {
    // Without `--path-as-is` curl would resolve `/../` itself and the server would not see the
    // path under test. `-w` adds a line break and the status after the body. The output file is
    // shared by the calls on one site, so they have to run one after another.
    const std::string out =
        sh("curl -s --path-as-is --max-time 10 -w '\\n%{http_code}' '" + url(path) + "'", sandbox_.dir().path() / "out.txt");
    // The last line break is the one curl added, whatever the body holds: "a\nb\n200" splits into
    // the body "a\nb" and 200. When curl gets no answer it writes 000, which becomes status 0.
    const auto nl = out.rfind('\n');
    if (nl == std::string::npos) return {0, out};
    return {std::atoi(out.c_str() + nl + 1), out.substr(0, nl)};
  }
  struct Answer {
    int status = 0;
    std::string content_type, body;
  };
  /// The answer to a GET with the given Accept header (none when empty).
  Answer fetch(const std::string& path, const std::string& accept) const {
    const std::string header = accept.empty() ? "" : " -H 'Accept: " + accept + "'";
    const std::string out = sh("curl -s --max-time 10" + header + " -w '\\n%{http_code} %{content_type}' '" + url(path) + "'",
                               sandbox_.dir().path() / "out.txt");
    const auto nl = out.rfind('\n');
    if (nl == std::string::npos) return {0, {}, out};
    // Takes the first space after the status. In "200 text/html; charset=utf-8" the later space
    // stays in the type, so the whole value can be compared.
    const auto sp = out.find(' ', nl);
    return {std::atoi(out.c_str() + nl + 1), sp == std::string::npos ? "" : out.substr(sp + 1), out.substr(0, nl)};
  }
  /// The answer's header lines.
  std::string head(const std::string& path) const {
    // This is a GET whose body is thrown away, not a HEAD request, so the headers are those a
    // browser would receive, and a content provider counts it as a request like any other.
    return sh("curl -s --max-time 10 -D - -o /dev/null '" + url(path) + "'", sandbox_.dir().path() / "head.txt");
  }

 private:
  // Members are destroyed in reverse order, so the process object goes before the directory that
  // holds its site and log. Keep the sandbox declared first.
  Sandbox sandbox_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
};

// The content provider of content_provider_fake.py on a socket of its own; it checks the handshake
// with this seed and serves the files under root().
class FakeProvider {
 public:
  // Given bare to the provider and padded with white space to the web server by `env()`, so the
  // handshake succeeds only if the server trims its copy.
  static constexpr const char* kSeed = "e2e family seed";

  // The root must exist before tests put pages into it; they do so while the provider is running.
  // `mode` goes to the script unchanged; the tests here use "serve" and "hang".
  explicit FakeProvider(const std::string& mode = "serve") {
    std::filesystem::create_directories(root());
    const auto script = std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/e2e/content_provider_fake.py";
    proc_ = std::make_unique<BackgroundProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{script.string(), socket(), root().string(), dir_.file("log").string(), mode},
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"MIRL_FAMILY_SEED", kSeed}}, dir_.file("err.log"));
    // Kept for the test to assert, for the same reason as the port of ContentSite.
    ready_ = proc_->wait_for_log("listening");
  }
  bool ready() const { return ready_; }
  std::string err() const { return proc_->err(); }
  void stop() { proc_->interrupt(); }
  // Under the provider's own temporary directory, so two providers do not share a socket. The
  // system limits the length of such a path to about a hundred bytes, which a deep temporary
  // directory can use up.
  std::string socket() const { return dir_.file("p.sock").string(); }
  std::filesystem::path root() const { return dir_.file("root"); }
  /// The settings of an `orvane web` that uses this provider; the seed arrives padded, as users write it.
  std::map<std::string, std::string> env() const {
    return {{"CONTENT_BACKEND_SOCKET", socket()}, {"MIRL_FAMILY_SEED", std::string(" ") + kSeed + "\n"}};
  }
  // Reads the file afresh on each call, so the result is a snapshot: a request made later adds
  // lines that an earlier result does not have.
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir_.file("log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Declared before the process, so the directory with the socket and the log outlives it.
  testing::TempDir dir_;
  std::unique_ptr<BackgroundProcess> proc_;
  bool ready_ = false;
};

// Asks the shell to look the name up in PATH without running the program. The name goes in
// unquoted, so it has to be a plain word.
bool have(const std::string& command) { return std::system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0; }

TEST(ContentDirect, ServesPagesNavigationAndNoPathOutsideTheSite) {
  ContentSite site;
  ASSERT_NE(site.port(), 0) << site.process().err();
  EXPECT_TRUE(site.process().wait_for_log("Content-direct backend active (filesystem → DocumentNode pipeline)"));

  auto [status, body] = site.get("/guide/a");
  EXPECT_EQ(status, 200);
  EXPECT_THAT(body, HasSubstr("<title>First</title>"));
  EXPECT_THAT(body, HasSubstr("<em>text</em>"));
  EXPECT_THAT(site.get("/").second, HasSubstr("Welcome"));
  EXPECT_THAT(site.get("/guide/a?modality=description").second, HasSubstr("First page"));

  // The navigation lists the section's pages by weight.
  auto nav = site.get("/api/nav");
  // The status is asserted before parsing, since an error page would make `parse` throw.
  ASSERT_EQ(nav.first, 200);
  const auto tree = nlohmann::json::parse(nav.second);
  ASSERT_TRUE(tree.is_array());
  // The home page makes no entry: the one element is the guide section, and its own `_index.md` is
  // not counted among its two pages.
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_EQ(tree[0]["pages"].size(), 2u);
  EXPECT_EQ(tree[0]["pages"][0]["title"], "First");
  EXPECT_EQ(tree[0]["pages"][1]["title"], "Second");
  EXPECT_TRUE(nlohmann::json::parse(site.get("/api/viz").second).is_array());

  // The web mode's own visualization route keeps precedence over the site.
  EXPECT_EQ(site.get("/viz/no-such").second, "visualization 'no-such' not found");

  // The paths climb out with plain dots, encoded dots and encoded slashes, or carry a NUL byte or
  // a hidden name. Each has to end in 404, and the second check catches a leak of the neighbouring
  // file's text under that status.
  for (const char* hostile : {"/../secret.txt", "/%2e%2e/secret.txt", "/guide/..%2f..%2fsecret", "/../etc/passwd",
                              "/guide/%00a", "/.hidden"}) {
    const auto r = site.get(hostile);
    EXPECT_EQ(r.first, 404) << hostile;
    EXPECT_THAT(r.second, ::testing::Not(HasSubstr("outside"))) << hostile;
  }
}

// A page comes as its document tree, its description or HTML, chosen by the Accept header or the
// query; JSON wins over the description, the description over HTML.
TEST(ContentDirect, PageAnswersInTheModalityAskedFor) {
  ContentSite site;
  ASSERT_NE(site.port(), 0) << site.process().err();
  constexpr const char* kJson = "application/json; charset=utf-8";
  constexpr const char* kText = "text/plain; charset=utf-8";
  constexpr const char* kHtml = "text/html; charset=utf-8";
  // The Accept value with `q=0.1` still expects JSON, so naming the type is enough and weights are
  // not ranked. An unknown modality such as `svg` falls back to HTML, and `x=1&` shows that the
  // parameter need not come first.
  const struct {
    const char* path;
    const char* accept;
    const char* type;
  } cases[] = {
      {"/guide/a?modality=json", "", kJson},
      {"/guide/a", "application/json", kJson},
      {"/guide/a", "text/html, application/json;q=0.1", kJson},
      {"/guide/a?modality=description", "application/json", kJson},
      {"/guide/a?modality=description", "", kText},
      {"/guide/a?x=1&modality=description", "", kText},
      {"/guide/a", "text/plain", kText},
      {"/guide/a", "", kHtml},
      {"/guide/a", "text/html,application/xhtml+xml,*/*;q=0.8", kHtml},
      {"/guide/a?modality=svg", "", kHtml},
      // The site's index is always its HTML page.
      {"/?modality=json", "application/json", kHtml},
  };
  for (const auto& c : cases) {
    const auto what = std::string(c.path) + " Accept: " + c.accept;
    const auto r = site.fetch(c.path, c.accept);
    ASSERT_EQ(r.status, 200) << what << "\n" << r.body;
    EXPECT_EQ(r.content_type, c.type) << what;
    if (r.content_type == kJson) {
      // Parsing without exceptions gives a discarded value for bad JSON, so the assertion can
      // print the case and the body. Rows that expect JSON or text must ask for `/guide/a`,
      // because these branches compare with its title and content.
      const auto tree = nlohmann::json::parse(r.body, nullptr, false);
      ASSERT_FALSE(tree.is_discarded()) << what << "\n" << r.body;
      EXPECT_EQ(tree["Page"]["meta"]["title"], "First") << what;
      EXPECT_EQ(tree["Page"]["meta"]["path"], "/guide/a") << what;
      EXPECT_THAT(r.body, HasSubstr("\"First page\"")) << what;
    } else if (r.content_type == kText) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(r.body.rfind("Document: First\n", 0), 0u) << what << "\n" << r.body;
      EXPECT_THAT(r.body, HasSubstr("Some text.")) << what;
      // The description is plain text: `*text*` from the source appears without its marks, and no
      // tag may remain.
      EXPECT_EQ(r.body.find('<'), std::string::npos) << what << "\n" << r.body;
    } else {
      EXPECT_EQ(r.body.rfind("<!DOCTYPE html>", 0), 0u) << what << "\n" << r.body;
    }
  }
}

// The client builds its frames by hand: 0x81 is a complete text frame, and the data is masked as
// the protocol demands of clients. The length goes into one byte, so messages must stay under 126
// bytes. The notification is sent first on purpose of order: an answer to it would be read as the
// first answer, and the check for id 7 would fail.
TEST(ContentDirect, WebSocketBridgeAnswersJsonRpc) {
  ContentSite site;
  ASSERT_NE(site.port(), 0) << site.process().err();
  ASSERT_TRUE(site.process().wait_for_log("WebSocket JSON-RPC bridge active at /ws"));
  // A request, a notification (no answer) and unreadable text, on one socket.
  const std::string script = R"PY(
import base64, os, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode() + "\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(1)
print(head.split(b" ")[1].decode())
def send(text):
    data, mask = text.encode(), os.urandom(4)
    s.sendall(bytes([0x81, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
def exact(n):
    b = b""
    while len(b) < n:
        b += s.recv(n - len(b))
    return b
def recv():
    h = exact(2)
    n = h[1] & 127
    if n == 126:
        n = int.from_bytes(exact(2), "big")
    return exact(n).decode()
send('{"jsonrpc":"2.0","method":"health.check"}')
send('{"jsonrpc":"2.0","id":7,"method":"health.check"}')
print(recv())
send('not json')
print(recv())
)PY";
  // Put beside the document root, so the site does not gain a file.
  const auto file = site.site().parent_path() / "ws.py";
  put(file, script);
  const std::string out = sh("python3 '" + file.string() + "' " + std::to_string(site.port()), file.parent_path() / "ws.txt");
  std::istringstream lines(out);
  std::string code, answer, parse_error;
  // The script prints one line per step: the handshake's status, the answer to the request and the
  // answer to the unreadable text. This relies on each answer being a single line of JSON.
  std::getline(lines, code);
  std::getline(lines, answer);
  std::getline(lines, parse_error);
  ASSERT_EQ(code, "101") << out;
  const auto a = nlohmann::json::parse(answer);
  EXPECT_EQ(a["id"], 7);
  EXPECT_EQ(a["result"]["status"], "ok");
  const auto e = nlohmann::json::parse(parse_error);
  // -32700 is the JSON-RPC code for a parse error. The id is null because none could be read from
  // the text.
  EXPECT_EQ(e["error"]["code"], -32700);
  EXPECT_THAT(e["error"]["message"].get<std::string>(), ::testing::StartsWith("Parse error: "));
  EXPECT_TRUE(e["id"].is_null());
}

TEST(ContentProvider, WithoutAProviderTheDashboardAnswersRootAndOtherPathsAre502) {
  // No provider socket is configured here, so each lookup fails while connecting. The two paths
  // then differ: "/" has the dashboard to fall back on, other pages have nothing and answer 502.
  ContentSite site("content-provider");
  ASSERT_NE(site.port(), 0) << site.process().err();
  EXPECT_TRUE(site.process().wait_for_log("Content backend active (capability: content.resolve)"));
  const auto root = site.get("/");
  EXPECT_EQ(root.first, 200);
  EXPECT_THAT(root.second, HasSubstr("<!DOCTYPE html>"));
  const auto page = site.get("/guide/a");
  EXPECT_EQ(page.first, 502) << site.process().err();
  EXPECT_THAT(page.second, HasSubstr("Content backend unavailable: connect("));
}

// The order of requests is part of this test, since the provider's log is compared with it entry
// by entry. A request added before the log is read needs its path in the list below.
TEST(ContentProvider, ServesThroughTheCheckedHandshakeWithGrowingIdsAndAnswersFailures) {
  FakeProvider provider;
  ASSERT_TRUE(provider.ready()) << provider.err();
  put(provider.root() / "page.html", "<p>from the provider</p>");
  ContentSite site("content-provider", provider.env());
  ASSERT_NE(site.port(), 0) << site.process().err();

  // The rows cover the outcomes of one lookup: a missing root replaced by the dashboard, a page, a
  // missing page, and a reply over the size cap reported as 502.
  struct Case {
    const char* path;
    int status;
    const char* body;  // the whole body, or with `part` a piece of it
    bool part;
  } cases[] = {
      {"/", 200, "<title>orvane.local", true},  // the provider has no root page: the dashboard
      {"/page.html?q=1", 200, "<p>from the provider</p>", false},
      {"/missing", 404, "Not Found", false},
      {"/big", 502, "Content backend unavailable: write: reply line exceeds 16777216 bytes", false},
  };
  for (const auto& c : cases) {
    const auto [status, body] = site.get(c.path);
    EXPECT_EQ(status, c.status) << c.path;
    if (c.part) {
      EXPECT_THAT(body, HasSubstr(c.body)) << c.path;
    } else {
      EXPECT_EQ(body, c.body) << c.path;
    }
  }
  // The fifth request to the provider; the page is resolved again for it.
  EXPECT_THAT(site.head("/page.html"), HasSubstr("content-type: text/html; charset=utf-8"));
  // Written after "/" had already been answered with the dashboard, so the next request shows that
  // the fallback was not remembered.
  put(provider.root() / "index.html", "<p>provider root</p>");
  EXPECT_EQ(site.get("/").second, "<p>provider root</p>");

  // Every connection passed the provider's hmac check before its one request line; ids count from 1.
  const std::vector<std::string> paths = {"/", "/page.html", "/missing", "/big", "/page.html", "/"};
  // Each connection leaves two lines, so the six requests give twelve. The log has to be read
  // here, before the header checks below add more. `/page.html?q=1` appears as `/page.html`: the
  // query is not passed on.
  const auto lines = provider.log_lines();
  ASSERT_EQ(lines.size(), 2 * paths.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(lines[2 * i], "hmac ok");
    // The JSON library sorts the keys of an object, so `dump()` gives the order id, jsonrpc,
    // method, params that the log is expected to show. For i = 0 the id is 1.
    const nlohmann::json request = {
        {"id", i + 1}, {"jsonrpc", "2.0"}, {"method", "content.resolve"}, {"params", {{"path", paths[i]}}}};
    EXPECT_EQ(lines[2 * i + 1], "request " + request.dump());
  }
  // The same first request written out by hand, which fixes the exact text without help from the
  // library that builds the expectations above.
  EXPECT_EQ(lines[1], R"(request {"id":1,"jsonrpc":"2.0","method":"content.resolve","params":{"path":"/"}})");

  // The provider's markup runs under the notebooks' sandbox, its root page too.
  for (const char* path : {"/page.html", "/"})
    EXPECT_THAT(site.head(path), HasSubstr("content-security-policy: sandbox; default-src 'none';")) << path;

  // Once the provider is gone its socket refuses: 502 on pages, the dashboard on "/".
  provider.stop();
  // The text after the socket's name comes from the system and is left open.
  const auto down = site.get("/page.html");
  EXPECT_EQ(down.first, 502);
  EXPECT_THAT(down.second, ::testing::StartsWith("Content backend unavailable: connect(uds:" + provider.socket() + "): "));
  EXPECT_THAT(site.get("/").second, HasSubstr("<title>orvane.local"));
  // The policy tells the two root pages apart: the provider's carries `sandbox`, the dashboard's
  // starts with `default-src 'self'`.
  EXPECT_THAT(site.head("/"), HasSubstr("content-security-policy: default-src 'self'"));  // the dashboard's own
}

// The server's deadline has to be shorter than curl's ten seconds; otherwise curl gives up first
// and the status is 0 instead of 502. The message names the step that waited, the read of
// ServerHello.
TEST(ContentProvider, HungProviderFailsAtTheHandshakeFrameDeadline) {
  FakeProvider provider("hang");
  ASSERT_TRUE(provider.ready()) << provider.err();
  ContentSite site("content-provider", provider.env());
  ASSERT_NE(site.port(), 0) << site.process().err();
  const auto r = site.get("/page");
  EXPECT_EQ(r.first, 502);
  EXPECT_EQ(r.second, "Content backend unavailable: connect(uds:" + provider.socket() + "): read ServerHello: timed out");
  EXPECT_THAT(site.process().err(), HasSubstr("content.resolve failed"));
}

// Pages in HTML: the direct site's, and notebooks written by nbformat in both source forms.
TEST(ContentPages, PassTidyWithoutErrors) {
  if (!have("tidy")) GTEST_SKIP() << "tidy is not installed";
  std::vector<std::pair<std::string, std::string>> pages;  // what, page
  {
    // The block ends this server before the notebook part starts its own; the page bodies survive
    // as copies in `pages`.
    ContentSite site;
    ASSERT_NE(site.port(), 0) << site.process().err();
    // Added while the server is running, so the request below also shows that a new page needs no
    // restart. The title holds `&` and `<`, which must be escaped to give valid HTML, and the body
    // goes through tables, task lists, footnotes, raw HTML and an embedded visualization.
    put(site.site() / "guide" / "rich.md",
        "+++\ntitle = \"Rich & <full>\"\n+++\n# Rich\n\nSome *text*, ~~gone~~, `code`, [a link](http://a.example \"t\") "
        "and a note[^n].\n\n> quoted\n> > nested\n\n- [ ] open\n- [x] done\n  1. inner\n\n| a | b |\n|---|--:|\n"
        "| 1 | 2 |\n\n```rust\nfn main() {}\n```\n\n![an image](p.png)\n\n<div class=\"box\">raw</div>\n\n"
        "{{ viz_embed(src=\"/viz/marrasol-ic50\") }}\n\n---\n\n[^n]: The note.\n");
    for (const char* path : {"/", "/guide/a", "/guide/rich"}) {
      const auto [status, body] = site.get(path);
      EXPECT_EQ(status, 200) << path;
      pages.emplace_back(path, body);
    }
    // The last path of the loop is `/guide/rich`, so this is the page with the embed; the drawing
    // must be inside the page itself.
    EXPECT_THAT(pages.back().second, HasSubstr("<svg"));
  }
  // The library is optional: without it the pages of the direct site are still checked.
  if (std::system("/usr/bin/python3 -c 'import nbformat' 2> /dev/null") == 0) {
    FakeProvider provider;
    ASSERT_TRUE(provider.ready()) << provider.err();
    // One notebook is written twice: by default nbformat stores multi-line text as lists of lines,
    // and with `split_lines=False` as single strings. The outputs include a stream, a result with
    // HTML, an image and an error with colour codes.
    const std::string script = R"PY(
import sys, nbformat
from nbformat.v4 import new_notebook, new_markdown_cell, new_code_cell, new_raw_cell, new_output
nb = new_notebook(metadata={"title": "A < B & C", "kernelspec": {"name": "python3", "language": "python", "display_name": "Python 3"}})
nb.cells = [
    new_markdown_cell("# Title\n\nSome *text*, a [link](http://a.example).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n"),
    new_code_cell("print('a < b')\n1 + 1", execution_count=1, outputs=[
        new_output("stream", name="stdout", text="a < b\nline two\n"),
        new_output("execute_result", execution_count=1, data={"text/plain": "2", "text/html": "<b>2</b>"}),
        new_output("display_data", data={"image/png": "iVBORw0KGgo=", "text/plain": "<Figure>"}),
        new_output("error", ename="ValueError", evalue="bad", traceback=["\x1b[31mValueError\x1b[0m: bad", "at line 2"])]),
    new_raw_cell("raw <text>")]
nbformat.validate(nb)
open(sys.argv[1] + "/list.ipynb", "w").write(nbformat.writes(nb))
open(sys.argv[1] + "/string.ipynb", "w").write(nbformat.writes(nb, split_lines=False))
)PY";
    put(provider.root() / "write.py", script);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (provider.root() / "write.py").string() + "' '" +
                           provider.root().string() + "'").c_str()),
              0);
    ContentSite site("content-provider", provider.env());
    ASSERT_NE(site.port(), 0) << site.process().err();
    const auto list = site.get("/list.ipynb");
    // Kept as a pair of status and body, so the comparison below covers both.
    const auto string = site.get("/string.ipynb");
    EXPECT_EQ(list.first, 200);
    EXPECT_THAT(list.second, HasSubstr("<td>1</td>"));
    // The traceback's first line was written with terminal colour codes around "ValueError"; the
    // match requires that they are gone and that the lines are joined by a line break.
    EXPECT_THAT(list.second, HasSubstr("ValueError: bad\nat line 2"));
    // Both source forms render alike.
    EXPECT_EQ(string, list);
    pages.emplace_back("list.ipynb", list.second);
  } else {
    std::cout << "python3-nbformat is not installed: notebooks left out\n";
  }
  testing::TempDir dir;
  for (const auto& [what, page] : pages) {
    const auto file = dir.write("page.html", page);
    const std::string out = sh("tidy -e -q '" + file.string() + "' 2>&1; echo \"exit $?\"", dir.file("tidy.txt"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("Error:"))) << what << "\n" << out;
    // tidy exits with 2 when it found errors and with 1 for warnings alone, so warnings pass.
    EXPECT_THAT(out, ::testing::Not(HasSubstr("exit 2"))) << what << "\n" << out;
  }
}

// A notebook whose Markdown and HTML output carry scripts and an onerror image: its page keeps its
// title in chromium, from the provider and from the default backend's document root, while the same
// markup loaded without the answer's headers does run (so the check can see it).
TEST(ContentProvider, HostileNotebookStaysInertInChromium) {
  const std::string chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  // Each of the three ways in adds its own mark to the title: `|md` from Markdown, `|html` from a
  // script in an output, `|img` from an image that cannot load. The final title therefore tells
  // which of them ran.
  const std::string notebook = R"({"nbformat":4,"nbformat_minor":5,"metadata":{"title":"Hostile"},"cells":[
{"cell_type":"markdown","metadata":{},"source":["# Notes\n","\n","<script>document.title+='|md'</script>\n"]},
{"cell_type":"code","metadata":{},"execution_count":1,"source":["x"],"outputs":[{"output_type":"display_data",
 "metadata":{},"data":{"text/html":["<script>document.title+='|html'</script>",
 "<img src=\"data:,x\" onerror=\"document.title+='|img'\">"]}}]}]})";
  FakeProvider provider;
  ASSERT_TRUE(provider.ready()) << provider.err();
  put(provider.root() / "hostile.ipynb", notebook);
  ContentSite via_provider("content-provider", provider.env());
  ContentSite via_docroot("filesystem");
  put(via_docroot.site() / "hostile.ipynb", notebook);
  testing::TempDir dir;
  // Chromium prints the document as it stands after loading, so changes made by scripts show in
  // the title. `timeout` ends a browser that hangs. If no title is found, the returned text holds
  // the whole output, which the failed comparison then prints.
  auto title_in_chromium = [&](const std::string& url) {
    const std::string dom = sh("timeout 60 " + chromium + " --headless --no-sandbox --disable-gpu --user-data-dir='" +
                                   dir.file("profile").string() + "' --dump-dom '" + url + "' 2> /dev/null",
                               dir.file("dom.html"));
    std::smatch m;
    return std::regex_search(dom, m, std::regex("<title>([^<]*)</title>")) ? m[1].str() : "(no title in: " + dom + ")";
  };
  // Pointers, because a ContentSite owns its process through a unique_ptr and cannot be copied
  // into the list.
  for (const ContentSite* site : {&via_provider, &via_docroot}) {
    ASSERT_NE(site->port(), 0);
    // HTTP field names may come in either case, so the header text is lowered before the search.
    std::string head = site->head("/hostile.ipynb");  // field names in any case
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_THAT(head, HasSubstr("content-security-policy: sandbox;"));
    EXPECT_EQ(title_in_chromium(site->url("/hostile.ipynb")), "Hostile");
  }
  // The control run: the same body saved to a file arrives without the policy header. All three
  // marks must appear, which shows that the markup does run and that the unchanged titles above
  // are due to the headers.
  const auto bare = dir.write("bare.html", via_provider.get("/hostile.ipynb").second);
  EXPECT_EQ(title_in_chromium("file://" + bare.string()), "Hostile|md|html|img");
}

}  // namespace
}  // namespace orvane::e2e
