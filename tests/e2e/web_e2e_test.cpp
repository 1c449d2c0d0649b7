// The `web` mode on the built binary: routes as tables through curl, files of a document root,
// compressed answers through the command-line decoders, the scene WebSocket, and the drain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/testing/background_process.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/ws_client.hpp"
#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::HasSubstr;
using testing::BackgroundProcess;
using testing::FakePeer;
using testing::Script;
using testing::WsClient;

// A file that can't be opened yields an empty string, the same as an empty file. fetch_url relies
// on this when curl has written no body.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent directories and replaces a file that already exists. The stream is a
// temporary, so it is flushed and closed at the end of the statement, before a server or
// command-line tool reads the file.
void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Inside single quotes the shell treats every character literally except the quote itself, so each
// quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns what the command wrote to standard output; its exit status is dropped, and so is
// standard error unless the command redirects it. A command that can't be started gives an empty
// string.
std::string run_shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  // Appends by byte count, not as a C string, so zero bytes in the output are kept.
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  pclose(p);
  return out;
}

struct Answer {
  int status = 0;
  std::string headers;  // lower-cased names
  std::string body;
  // `name` must be given in lower case, because fetch_url lowers the stored names. The first
  // matching field wins, and an absent field is nullopt, which differs from a field with an empty
  // value.
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream in(headers);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 tests for a prefix only. The colon is part of it, so a longer field
      // name that starts with `name` does not match.
      if (line.rfind(name + ":", 0) == 0) {
        // Skips the name and its colon. The line was split at the newline, so it still ends in a
        // carriage return, which is trimmed with the spaces.
        std::string v = line.substr(name.size() + 1);
        while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        return v;
      }
    }
    return std::nullopt;
  }
};

// One request through curl; `scratch` holds its head and body files for the time of the call.
Answer fetch_url(const std::string& url, const std::filesystem::path& scratch, const std::vector<std::string>& curl_args = {}) {
  // The two file names are fixed, so calls that share a `scratch` directory must run one after
  // another.
  const auto head = scratch / "h.txt", body = scratch / "b.bin";
  // The body goes to a file and the head to another, which leaves only the status code on standard
  // output. --path-as-is stops curl from folding `/../` away before sending, which the tests on
  // paths outside the document root need.
  std::string cmd = "curl -s --path-as-is --max-time 10 -o " + shell_quote(body.string()) + " -D " + shell_quote(head.string()) +
                    " -w '%{http_code}'";
  // Each argument is quoted on its own, so a header with spaces or semicolons reaches curl as one
  // argument.
  for (const auto& a : curl_args) cmd += " " + shell_quote(a);
  cmd += " " + shell_quote(url);
  Answer a;
  // curl prints 000 when no response came, so a status of 0 means that there was no answer.
  a.status = std::atoi(run_shell(cmd).c_str());
  // Field names in lower case, values as sent.
  std::istringstream in(read_file(head));
  for (std::string line; std::getline(in, line);) {
    // Stops at the first colon to leave the value alone. A status line without a colon is lowered
    // whole: "HTTP/1.1 200 OK" is stored as "http/1.1 200 ok". The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    for (std::size_t i = 0; i < line.size() && line[i] != ':'; ++i)
      line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    a.headers += line + "\n";
  }
  a.body = read_file(body);
  // Both files go away so that a later answer without a body can't pick up the bytes of this one.
  // Removing a file that does not exist is no error.
  std::filesystem::remove(body);
  std::filesystem::remove(head);
  return a;
}

// The web mode running on an ephemeral port with its own home, manifest and document root.
class WebServer {
 public:
  // Only prepares the directories, arguments and environment; nothing runs until start(). A test
  // can therefore put the manifest, site files or sockets in place first. Entries of `extra_env`
  // are applied last and override the defaults set here.
  explicit WebServer(std::vector<std::string> extra_args = {}, std::map<std::string, std::string> extra_env = {}) {
    auto env = sandbox_.env();
    env["QUENMAR_RUNTIME_DIR"] = runtime_dir().string();
    // The path is always set, but the file exists only if the test writes it. A test that doesn't
    // is the case without a manifest.
    env["ECOSYSTEM_MANIFEST_PATH"] = (root() / "manifest.toml").string();
    env["KELVARO_DEPOT_PATH"] = (root() / "depot").string();
    env["WENDRISK_BUNDLES"] = (root() / "bundles").string();
    for (auto& [k, v] : extra_env) env[k] = v;
    std::filesystem::create_directories(runtime_dir());
    std::filesystem::create_directories(docroot());
    // Port 0 lets the system choose a free port, so servers running at once do not collide.
    // start() learns the number from the log.
    std::vector<std::string> args{"web", "--bind", "127.0.0.1:0", "--docroot", docroot().string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args_ = args;
    env_ = env;
  }

  // Launches the binary, waits for the line that announces the listener and takes the port from
  // it. url(), port() and process() are of use only after this. It returns void because the ASSERT
  // macros require that.
  void start() {
    proc_ = std::make_unique<BackgroundProcess>(ORVANE_BINARY, args_, env_, root() / "err.log");
    ASSERT_TRUE(proc_->wait_for_log("Web UI server listening on http://")) << proc_->err();
    std::smatch m;
    // The match results point into the searched string, so the text needs a name that lives until
    // m[1] has been read.
    const std::string err = proc_->err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)"))) << err;
    port_ = std::stoi(m[1]);
  }

  std::filesystem::path root() const { return sandbox_.dir().path(); }
  std::filesystem::path docroot() const { return root() / "site"; }
  std::filesystem::path runtime_dir() const { return root() / "rt"; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  BackgroundProcess& process() { return *proc_; }

  Answer fetch(const std::string& path, const std::vector<std::string>& curl_args = {}) const {
    return fetch_url(url(path), root(), curl_args);
  }

 private:
  // Members are destroyed in reverse order, so `proc_` goes before the sandbox that holds its
  // directories and log.
  Sandbox sandbox_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
};

// The table compares bodies as text, so key order and spacing count as well as values. The larger
// answers after it are parsed and checked only in selected fields.
TEST(WebMode, JsonRoutesAnswerTheirExactBodies) {
  WebServer web;
  // Gate entries are near misses on purpose: alpha and beta count as enrolled, while gamma,
  // spelled "Enrolled", does not, hence a count of 2. The names are expected sorted although beta
  // comes first in the file, and alpha is expected as the CI gate although both roles mention CI.
  write_file(web.root() / "manifest.toml",
             "[ecosystem]\nwave = 3\nposture = \"steady\"\n[gates.beta]\nenrollment = \"enrolled\"\nrole = \"CI runner\"\n"
             "[gates.alpha]\nenrollment = \"enrolled\"\nrole = \"build CI\"\n[gates.gamma]\nenrollment = \"Enrolled\"\nrole = \"ci\"\n"
             "[physical_topology]\npublic_ip = \"203.0.113.7\"\n[physical_topology.port_forwards]\nservices = [\"https\", 4, \"ssh\"]\n");
  web.start();
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {"/health", R"({"mode":"web","status":"ok","veltan":"Orvane","version":"1.7.0"})"},
      {"/health/liveness", R"({"status":"alive"})"},
      {"/health/readiness", R"({"ready":true,"status":"ready","veltan":"Orvane","version":"1.7.0"})"},
      {"/api/status", R"({"mode":"web","nerith_api":false,"pure_tessik":true,"status":"ok","version":"1.7.0"})"},
      {"/api/mesh-peers", R"({"connected_count":0,"peers":[],"source":"static_derived","total_count":0})"},
      {"/api/halvessa",
       R"({"ci":{"sovereign_ci":"alpha","targets":["x86_64-unknown-linux-musl","x86_64-unknown-linux-gnu"]},)"
       R"("enrolled_gate_count":2,"enrolled_gates":["alpha","beta"],"posture":"steady","sorvenne_count":13,)"
       R"("source":"ecosystem_manifest","totals":{"gates_enrolled":2,"known_debt":0,"veltans_validated":13},"wave":3})"},
  };
  for (const auto& c : cases) {
    const Answer a = web.fetch(c.path);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
    EXPECT_EQ(a.header("content-type"), "application/json") << c.path;
    EXPECT_EQ(a.header("x-content-type-options"), "nosniff") << c.path;
  }
  const auto phys = nlohmann::json::parse(web.fetch("/api/physical-topology").body);
  EXPECT_EQ(phys["edge_router"]["wan_ip"], "203.0.113.7");
  // The manifest lists "https", 4 and "ssh"; the entry that is not a string is left out and the
  // order of the others is kept.
  EXPECT_EQ(phys["port_forwards"]["services"], nlohmann::json::parse(R"(["https","ssh"])"));
  // The manifest gives no target for the forwards, so the answer says "unknown" instead of
  // dropping the field.
  EXPECT_EQ(phys["port_forwards"]["target"], "unknown");
  const auto eco = nlohmann::json::parse(web.fetch("/api/ecosystem").body);
  EXPECT_EQ(eco["metrics"]["source"], "ecosystem_manifest");
  EXPECT_EQ(eco["metrics"]["wave"], 3);
  EXPECT_EQ(eco["compute"]["primary_gate"], "unknown");
  const auto layers = nlohmann::json::parse(web.fetch("/api/topology-layers").body);
  EXPECT_EQ(layers["hardening"]["active_count"], 5);
  EXPECT_EQ(layers["layers"].size(), 5u);
  const auto live = nlohmann::json::parse(web.fetch("/api/topology/live").body);
  EXPECT_EQ(live["source"], "static_fallback");
  const auto snap = nlohmann::json::parse(web.fetch("/api/snapshot").body);
  // Both lists must be present as empty arrays; null would not compare equal.
  EXPECT_EQ(snap["veltans"], nlohmann::json::array());
  EXPECT_EQ(snap["edges"], nlohmann::json::array());
  const auto stats = nlohmann::json::parse(web.fetch("/api/content/stats").body);
  EXPECT_EQ(stats["status"], "unavailable");
  EXPECT_TRUE(stats.contains("error"));
}

// Without a manifest the summaries say that discovery is needed and count nothing; the local
// gate is named by GATE_NAME, else "unknown"; scene colours keep the digits of their doubles.
TEST(WebMode, WithoutAManifestTheFormsAskForDiscovery) {
  for (const char* gate : {"", "gate-7"}) {
    std::map<std::string, std::string> env;
    // The empty name stands for a round in which the variable is left out of the map, not set to
    // an empty value.
    if (*gate) env["GATE_NAME"] = gate;
    WebServer web({}, env);
    web.start();
    const auto halvessa = nlohmann::json::parse(web.fetch("/api/halvessa").body);
    EXPECT_EQ(halvessa["source"], "discovery_required");
    EXPECT_EQ(halvessa["sorvenne_count"], 0);
    EXPECT_EQ(halvessa["totals"]["veltans_validated"], 0);
    EXPECT_EQ(nlohmann::json::parse(web.fetch("/api/physical-topology").body)["source"], "discovery_required");
    const auto fed = nlohmann::json::parse(web.fetch("/api/content/federation").body);
    EXPECT_EQ(fed["federation"]["gates_visible"], nlohmann::json::array({*gate ? gate : "unknown"}));
    // The scene and animation checks below run once, in the round without a gate name.
    if (*gate) continue;
    const Answer scene = web.fetch("/viz/gate-mesh?format=scene-json");
    ASSERT_EQ(scene.status, 200);
    // Every colour channel is a 32-bit value written with the digits of its widening.
    std::size_t channels = 0;
    // Needs std::function because the lambda calls itself. `colour` is handed down: once a color,
    // fill or stroke key has been passed, all floating-point numbers beneath it count as channels,
    // however deeply nested. Integers are passed over.
    std::function<void(const nlohmann::json&, bool)> walk = [&](const nlohmann::json& v, bool colour) {
      if (v.is_object()) {
        for (const auto& [k, m] : v.items()) walk(m, colour || k == "color" || k == "fill" || k == "stroke");
      } else if (v.is_array()) {
        for (const auto& m : v) walk(m, colour);
      } else if (colour && v.is_number_float()) {
        ++channels;
        const double d = v.get<double>();
        // A widened 32-bit value survives the trip to float and back. 0.10000000149011612 does,
        // while a plain 0.1 comes back as 0.10000000149011612 and fails.
        EXPECT_EQ(d, static_cast<double>(static_cast<float>(d))) << d;
      }
    };
    walk(nlohmann::json::parse(scene.body), false);
    // Without this check a scene with no colours would pass, since the walk would have compared
    // nothing.
    EXPECT_GT(channels, 0u);
    // The animations' 32-bit opacities likewise.
    std::size_t opacities = 0;
    // Looks for "Opacity" keys at any depth and checks both ends of the animation. Whole numbers
    // such as 0 or 1 are accepted and counted too.
    std::function<void(const nlohmann::json&)> opacity = [&](const nlohmann::json& v) {
      if (v.is_object()) {
        for (const auto& [k, m] : v.items()) {
          if (k == "Opacity")
            for (const char* end : {"from", "to"}) {
              ASSERT_TRUE(m.at(end).is_number()) << m.dump();
              const double d = m.at(end).get<double>();
              EXPECT_EQ(d, static_cast<double>(static_cast<float>(d))) << d;
              ++opacities;
            }
          // Descends into every member, the Opacity object included, so nested animations are
          // found as well.
          opacity(m);
        }
      } else if (v.is_array()) {
        for (const auto& m : v) opacity(m);
      }
    };
    for (const char* slug : {"gate-mesh", "vashtel-topology", "sorvenne-composition", "marrasol-ic50"}) {
      const Answer anim = web.fetch(std::string("/viz/") + slug + "?format=animation-json");
      ASSERT_EQ(anim.status, 200) << slug;
      opacity(nlohmann::json::parse(anim.body));
    }
    // The count runs over all four animations together, so one of them may have no opacity without
    // failing the test.
    EXPECT_GT(opacities, 0u);
  }
}

TEST(WebMode, MethodsHostsAndMissesFollowTheRouterRules) {
  WebServer web;
  write_file(web.docroot() / "404.html", "<p>missing</p>");
  web.start();
  const Answer post = web.fetch("/api/status", {"-X", "POST"});
  EXPECT_EQ(post.status, 405);
  EXPECT_THAT(post.header("allow").value_or(""), HasSubstr("GET"));
  // -I sends a HEAD request. Its content-length must be the size of the body that GET returns,
  // though no body is sent.
  const Answer head = web.fetch("/api/status", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(web.fetch("/api/status").body.size()));
  // A trailing slash is another path: the document root's own 404 page answers.
  const Answer slash = web.fetch("/health/");
  EXPECT_EQ(slash.status, 404);
  EXPECT_EQ(slash.body, "<p>missing</p>");
  EXPECT_EQ(slash.header("cache-control"), "no-cache");
  EXPECT_EQ(slash.header("x-frame-options"), "DENY");
  // Only names that cannot be rebound to this server are served.
  EXPECT_EQ(web.fetch("/health", {"-H", "Host: rebound.example"}).status, 421);
  // Only the host name is judged: port 1 is not the server's port, yet the request is served.
  EXPECT_EQ(web.fetch("/health", {"-H", "Host: localhost:1"}).status, 200);
  // %2D is an encoded hyphen, and the message shows the decoded name, so decoding comes before the
  // lookup.
  const Answer viz = web.fetch("/viz/no%2Dsuch");
  EXPECT_EQ(viz.status, 404);
  EXPECT_EQ(viz.body, "visualization 'no-such' not found");
  // The byte FF can't occur in UTF-8, so the name is rejected as a bad request and not looked up
  // as a missing page.
  EXPECT_EQ(web.fetch("/viz/%FF").status, 400);
  EXPECT_TRUE(web.process().wait_for_log("WebSocket JSON-RPC bridge active at /ws"));
}

TEST(WebMode, DocumentRootFilesStayInsideAndFollowRangesAndDates) {
  WebServer web({"--cache-ttl", "3600"});
  write_file(web.docroot() / "a.txt", "0123456789");
  write_file(web.docroot() / "dir" / "index.html", "<p>dir</p>");
  write_file(web.docroot() / ".secret", "hidden");
  write_file(web.docroot() / "my notes.ipynb", "not a notebook");
  write_file(web.root() / "outside.txt", "outside");
  // The link itself lies inside the document root but its target does not. The request for it
  // below must get 404.
  std::filesystem::create_symlink(web.root() / "outside.txt", web.docroot() / "link.txt");
  web.start();
  const Answer whole = web.fetch("/a.txt");
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.header("cache-control"), "public, max-age=3600");
  // Both ends of a range are inclusive: 2-4 of ten bytes is three bytes, "234". A start of 20 lies
  // past the end and gives 416.
  const Answer part = web.fetch("/a.txt", {"-H", "Range: bytes=2-4"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(part.header("content-range"), "bytes 2-4/10");
  EXPECT_EQ(web.fetch("/a.txt", {"-H", "Range: bytes=20-"}).status, 416);
  // The server's own date is sent back to it, so the file counts as unchanged and the answer is
  // 304.
  const auto modified = whole.header("last-modified").value_or("");
  EXPECT_EQ(web.fetch("/a.txt", {"-H", "If-Modified-Since: " + modified}).status, 304);
  // curl is not told to follow redirects, so the 301 itself is seen.
  const Answer redirect = web.fetch("/dir");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("location"), "/dir/");
  EXPECT_EQ(web.fetch("/dir/").body, "<p>dir</p>");
  // The misses cover a hidden file, a link that leads outside, and a climb out of the root both
  // plain and percent-encoded. Each gets the same 404 as a file that does not exist.
  for (const std::string miss : {"/.secret", "/link.txt", "/../outside.txt", "/%2e%2e/outside.txt"})
    EXPECT_EQ(web.fetch(miss).status, 404) << miss;
  // A notebook name with a space is found once decoded; unreadable notebooks go out raw.
  const Answer nb = web.fetch("/my%20notes.ipynb");
  EXPECT_EQ(nb.status, 200);
  EXPECT_EQ(nb.body, "not a notebook");
  EXPECT_EQ(nb.header("content-type"), "application/json");
}

TEST(WebMode, CompressedAnswersDecodeWithTheStandardTools) {
  WebServer web;
  web.start();
  // curl sends no Accept-Encoding unless told to, so this is the uncompressed text that the
  // decoded answers are compared with.
  const std::string plain = web.fetch("/api/topology-layers").body;
  // The last case tests the weights: zstd at 0.9 beats gzip at 0.5, and q=0 rules br out.
  struct Case {
    std::string accept, encoding, decoder;
  } cases[] = {{"gzip", "gzip", "gzip -dc"},
               {"br", "br", "brotli -dc"},
               {"zstd", "zstd", "zstd -dc"},
               {"gzip;q=0.5, zstd;q=0.9, br;q=0", "zstd", "zstd -dc"}};
  for (const auto& c : cases) {
    const Answer a = web.fetch("/api/topology-layers", {"-H", "Accept-Encoding: " + c.accept});
    EXPECT_EQ(a.header("content-encoding"), c.encoding) << c.accept;
    EXPECT_THAT(a.header("vary").value_or(""), HasSubstr("accept-encoding"));
    const auto packed = web.root() / "packed.bin";
    write_file(packed, a.body);
    // The gzip, brotli and zstd tools must be installed. run_shell returns only standard output,
    // so a missing tool shows up as an empty string that differs from `plain`.
    EXPECT_EQ(run_shell(c.decoder + " " + shell_quote(packed.string())), plain) << c.accept;
  }
  // Short answers and ranges go out as they are.
  EXPECT_EQ(web.fetch("/health/liveness", {"-H", "Accept-Encoding: gzip"}).header("content-encoding"), std::nullopt);
  const Answer page = web.fetch("/", {"-H", "Accept-Encoding: gzip"});
  EXPECT_EQ(page.header("content-encoding"), "gzip");
  EXPECT_THAT(page.header("content-security-policy").value_or(""), HasSubstr("script-src 'sha256-"));
  // The page is packed once per encoding and the kept form still decodes to it.
  const std::string plain_page = web.fetch("/").body;
  // Each encoding is requested twice in a row, so at least the second answer can come from the
  // kept form.
  for (const auto& c : cases)
    for (int round = 0; round < 2; ++round) {
      const Answer a = web.fetch("/", {"-H", "Accept-Encoding: " + c.accept});
      EXPECT_EQ(a.header("content-encoding"), c.encoding) << c.accept;
      const auto packed = web.root() / "page.bin";
      write_file(packed, a.body);
      EXPECT_EQ(run_shell(c.decoder + " " + shell_quote(packed.string())), plain_page) << c.accept;
    }
}

TEST(WebMode, MeshPeersComeFromTheDiscoveryServiceWhenItAnswers) {
  WebServer web;
  // The socket is placed in the runtime directory, which the WebServer constructor has already
  // created, and the peer is set up before the server starts.
  auto peer = FakePeer::unix_socket(web.runtime_dir() / "tallowick.sock",
                                    {Script::canned(R"({"jsonrpc":"2.0","id":1,"result":{"peers":[{"status":"up","gate_id":"a"},7],"online":5}})")});
  web.start();
  // The connected count is the service's own "online" value, 5, while the total is the length of
  // the list, 2. The entry 7 is not an object but is passed on and counted all the same.
  EXPECT_EQ(web.fetch("/api/mesh-peers").body,
            R"({"connected_count":5,"peers":[{"gate_id":"a","status":"up"},7],"source":"tallowick_live","total_count":2})");
}

// A connection to `/api/events` whose answer has begun (its headers read); -1 when none.
int open_event_stream(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) return -1;
  // The Host header must name the loopback address, because the server answers foreign hosts with
  // 421.
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: text/event-stream\r\n\r\n";
  std::string head;
  // MSG_NOSIGNAL turns a send on a closed connection into an error; without it SIGPIPE could end
  // the test program.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  }
  // One check covers all failures: if connecting, sending or reading went wrong, `head` is empty
  // or cut short and the prefix is missing.
  if (head.rfind("HTTP/1.1 200", 0) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

TEST(WebMode, SceneStreamConfirmsSubscriptionsAndClosesWith1001OnShutdown) {
  WebServer web;
  web.start();
  // A WebSocket handshake from a foreign origin is refused with 403; the server's own origin gets
  // 101.
  EXPECT_EQ(WsClient(web.port(), "/ws/scene", "http://rebound.example").status(), 403);
  WsClient ws(web.port(), "/ws/scene", "http://127.0.0.1:" + std::to_string(web.port()));
  ASSERT_EQ(ws.status(), 101);
  // Of the five messages that follow only the last is answered. The first frame read must be its
  // confirmation, so a reply to any earlier one would fail the comparison. "Subscribe" with a
  // capital is among those ignored: the action is case-sensitive.
  ws.send_text("not json");
  ws.send_text(R"({"action":"Subscribe"})");
  // Unreadable subscriptions are passed over: a field given twice, nesting past the reader's limit.
  ws.send_text(R"({"action":"subscribe","session_id":"a","session_id":"b"})");
  ws.send_text(std::string(1000, '[') + std::string(1000, ']'));
  ws.send_text(R"({"action":"subscribe"})");
  auto [op, text] = ws.read_frame();
  EXPECT_EQ(op, 1);
  // A subscription that names neither session nor modality gets "default" and "webgl".
  EXPECT_EQ(text, R"({"modality":"webgl","session_id":"default","type":"subscribed"})");
  // The array form gives the same fields by position: action, session, modality.
  ws.send_text(R"(["subscribe","s1","svg"])");
  EXPECT_EQ(ws.read_frame().second, R"({"modality":"svg","session_id":"s1","type":"subscribed"})");

  // An open event stream and socket do not hold the shutdown: the stream stays open on this side
  // until the process has ended, so a shutdown that waited for it would still be running.
  const int events = open_event_stream(web.port());
  ASSERT_GE(events, 0);
  EXPECT_EQ(web.process().interrupt(), 0) << web.process().err();
  ::close(events);
  // The process has already ended, but the close frame it sent is still waiting in this socket's
  // receive buffer. Opcode 8 is a close frame, and 1001 means that the endpoint is going away.
  auto [close_op, close_payload] = ws.read_frame();
  EXPECT_EQ(close_op, 8);
  EXPECT_EQ(WsClient::close_code(close_payload), 1001);
  EXPECT_THAT(web.process().err(), HasSubstr("Web server shut down gracefully"));
}

TEST(WebMode, StartUpFailuresEndWithTheirErrors) {
  Sandbox sandbox;
  // The first case fails because --bind takes an address and not a host name. The last passes no
  // --docroot, and the message names `content` instead.
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"web", "--bind", "localhost:3000"}, "AddrParse"},
      {{"web", "--bind", "127.0.0.1:0", "--docroot", "/nonexistent/site"},
       "--docroot path does not exist or is not a directory: /nonexistent/site"},
      {{"web", "--bind", "127.0.0.1:0", "--backend", "content-direct"}, "content-direct backend requires a valid --docroot: content"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_orvane(c.args, sandbox.env());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.text));
  }
}

// nginx in the foreground as one process on a loopback port, serving `root`.
class Nginx {
 public:
  // Writes a configuration that keeps the pid file, logs and temporary files under `work`, so the
  // system's own directories for them are not used. The constructor does not fail if nginx stays
  // down; callers must check up().
  Nginx(const std::filesystem::path& root, const std::filesystem::path& work) : port_(testing::free_loopback_port()) {
    std::filesystem::create_directories(work);
    const std::string w = work.string();
    write_file(work / "nginx.conf",
               "master_process off;\ndaemon off;\npid " + w + "/nginx.pid;\nerror_log " + w + "/error.log warn;\n"
               "events { worker_connections 64; }\nhttp {\n  access_log off;\n  include /etc/nginx/mime.types;\n"
               "  client_body_temp_path " + w + "; proxy_temp_path " + w + "; fastcgi_temp_path " + w + ";\n"
               "  uwsgi_temp_path " + w + "; scgi_temp_path " + w + ";\n"
               "  server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + root.string() + "; }\n}\n");
    // -e sets the error log from the command line, so errors met before the configuration is read
    // land in the same file.
    proc_ = std::make_unique<BackgroundProcess>(kNginx, std::vector<std::string>{"-e", w + "/error.log", "-c", w + "/nginx.conf"},
                                                std::map<std::string, std::string>{{"PATH", "/usr/sbin:/usr/bin:/bin"}},
                                                work / "stderr.log");
    // Tries to connect up to 200 times with 25 ms between attempts, about five seconds in all. The
    // probe connection is closed at once.
    for (int i = 0; i < 200 && !up_; ++i) {
      const int fd = testing::connect_loopback(port_);
      if (fd >= 0) {
        close(fd);
        up_ = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  }
  ~Nginx() {
    if (proc_) proc_->interrupt();
  }
  bool up() const { return up_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  static constexpr const char* kNginx = "/usr/sbin/nginx";

 private:
  std::uint16_t port_;
  bool up_ = false;
  std::unique_ptr<BackgroundProcess> proc_;
};

// Ranges, dates and HEAD as nginx answers them on the same files. Where the two differ, our form
// stands and the case says so.
TEST(WebMode, RangesDatesAndHeadMatchNginxOnTheSameRoot) {
  if (!std::filesystem::exists(Nginx::kNginx)) GTEST_SKIP() << "nginx is not installed";
  WebServer web;
  std::string text;
  // One hundred bytes, the alphabet repeated: neighbouring bytes differ, so a range that is off by
  // one shows in the body.
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  write_file(web.docroot() / "a.txt", text);
  web.start();
  // Declared after `web`, so nginx is stopped before the directory it serves is removed. Its work
  // directory lies beside the document root, not in it.
  Nginx nginx(web.docroot(), web.root() / "nginx");
  ASSERT_TRUE(nginx.up()) << read_file(web.root() / "nginx" / "error.log");
  const auto ours = [&](const std::vector<std::string>& args) { return web.fetch("/a.txt", args); };
  // Uses the same scratch directory as `ours`, which works because the requests never overlap.
  const auto theirs = [&](const std::vector<std::string>& args) { return fetch_url(nginx.url("/a.txt"), web.root(), args); };

  // `content_range` is nullopt where the whole file is expected. In the table, bytes=-10 means the
  // last ten bytes, 90 to 99, and bytes=95-200 is cut at the end of the file, giving 95 to 99. An
  // unknown unit such as items is ignored by both servers.
  struct Case {
    std::string range;
    int status;
    std::optional<std::string> content_range;
    bool same_as_nginx = true;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/100"},
      {"bytes=-10", 206, "bytes 90-99/100"},
      {"bytes=90-", 206, "bytes 90-99/100"},
      {"bytes=95-200", 206, "bytes 95-99/100"},
      {"bytes=0-", 206, "bytes 0-99/100"},
      {"bytes=100-", 416, "bytes */100"},
      {"bytes=-0", 416, "bytes */100"},
      {"bytes=9-3", 200, std::nullopt, false},        // nginx: 416; a range that reads backwards is ignored here
      {"bytes=0-1,5-6", 200, std::nullopt, false},    // nginx: 206 multipart/byteranges; only single ranges here
      {"items=0-5", 200, std::nullopt},
  };
  for (const auto& c : cases) {
    const Answer o = ours({"-H", "Range: " + c.range});
    EXPECT_EQ(o.status, c.status) << c.range;
    EXPECT_EQ(o.header("content-range"), c.content_range) << c.range;
    if (o.status == 206) {
      EXPECT_EQ(o.header("content-length"), std::to_string(o.body.size())) << c.range;
      // Skips "bytes " and reads digits up to the hyphen: "bytes 90-99/100" gives 90, the offset
      // at which the body must match the text.
      const auto first = std::stoul(c.content_range->substr(6));
      EXPECT_EQ(o.body, text.substr(first, o.body.size())) << c.range;
    }
    if (o.status == 200) {
      EXPECT_EQ(o.body, text) << c.range;
    }
    const Answer n = theirs({"-H", "Range: " + c.range});
    if (!c.same_as_nginx) {
      // A difference noted in the table must still exist. If nginx starts to give the same status,
      // the test fails and the case has to be updated.
      EXPECT_NE(n.status, o.status) << c.range << ": nginx now agrees";
      continue;
    }
    EXPECT_EQ(o.status, n.status) << c.range;
    EXPECT_EQ(o.header("content-range"), n.header("content-range")) << c.range;
    if (o.status != 416) {  // nginx's 416 carries an HTML page, ours no body
      EXPECT_EQ(o.header("content-length"), n.header("content-length")) << c.range;
      EXPECT_EQ(o.body, n.body) << c.range;
    }
  }

  const Answer get = ours({});
  const Answer nget = theirs({});
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.header("last-modified"), nget.header("last-modified"));
  const std::string modified = get.header("last-modified").value_or("");
  // The file's own date gives 304, an older date gives 200, and a date that can't be read is
  // ignored, which also gives 200.
  struct DateCase {
    std::string since;
    int status;
  } dates[] = {{modified, 304}, {"Thu, 01 Jan 1970 00:00:00 GMT", 200}, {"not a date", 200}};
  for (const auto& d : dates) {
    const Answer o = ours({"-H", "If-Modified-Since: " + d.since});
    EXPECT_EQ(o.status, d.status) << d.since;
    EXPECT_EQ(o.status, theirs({"-H", "If-Modified-Since: " + d.since}).status) << d.since;
    if (o.status == 304) {
      EXPECT_EQ(o.body, "") << d.since;
    }
  }
  // A date later than the file is as good as its own; nginx wants the exact date and sends 200.
  EXPECT_EQ(ours({"-H", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"}).status, 304);

  const Answer head = ours({"-I"});
  const Answer nhead = theirs({"-I"});
  EXPECT_EQ(head.status, 200);
  // curl -I writes the header block where a body would go: nothing may follow it.
  EXPECT_TRUE(head.body.ends_with("\r\n\r\n")) << head.body;
  for (const std::string field : {"content-length", "last-modified", "accept-ranges"}) {
    EXPECT_EQ(head.header(field), get.header(field)) << field;
    EXPECT_EQ(head.header(field), nhead.header(field)) << field;
  }
  EXPECT_EQ(head.header("content-type"), get.header("content-type"));
  EXPECT_EQ(nhead.header("content-type"), "text/plain");
  EXPECT_EQ(head.header("content-type"), "text/plain");
}

// A discovery service with no veltans: every refresh succeeds and so tells the event streams.
FakePeer empty_discovery_service(const std::filesystem::path& socket) {
  // Picks the result by searching the raw request for the quoted method name; other methods get an
  // empty object. The request's id is copied into the reply, since JSON-RPC matches answers to
  // calls by id, and a newline ends each message.
  return FakePeer::unix_socket(socket, {Script::respond([](const std::string& request) -> std::optional<std::string> {
                                 std::string result = "{}";
                                 if (request.find("\"veltan.list\"") != std::string::npos) result = "[]";
                                 if (request.find("\"nerith_api.get_topology\"") != std::string::npos) result = R"({"connections":[]})";
                                 return R"({"jsonrpc":"2.0","id":)" + testing::request_id_json(request) + R"(,"result":)" + result +
                                        "}\n";
                               })});
}

// Built from the source directory given at compile time, so the npm packages are looked for in the
// source tree and not beside the test binary.
const std::filesystem::path kNodeDir = std::filesystem::path(ORVANE_SOURCE_DIR) / "orvane-web/tests/node";

TEST(WebMode, StreamsServeTheNpmClients) {
  if (!std::filesystem::exists(kNodeDir / "node_modules/ws") || !std::filesystem::exists(kNodeDir / "node_modules/eventsource"))
    GTEST_SKIP() << "npm packages not installed in " << kNodeDir << " (npm ci there)";
  WebServer web({}, {{"ORVANE_HEARTBEAT_INTERVAL_SECS", "1"}});
  // This socket goes under `run`, not into runtime_dir(), which is `rt`.
  auto discovery = empty_discovery_service(web.root() / "run" / "quenmar-nerith-api-kez0.sock");
  web.start();
  // run_shell drops the exit status, so the command prints it as text. Standard error is merged in
  // so that a failure shows its cause. If cd fails, node is not run and the printed status is not
  // zero.
  const std::string out = run_shell("cd " + shell_quote(kNodeDir.string()) + " && node streams.test.mjs " +
                                    shell_quote(web.url("")) + " 2>&1; echo \"exit=$?\"");
  EXPECT_THAT(out, HasSubstr("exit=0")) << out;
  // The zero exit alone would not show that the event stream was exercised; the script's own line
  // for it must appear too.
  EXPECT_THAT(out, HasSubstr("ok event stream")) << out;
}

}  // namespace
}  // namespace orvane::e2e
