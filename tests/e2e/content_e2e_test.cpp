// The content-direct backend and the JSON-RPC WebSocket on the built binary: a small Markdown
// site in a temporary directory, fetched through curl; the socket spoken by a Python client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The command's standard output, through a file beside the site.
std::string sh(const std::string& cmd, const std::filesystem::path& out) {
  if (std::system((cmd + " > '" + out.string() + "'").c_str()) == -1) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `orvane web --backend content-direct` over <tmp>/site on an ephemeral port.
class ContentSite {
 public:
  explicit ContentSite(std::string backend = "content-direct") {
    put(site() / "_index.md", "+++\ntitle = \"Home\"\n+++\n# Welcome\n\nHello **site**.\n");
    put(site() / "guide" / "_index.md", "+++\ntitle = \"Guide\"\n+++\nThe guide.\n");
    put(site() / "guide" / "b.md", "+++\ntitle = \"Second\"\nweight = 2\n+++\n# Second page\n");
    put(site() / "guide" / "a.md", "+++\ntitle = \"First\"\nweight = 1\n+++\n# First page\n\nSome *text*.\n");
    put(sandbox_.dir().path() / "secret.txt", "outside");
    auto env = sandbox_.env();
    env["QUENMAR_RUNTIME_DIR"] = sandbox_.runtime_dir();
    proc_ = std::make_unique<BackgroundProcess>(
        ORVANE_BINARY,
        std::vector<std::string>{"web", "--bind", "127.0.0.1:0", "--backend", backend, "--docroot", site().string()},
        env, sandbox_.dir().path() / "err.log");
    if (!proc_->wait_for_log("Web UI server listening on http://")) return;
    std::smatch m;
    const std::string err = proc_->err();
    if (std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)"))) port_ = std::stoi(m[1]);
  }
  std::filesystem::path site() const { return sandbox_.dir().path() / "site"; }
  int port() const { return port_; }
  BackgroundProcess& process() { return *proc_; }

  /// The status code and the body.
  std::pair<int, std::string> get(const std::string& path) const {
    const std::string out = sh("curl -s --path-as-is --max-time 10 -w '\\n%{http_code}' 'http://127.0.0.1:" +
                               std::to_string(port_) + path + "'", sandbox_.dir().path() / "out.txt");
    const auto nl = out.rfind('\n');
    if (nl == std::string::npos) return {0, out};
    return {std::atoi(out.c_str() + nl + 1), out.substr(0, nl)};
  }

 private:
  Sandbox sandbox_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
};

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
  ASSERT_EQ(nav.first, 200);
  const auto tree = nlohmann::json::parse(nav.second);
  ASSERT_TRUE(tree.is_array());
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_EQ(tree[0]["pages"].size(), 2u);
  EXPECT_EQ(tree[0]["pages"][0]["title"], "First");
  EXPECT_EQ(tree[0]["pages"][1]["title"], "Second");
  EXPECT_TRUE(nlohmann::json::parse(site.get("/api/viz").second).is_array());

  // The web mode's own visualization route keeps precedence over the site.
  EXPECT_EQ(site.get("/viz/no-such").second, "visualization 'no-such' not found");

  for (const char* hostile : {"/../secret.txt", "/%2e%2e/secret.txt", "/guide/..%2f..%2fsecret", "/../etc/passwd",
                              "/guide/%00a", "/.hidden"}) {
    const auto r = site.get(hostile);
    EXPECT_EQ(r.first, 404) << hostile;
    EXPECT_THAT(r.second, ::testing::Not(HasSubstr("outside"))) << hostile;
  }
}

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
  const auto file = site.site().parent_path() / "ws.py";
  put(file, script);
  const std::string out = sh("python3 '" + file.string() + "' " + std::to_string(site.port()), file.parent_path() / "ws.txt");
  std::istringstream lines(out);
  std::string code, answer, parse_error;
  std::getline(lines, code);
  std::getline(lines, answer);
  std::getline(lines, parse_error);
  ASSERT_EQ(code, "101") << out;
  const auto a = nlohmann::json::parse(answer);
  EXPECT_EQ(a["id"], 7);
  EXPECT_EQ(a["result"]["status"], "ok");
  const auto e = nlohmann::json::parse(parse_error);
  EXPECT_EQ(e["error"]["code"], -32700);
  EXPECT_THAT(e["error"]["message"].get<std::string>(), ::testing::StartsWith("Parse error: "));
  EXPECT_TRUE(e["id"].is_null());
}

TEST(ContentProvider, WithoutAProviderTheDashboardAnswersRootAndOtherPathsAre502) {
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

}  // namespace
}  // namespace orvane::e2e
