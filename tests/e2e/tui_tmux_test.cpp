// The terminal mode end to end: the built binary in a tmux pane (one tmux server per test),
// the screen read with capture-pane until a deadline, a fake JSON-RPC peer as the provider.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Script;

// Inside single quotes the shell treats everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The result
// can be quoted a second time for a nested shell.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns the command's standard output. The exit status is dropped, so callers that need it have
// the command print it. A command that cannot be started gives an empty string.
std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// The shell prints a path when it finds the program and nothing when it does not.
bool have_tmux() { return run_command("command -v tmux").find("tmux") != std::string::npos; }

// One tmux server of its own, ended with the test.
class Tmux {
 public:
  Tmux(const Sandbox& box, std::map<std::string, std::string> env, const std::string& args = "tui", int cols = 100,
       int rows = 30) {
    // The process id keeps test processes that run side by side apart, and the counter does so for
    // several servers in one process.
    static std::atomic<int> n{0};
    socket_ = "orvane-tui-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    std::string envs;
    // The program starts under env -i, so it sees these variables and nothing of the environment
    // the tests run in.
    for (const auto& [k, v] : env) envs += " " + shell_quote(k + "=" + v);
    // After the program ends, the same shell prints its exit status and the icanon and echo flags
    // of the terminal. stty puts a minus before a flag that is off, so a terminal left in raw mode
    // shows "-icanon -echo". The sleep keeps the pane open so that all of this can still be read.
    const std::string inner = "env -i" + envs + " " + ORVANE_BINARY + " " + args +
                              "; echo EXIT=$?; stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo)$' | tr '\\n' ' '; "
                              "echo; sleep 120";
    // An empty configuration file keeps the user's own tmux settings out. The command is quoted
    // twice because two shells read it, the one that runs tmux and the one inside the pane.
    tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s t " +
         shell_quote("sh -c " + shell_quote(inner)));
    (void)box;
  }
  // Ending the server also closes the pane, with the program or the sleep that is still running in
  // it.
  ~Tmux() { tmux("kill-server"); }

  // Errors are discarded, so a command that fails, for instance after the server has gone, returns
  // an empty string.
  std::string tmux(const std::string& args) const {
    return run_command("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  // Plain text by default. With escapes the colour sequences are kept, which is how a highlighted
  // row can be recognised.
  std::string screen(bool escapes = false) const {
    return tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t t");
  }
  void keys(const std::string& k) const { tmux("send-keys -t t " + k); }
  /// Waits until the screen holds `text`; false at the deadline.
  bool wait_for(const std::string& text, bool escapes = false, std::chrono::milliseconds limit = 15s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The screen is polled every 50 ms, because the program draws on its own schedule. A text that
    // shows up only between two reads can be missed, so callers wait for something that stays.
    while (std::chrono::steady_clock::now() < end) {
      if (screen(escapes).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string pane(const std::string& format) const { return tmux("display -p -t t " + shell_quote(format)); }
  // This is the shell in the pane, not the program, which is its child.
  int pid() const { return std::stoi(pane("#{pane_pid}")); }

 private:
  std::string socket_;
};

// Exit status of the namespace child that means "cannot run here".
constexpr int kNoNamespace = 77;

// Two entries that differ in name, type and health, so that a test can tell from the screen which
// one is shown. The checks for two veltans, alpha as Healthy and the type gpu rely on these
// values.
std::string veltan_list_reply() {
  return R"({"jsonrpc":"2.0","result":[)"
         R"({"id":"v1","name":"alpha","veltan_type":"compute","endpoint":"","capabilities":["a"],"health":"Healthy","last_seen":0},)"
         R"({"id":"v2","name":"beta","veltan_type":"gpu","endpoint":"","capabilities":[],"health":"Critical","last_seen":0})"
         R"(],"id":{id}})";
}

struct TuiE2e : ::testing::Test {
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  }
  Sandbox box;
  // Without a peer QUENMAR_URL stays unset, and the program comes up in its standalone mode.
  // Discovery over mDNS is turned off so that providers on the real network cannot change the
  // screen.
  std::map<std::string, std::string> env_with(const FakePeer* peer) {
    auto env = box.env();
    env["ORVANE_ENABLE_MDNS"] = "false";
    env["TERM"] = "xterm-256color";
    env["LANG"] = "C.UTF-8";
    if (peer) env["QUENMAR_URL"] = "unix://" + peer->socket_path().string();
    return env;
  }
  // Gives an empty string when the log does not exist, so a search for an expected line then
  // fails.
  std::string log_text() {
    std::ifstream f(box.dir().file("data/orvane/logs/tui.log"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Checks that the program gave the terminal back: the exit line is printed, line input and echo
  // are on again, the alternate screen is off (0) and the cursor is visible (1), hence "01".
  static void expect_restored(const Tmux& t, const std::string& exit_line) {
    EXPECT_TRUE(t.wait_for(exit_line)) << t.screen();
    EXPECT_TRUE(t.wait_for("icanon echo")) << t.screen();
    EXPECT_EQ(t.pane("#{alternate_on}#{cursor_flag}"), "01\n");
  }
};

TEST_F(TuiE2e, ViewsKeysSelectionAndQuit) {
  auto canned = FakePeer::unix_socket(box.dir().file("list.sock"), {Script::canned(veltan_list_reply())});
  Tmux t(box, env_with(&canned));
  ASSERT_TRUE(t.wait_for("Dashboard")) << t.screen();
  // The list arrives after the first drawing, so the views are tried only once both entries are
  // in.
  ASSERT_TRUE(t.wait_for("Active Veltans: 2")) << t.screen();
  EXPECT_TRUE(t.wait_for("alpha (compute) - Healthy"));
  // The dashboard is the opening view, so its key comes last, where pressing it has to change the
  // screen.
  const std::pair<const char*, const char*> views[] = {
      {"2", "Topology Graph"}, {"3", "Discovered 2 devices:"}, {"4", "Veltans (2 total)"}, {"5", "Logs ("},
      {"6", "nerithAPI Graphs"}, {"7", "SORVENNE Discovery"}, {"8", "Pellumb Pipeline"}, {"1", "Orvane Dashboard"}};
  for (auto [key, text] : views) {
    t.keys(key);
    EXPECT_TRUE(t.wait_for(text)) << key << "\n" << t.screen();
  }
  t.keys("4");
  t.keys("j");
  // Code 100 sets a bright black background, the highlight of the selected row. It can be seen
  // only in a capture that keeps the escapes.
  EXPECT_TRUE(t.wait_for("\x1b[100m", true)) << t.screen(true);
  // gpu is the type of the second entry, so the details have followed the selection down by one.
  EXPECT_TRUE(t.wait_for("Type: gpu"));
  t.keys("r");
  t.keys("5");
  EXPECT_TRUE(t.wait_for("Discovered 2 veltans")) << t.screen();
  t.tmux("resize-window -t t -x 120 -y 40");
  // The logs view is still open, and this sentence has to appear whole once the pane has grown
  // from 100 x 30 to 120 x 40.
  EXPECT_TRUE(t.wait_for("Logs are presented newest first. Scroll to perceive older entries."));
  t.keys("q");
  expect_restored(t, "EXIT=0");
  const std::string log = log_text();
  EXPECT_NE(log.find("Starting terminal UI mode (Pure Tessik!)"), std::string::npos);
  // The start line goes to the log file only. Log output on the terminal would have spoiled the
  // drawn screen.
  EXPECT_EQ(t.screen().find("Starting terminal UI mode"), std::string::npos);
}

// The last words of the texts that reach a box's right border without ending in "…".
std::vector<std::string> words_at_borders(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream rows(screen);
  for (std::string row; std::getline(rows, row);) {
    const std::string bar = "│";
    for (std::size_t at = row.find(bar); at != std::string::npos; at = row.find(bar, at + bar.size())) {
      // A bar at the start of a row is a left border and has no text before it.
      if (at == 0) continue;
      const unsigned char before = static_cast<unsigned char>(row[at - 1]);
      // In UTF-8 the later bytes of a longer character have the form 10xxxxxx, which the mask
      // picks out. The "…" of a properly shortened text ends in such a byte, so it is passed over
      // here.
      if (before == ' ' || (before & 0xC0) == 0x80) continue;  // a space, or the end of "…", "─" or an emoji
      const std::size_t space = row.rfind(' ', at - 1);
      // The word starts after the nearest space or the nearest earlier bar, whichever is further
      // right. Without an earlier bar, npos + 1 wraps to 0 and the space decides. In "│ some
      // text│" the word is "text".
      const std::size_t from = std::max(space == std::string::npos ? 0 : space + 1, row.rfind(bar, at - 1) + 1);
      out.push_back(row.substr(from, at - from));
    }
  }
  return out;
}

// At 200 x 60 prose runs the width of its box instead of breaking where a narrow box would; at
// 80 x 24 text too wide for its box ends with "…" after a whole word: a text that reaches the
// border ends in a word the wide screens show whole. Every view, standalone and with peers.
TEST_F(TuiE2e, TextFitsItsBoxesAtSmallAndLargeSizes) {
  auto canned = FakePeer::unix_socket(box.dir().file("fit.sock"), {Script::canned(veltan_list_reply())});
  const char* names[] = {"Dashboard", "Topology", "Devices", "Veltans", "Logs", "nerithAPI", "SORVENNE", "Pellumb"};
  struct Size {
    int cols, rows;
  };
  for (bool standalone : {true, false}) {
    std::set<std::string> whole_words;
    // The wide size has to run first: it fills the set of whole words that the narrow one is
    // compared with. The set is new for each mode, because the two modes show different texts.
    for (const Size size : {Size{200, 60}, Size{80, 24}}) {
      SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows) + (standalone ? " standalone" : ""));
      Tmux t(box, env_with(standalone ? nullptr : &canned), "tui", size.cols, size.rows);
      ASSERT_TRUE(t.wait_for(standalone ? "Standalone Mode" : "Active Veltans: 2")) << t.screen();
      std::string all;
      for (int view = 0; view < 8; ++view) {
        t.keys(std::to_string(view + 1));
        // The title names the current view, so waiting for it keeps the capture from catching the
        // view before.
        ASSERT_TRUE(t.wait_for(std::string("(TUI Mode) - ") + names[view])) << t.screen();
        const std::string screen = t.screen();
        all += screen;
        // The footer keeps every key and the mode in sight at both sizes.
        if (standalone) {
          EXPECT_NE(screen.find("[q] Quit  [STANDALONE MODE]"), std::string::npos) << names[view] << "\n" << screen;
        }
        if (size.cols == 200) {
          // Splits the screen at white space. The border check does not apply at this width, so
          // the loop goes on to the next view.
          std::istringstream words(screen);
          for (std::string w; words >> w;) whole_words.insert(w);
          continue;
        }
        for (const auto& w : words_at_borders(screen)) {
          EXPECT_TRUE(whole_words.contains(w)) << names[view] << ": \"" << w << "\" is cut at the border\n" << screen;
        }
      }
      if (size.cols == 200) {
        // One sentence, one row.
        const std::vector<const char*> prose =
            standalone ? std::vector<const char*>{"nerithAPI is the orchestration runtime's graph orchestration system.",
                                                  "Pellumb is the orchestration runtime's live deployment system."}
                       : std::vector<const char*>{"Deployments will appear here when initiated via the orchestration runtime.",
                                                  "Each layer adds trust metadata for capability verification."};
        // A sentence broken over two rows would have a border and a newline in the middle, so
        // finding it in one piece proves that it stands on one row.
        for (const char* p : prose) EXPECT_NE(all.find(p), std::string::npos) << p << "\n" << all;
      }
      t.keys("q");
      expect_restored(t, "EXIT=0");
    }
  }
}

TEST_F(TuiE2e, CtrlCAndSigtermEndItAsQDoes) {
  for (bool sigterm : {false, true}) {
    Sandbox own;
    // The environment is built in place by a lambda that is called at once. With no provider set,
    // the program starts standalone.
    Tmux t(own, [&] {
      auto env = own.env();
      env["ORVANE_ENABLE_MDNS"] = "false";
      env["TERM"] = "xterm-256color";
      return env;
    }());
    ASSERT_TRUE(t.wait_for("[STANDALONE MODE]")) << t.screen();
    if (sigterm) {
      // The pane's own process is the shell, so its child named orvane is looked up. The signal
      // must reach the program itself, and the shell must survive to print the exit line.
      const std::string child = run_command("pgrep -P " + std::to_string(t.pid()) + " -x orvane");
      ASSERT_FALSE(child.empty());
      ::kill(std::stoi(child), SIGTERM);
    } else {
      t.keys("C-c");
    }
    expect_restored(t, "EXIT=0");
  }
}

// The probe is answered, the veltan list never is. Quit leaves the hung call behind: the
// program ends while the call is still out, before its time-out would have failed it and before
// its retry, which the peer would have read.
TEST_F(TuiE2e, PeerThatHangsKeepsTheScreenAndQuitWorks) {
  // The scripts serve the requests in turn: the first gets an answer and the second gets none.
  auto peer = FakePeer::unix_socket(box.dir().file("hang.sock"),
                                    {Script::canned(veltan_list_reply()), Script::silence()});
  // At debug the log shows a call that failed and is tried again.
  Tmux t(box, env_with(&peer), "--log-level debug tui");
  ASSERT_TRUE(t.wait_for("Orvane Dashboard")) << t.screen();
  // Quitting before the second request had arrived would not test a hung call, so the peer's own
  // count is waited for.
  ASSERT_TRUE(peer.wait_for_requests(2)) << "the veltan list was never asked for";
  t.keys("5");
  EXPECT_TRUE(t.wait_for("Logs (")) << t.screen();
  t.keys("q");
  expect_restored(t, "EXIT=0");
  // Still two after the program has ended, so no retry was sent.
  EXPECT_EQ(peer.requests().size(), 2u);
  const std::string log = log_text();
  EXPECT_NE(log.find("Orvane shutdown gracefully"), std::string::npos) << log;
  EXPECT_EQ(log.find("RPC call failed"), std::string::npos) << log;
}

// An mDNS answer (PTR, SRV, TXT, A, names uncompressed) that advertises a visualization provider
// at 127.0.0.1:`port` under the advertised `name`.
std::string mdns_answer(std::uint16_t port, const std::string& name) {
  // Writes a name in DNS form: each label after a byte with its length, and a zero byte at the
  // end. "a.bc" becomes 1 a 2 b c 0.
  const auto dns_name = [](const std::string& dotted) {
    std::string out;
    std::stringstream in(dotted);
    for (std::string label; std::getline(in, label, '.');) out += static_cast<char>(label.size()) + label;
    return out + '\0';
  };
  // Network byte order, high byte first: 0x8400 becomes the bytes 84 and 00.
  const auto u16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  // The fields after the owner are the type, class 1 (internet), a 32-bit lifetime written as two
  // halves (0 and 120, so 120 seconds), and the length of the data before the data itself.
  const auto record = [&](const std::string& owner, unsigned type, const std::string& data) {
    return dns_name(owner) + u16(type) + u16(1) + u16(0) + u16(120) + u16(static_cast<unsigned>(data.size())) + data;
  };
  const std::string service = "_visualization-provider._tcp.local";
  const std::string instance = "Lab." + service;
  const std::string txt = "name=" + name;
  // The header holds id 0, the flags of an authoritative response, no questions and four answers.
  // The chain leads from the service to the instance (12, PTR), to its host and port (33, SRV),
  // its text (16, TXT) and the host's address (1, A). The address is given an explicit length
  // because it contains zero bytes, which would end a plain string early.
  return u16(0) + u16(0x8400) + u16(0) + u16(4) + u16(0) + u16(0) + record(service, 12, dns_name(instance)) +
         record(instance, 33, u16(0) + u16(0) + u16(port) + dns_name("lab-host.local")) +
         record(instance, 16, static_cast<char>(txt.size()) + txt) + record("lab-host.local", 1, std::string("\x7f\0\0\x01", 4));
}

// Sends the answer to the mDNS port on loopback every 250 ms until dropped: the program's listening
// window catches one whenever its query goes out.
class MdnsAnnouncer {
 public:
  MdnsAnnouncer(std::uint16_t port, const std::string& name) : packet_(mdns_answer(port, name)) {
    // The thread starts in the constructor's body, when the packet and the stop flag it reads are
    // already initialised.
    thread_ = std::thread([this] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(5353);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop_) {
        ::sendto(fd, packet_.data(), packet_.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(250ms);
      }
      ::close(fd);
    });
  }
  // The join has to finish before the members go, since the thread still uses them. It can take up
  // to one sleep of 250 ms.
  ~MdnsAnnouncer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::string packet_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string http_ok(const std::string& body) {
  // The length is counted in bytes of the body, and the server side closes after the one answer.
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// How a hostile peer reaches the program: the veltan list of a JSON-RPC socket, or an mDNS
// provider (in a network namespace of its own, loopback with multicast) whose HTTP answer is a
// bare veltan list and whose advertised name also reaches tui.log, where it must stay text.
TEST_F(TuiE2e, HostileNamesAreDrawnAsText) {
  // In the raw string the escapes are still JSON text, and they become control characters only
  // when the program parses the reply. Drawn as they are, they would set the terminal's title to
  // "owned" and clear the screen.
  const std::string evil_veltan =
      R"({"id":"v1","name":"evil\u001b]2;owned\u0007\u001b[2J","veltan_type":"x","endpoint":"","capabilities":[],"health":"Healthy","last_seen":0})";
  const std::string good_veltan =
      R"({"id":"v2","name":"alpha","veltan_type":"compute","endpoint":"","capabilities":[],"health":"Healthy","last_seen":0})";
  const struct {
    const char* route;
    bool mdns;
    const char* on_screen;
    const char* in_log;  // the advertised name as the log writes it
  } cases[] = {
      {"JSON-RPC socket", false, "Active Veltans: 1", nullptr},
      {"mDNS, bare list", true, "Active Veltans: 2", "Discovered provider via mDNS: Lab\uFFFD]2;named\uFFFD at http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // Returns 0 or 1 instead of asserting only, so that the result can serve as the exit status of
    // a child process.
    const auto run = [&]() -> int {
      Sandbox own;
      auto env = env_with(nullptr);
      std::optional<FakePeer> peer;
      std::optional<MdnsAnnouncer> announcer;
      if (c.mdns) {
        // One peer answers both requests of the HTTP route: the topology path gets an empty list
        // of edges, anything else the bare list with both entries.
        peer.emplace(FakePeer::tcp({Script::respond(
            [&](const std::string& request) {
              return http_ok(request.find(" /api/v1/topology ") != std::string::npos
                                 ? std::string(R"({"edges":[]})")
                                 : "[" + evil_veltan + "," + good_veltan + "]");
            },
            Script::Read::HttpRequest)}));
        announcer.emplace(peer->port(), "Lab\x1b]2;named\x07");
        env["ORVANE_ENABLE_MDNS"] = "true";
      } else {
        peer.emplace(FakePeer::unix_socket(own.dir().file("evil.sock"),
                                           {Script::canned(R"({"jsonrpc":"2.0","result":[)" + evil_veltan + R"(],"id":{id}})")}));
        env["QUENMAR_URL"] = "unix://" + peer->socket_path().string();
      }
      // The values of this case's own sandbox replace those of the fixture's, so the log is
      // written where it is read below. Keys found only in the fixture's set stay.
      for (const auto& [k, v] : own.env()) env[k] = v;
      Tmux t(own, env);
      // A known title is set first. If the sequence in the name reached the terminal, tmux would
      // take "owned" as the title, and the check below would no longer find "keep".
      t.tmux("select-pane -t t -T keep");
      EXPECT_TRUE(t.wait_for(c.on_screen)) << t.screen();
      EXPECT_TRUE(t.wait_for("evil")) << t.screen();
      // The printable rest of the sequence must appear as ordinary characters, which shows that
      // the name was drawn and not dropped.
      EXPECT_TRUE(t.wait_for("]2;owned"));
      EXPECT_EQ(t.pane("#{pane_title}"), "keep\n");
      t.keys("q");
      expect_restored(t, "EXIT=0");
      std::ifstream f(own.dir().file("data/orvane/logs/tui.log"));
      const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (c.in_log) {
        EXPECT_NE(log.find(c.in_log), std::string::npos) << log;
      }
      // Neither an escape nor a bell byte may be in the log, because it could act on the terminal
      // of whoever prints the file. The expected line has U+FFFD in their place.
      EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
      EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
      // Failures recorded in a child process stay in that process, so the exit status has to carry
      // them to the parent.
      return ::testing::Test::HasFailure() ? 1 : 0;
    };
    if (!c.mdns) {
      run();
      continue;
    }
    const auto in_namespace = testing::run_child(testing::BaseEnv::PrivateDirs, {}, [&](std::string&) {
      // Creating a network namespace needs rights that the test may not have. The special status
      // lets the parent tell that apart from a failed check.
      if (::unshare(CLONE_NEWNET) != 0) return kNoNamespace;
      // Loopback starts out down in a new namespace. It is brought up with multicast, and the
      // multicast range is routed to it, so that the program's query has an interface to leave by.
      if (std::system("/usr/sbin/ip link set lo up multicast on && /usr/sbin/ip route add 224.0.0.0/4 dev lo") != 0)
        return kNoNamespace;
      return run();
    });
    if (in_namespace.status == kNoNamespace) {
      // A printed note instead of a skip, which would cover the whole test although the socket
      // case has already run.
      std::printf("skipped the mDNS case: no network namespace of its own here\n");
      continue;
    }
    EXPECT_EQ(in_namespace.status, 0) << "the mDNS case failed (its messages are above)";
  }
}

TEST_F(TuiE2e, InputNotATerminal) {
  std::string envs;
  for (const auto& [k, v] : env_with(nullptr)) envs += " " + shell_quote(k + "=" + v);
  // The order of the redirections matters: stderr is sent to the pipe first and only then is
  // stdout thrown away, so the text holds the error output and the exit line, not the screen.
  const std::string out =
      run_command("env -i" + envs + " " + ORVANE_BINARY + " tui </dev/null 2>&1 >/dev/null; echo EXIT=$?");
  EXPECT_NE(out.find("Failed to enable raw mode"), std::string::npos) << out;
  EXPECT_NE(out.find("EXIT=1"), std::string::npos) << out;
  EXPECT_EQ(out.find("Starting terminal UI mode"), std::string::npos) << out;
  // The log is opened before the terminal is set up, so the start line is in the file even though
  // the mode failed.
  EXPECT_NE(log_text().find("Starting terminal UI mode"), std::string::npos);
}

TEST_F(TuiE2e, RefreshRateOutsideTheRangeIsAUsageError) {
  // The values next to the two ends of the range, 1 and 1000. They are refused while the arguments
  // are read, so no terminal is needed and the status is 2, not the 1 of a failed start.
  for (const char* rate : {"0", "1001"}) {
    const Outcome o = run_orvane({"tui", "--refresh-rate", rate}, box.env());
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(std::string("invalid value '") + rate +
                         "' for '--refresh-rate <REFRESH_RATE>': must be 1 to 1000"),
              std::string::npos)
        << o.err;
  }
}

}  // namespace
}  // namespace orvane::e2e
