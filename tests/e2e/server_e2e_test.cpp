// The `server` mode on the built binary: its listeners, the line rules, the gate over the Unix
// socket and TCP, and the graceful end on the interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/testing/background_process.hpp"
#include "orvane/testing/fake_security_provider.hpp"
#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::HasSubstr;

// Sends the lines, closes the sending side and reads every response line.
std::vector<nlohmann::json> exchange(int fd, const std::string& lines, time_t wait_s = 10) {
  // The timeout applies to each receive. A server that stays silent makes recv return -1 after
  // wait_s seconds, which ends the read loop just as a close does, so a stuck server shows up as
  // too few replies and not as a hung test.
  timeval tv{wait_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
  // Half-closes the connection: the server sees the end of the requests while its replies can
  // still be read on the same descriptor.
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  // Ends on 0, when the server has closed, or on a negative result, such as the timeout. Replies
  // can arrive split or joined, so the bytes are gathered first and cut into lines afterwards.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::vector<nlohmann::json> out;
  std::istringstream in(got);
  // Each line has to be a complete JSON value, because parse throws on anything else. The newline
  // after the last reply yields no extra empty line.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Binds to port 0 on loopback so that the kernel picks an unused port, reads the number back with
// getsockname, and closes the socket so that the server under test can bind that port itself.
std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A notification nested far past the reader's limit (400 KB): refused from the one strict read,
// never parsed again.
std::string deep_notification() {
  // The message carries no id, so it is a notification in form. The 200,000 opening and 200,000
  // closing brackets are balanced, which leaves the depth as the reason to refuse it, not broken
  // syntax.
  return "{\"jsonrpc\":\"2.0\",\"method\":\"health.check\",\"params\":" + std::string(200000, '[') +
         std::string(200000, ']') + "}";
}
// The refusal comes as a reply with a null id, although a notification normally gets no reply. The
// code is JSON-RPC's Invalid Request, so a plain parse error (-32700) would fail here.
void expect_too_deep(const nlohmann::json& reply) {
  EXPECT_TRUE(reply["id"].is_null()) << reply;
  EXPECT_EQ(reply["error"]["code"], -32600) << reply;
  EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr("recursion limit exceeded")) << reply;
}

// Drives one server over both transports with the same token, to show that the outcome of a call
// depends on where the peer comes from and on the token in that very request.
TEST(ServerMode, DevelopmentServesUnixAndTcpThroughTheGateAndShutsDownCleanly) {
  Sandbox box;
  const auto socket_path = box.dir().file("sock/orvane.sock");
  const std::uint16_t port = free_port();
  auto env = box.env();
  // The token the server accepts. Requests carry it as _bearer_token inside params, and the log is
  // searched for it at the end.
  env["ORVANE_AUTH_TOKEN"] = "tok-1";
  testing::BackgroundProcess run(ORVANE_BINARY, {"server", "--socket", socket_path.string(), "--port", std::to_string(port)}, env,
              box.dir().file("err.log"));
  // The Unix socket is used right after this wait, so the test also counts on that listener being
  // up by the time the TCP line is logged.
  ASSERT_TRUE(run.wait_for_log("TCP JSON-RPC server listening: 127.0.0.1:" + std::to_string(port))) << run.err();

  // Unix socket, same user: permissive; the token of one request does not carry over.
  const auto unix_replies = exchange(testing::connect_unix_socket(socket_path),
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"auth.check\",\"params\":{\"_bearer_token\":\"tok-1\"},\"id\":1}\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"auth.check\",\"id\":2}\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"id\":3}\n"
                                     "\n"
                                     "[{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":4}]\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"status\",\"id\":5}\n" +
                                         deep_notification() + "\n");
  // Seven lines went out, and the blank one and the nested notification count too: every line gets
  // a reply, in order, so the index of a reply is the index of its line.
  ASSERT_EQ(unix_replies.size(), 7u);
  EXPECT_EQ(unix_replies[0]["result"], nlohmann::json::parse(R"({"authenticated":true,"mode":"permissive"})"));
  // Same connection as the line before but without a token. If the server remembered the first
  // token, this would report authenticated as true.
  EXPECT_EQ(unix_replies[1]["result"], nlohmann::json::parse(R"({"authenticated":false,"mode":"permissive"})"));
  EXPECT_NE(unix_replies[2]["error"]["code"], -32001);  // let through to the method (no params: refused there)
  // The blank line is not skipped: it is answered as JSON that cannot be parsed.
  EXPECT_EQ(unix_replies[3]["error"]["code"], -32700);
  EXPECT_EQ(unix_replies[4]["error"]["message"], "Invalid Request: batch requests are not supported");
  EXPECT_EQ(unix_replies[5]["result"]["status"], "healthy");
  expect_too_deep(unix_replies[6]);

  // TCP from loopback: enforced by default.
  const auto tcp_replies = exchange(testing::connect_loopback(port),
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"id\":1}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"params\":{\"_bearer_token\":\"bad\"},\"id\":2}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"params\":{\"_bearer_token\":\"tok-1\"},\"id\":3}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"auth.peer_info\",\"id\":4}\n" +
                                        deep_notification() +
                                        "\n{\"jsonrpc\":\"2.0\",\"method\":\"health.liveness\",\"id\":5}\n");
  // The liveness call after the nested notification must still be answered, which shows that the
  // refusal leaves the connection open and the line boundaries intact.
  ASSERT_EQ(tcp_replies.size(), 6u);
  EXPECT_EQ(tcp_replies[0]["error"], nlohmann::json::parse(
                                         R"({"code":-32001,"message":"Permission denied: visualization.render requires authentication","data":{"method":"visualization.render"}})"));
  // A wrong token is refused with the same code as a missing one.
  EXPECT_EQ(tcp_replies[1]["error"]["code"], -32001);
  // The right token passes the gate. The render itself still has nothing to draw, so what is
  // checked is that the code is some other one than the gate's -32001.
  EXPECT_NE(tcp_replies[2]["error"]["code"], -32001);
  // This method answers without a token even where the gate is enforced, and reports how the
  // server classed the peer.
  EXPECT_EQ(tcp_replies[3]["result"], nlohmann::json::parse(R"({"has_token":false,"origin":"loopback"})"));
  expect_too_deep(tcp_replies[4]);
  EXPECT_EQ(tcp_replies[5]["result"]["status"], "alive");

  EXPECT_EQ(run.interrupt(), 0) << run.err();
  // Read only after the process has ended, so the shutdown lines are in the text.
  const std::string err = run.err();
  EXPECT_THAT(err, HasSubstr("SIGINT received, shutting down"));
  EXPECT_THAT(err, HasSubstr("Server mode shut down gracefully"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("tok-1")));
  // The server has to remove its own socket file on the way out.
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

// The start lines in their order, the socket given on the command line is the one registered, and
// SIGTERM is named as itself.
TEST(ServerMode, StartLinesRegisteredSocketAndTerm) {
  Sandbox box;
  // Stands in for the discovery service. DISCOVERY_SOCKET below points the server at it, and it
  // keeps the requests it received for the checks.
  auto discovery = testing::FakePeer::unix_socket(
      box.dir().file("run/discovery.sock"), {testing::Script::canned(R"({"jsonrpc":"2.0","result":{"ok":true},"id":{id}})")});
  const auto socket_path = box.dir().file("elsewhere/my.sock");
  auto env = box.env();
  env["DISCOVERY_SOCKET"] = discovery.socket_path().string();
  testing::BackgroundProcess run(ORVANE_BINARY, {"--log-level", "debug", "server", "--socket", socket_path.string()}, env,
                                 box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("Veltan registration complete")) << run.err();
  // One request by the time registration is logged as complete, so requests()[0] is the
  // registration itself.
  ASSERT_EQ(discovery.requests().size(), 1u) << run.err();
  EXPECT_EQ(nlohmann::json::parse(discovery.requests()[0])["params"]["transports"]["uds"], socket_path.string());
  // A motor command is one DEBUG line naming it.
  const int fd = testing::connect_unix_socket(socket_path);
  // The method is answered even though no display is attached. Its effect is looked for in the
  // log.
  EXPECT_EQ(exchange(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"motor.set_zoom\",\"params\":{\"level\":2},\"id\":1}\n").size(), 1u);
  ASSERT_TRUE(run.wait_for_log("motor command received (no display attached)")) << run.err();
  EXPECT_EQ(run.stop_with(SIGTERM), 0) << run.err();
  const std::string err = run.err();
  // These are byte offsets into the log, so comparing them compares the order of the lines.
  const auto fennic = err.find("fennic: uds:"), negotiate = err.find("G65 negotiate: uds:"),
             json_rpc = err.find("JSON-RPC server: IPC (no display)");
  // Only this offset needs its own check. npos is the largest size_t, so a missing fennic or
  // negotiate line fails the comparisons below by itself, while a missing JSON-RPC line would let
  // them pass.
  ASSERT_NE(json_rpc, std::string::npos) << err;
  EXPECT_LT(fennic, json_rpc) << err;
  EXPECT_LT(negotiate, json_rpc) << err;
  EXPECT_THAT(err, HasSubstr(" (C2)"));
  EXPECT_THAT(err, HasSubstr(".sock (Phase 3)"));
  EXPECT_THAT(err, HasSubstr("SIGTERM received, shutting down"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("SIGINT received")));
  const auto motor = err.find("motor command received (no display attached)");
  // Searching from motor + 1 steps past the first match, so any hit is a second log entry for the
  // single command sent.
  EXPECT_EQ(err.find("motor command", motor + 1), std::string::npos) << "one line per command";
  // Cuts out the one line that holds the match. If no newline comes before it, rfind gives npos
  // and adding 1 wraps to 0, the start of the log.
  const auto line_start = err.rfind('\n', motor) + 1;
  const std::string motor_line = err.substr(line_start, err.find('\n', motor) - line_start);
  EXPECT_THAT(motor_line, HasSubstr("DEBUG"));
  EXPECT_THAT(motor_line, HasSubstr("cmd"));
  EXPECT_THAT(motor_line, HasSubstr("SetZoom"));
}

// A binary-RPC or negotiation socket that another process answers on ends the mode with 1 before
// it registers, and leaves no JSON-RPC socket behind.
TEST(ServerMode, AHeldListenerSocketEndsTheModeBeforeItIsKnown) {
  // Each variable moves one of the two listeners onto the held socket while the other keeps its
  // usual place, so both are shown to stop the start on their own.
  for (const std::string variable : {"ORVANE_FENNIC_SOCKET", "ORVANE_NEGOTIATE_SOCKET"}) {
    SCOPED_TRACE(variable);
    Sandbox box;
    auto discovery = testing::FakePeer::unix_socket(
        box.dir().file("run/discovery.sock"), {testing::Script::canned(R"({"jsonrpc":"2.0","result":{"ok":true},"id":{id}})")});
    // This peer listens but sends no reply, so holding the path is enough to make the start fail.
    // It must live until the checks below are done.
    auto holder = testing::FakePeer::unix_socket(box.dir().file("run/held.sock"), {testing::Script::silence()});
    const auto socket_path = box.dir().file("sock/orvane.sock");
    auto env = box.env();
    env["DISCOVERY_SOCKET"] = discovery.socket_path().string();
    env[variable] = holder.socket_path().string();
    const Outcome run = run_orvane({"server", "--socket", socket_path.string()}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("a listener already answers")) << run.err;
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Veltan registration complete")));
    EXPECT_TRUE(discovery.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    // The failed start must leave the other process's socket file in place, and not clear it away
    // as a leftover.
    EXPECT_TRUE(std::filesystem::exists(holder.socket_path()));
  }
}

// The peak resident size of a process, from its own record.
std::size_t peak_rss(pid_t pid) {
  // The kernel writes the value in kB, as in "VmHWM:   1234 kB". Dropping the six characters of
  // the label leaves blanks, which stoull skips, and it stops before the unit: 1234 * 1024 =
  // 1,263,616 bytes.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024u;
  }
  // No such line, for example because the process has ended and its record is gone.
  return 0;
}

// A grammar render of `points` points into the session "g", as one request line.
std::string point_render(int id, int points) {
  std::string rows;
  // The first row has no comma before it. Row 0 is {"x":0,"y":0} and row 98 is {"x":98,"y":1},
  // since y starts over after 96.
  for (int i = 0; i < points; ++i) rows += (i ? ",{\"x\":" : "{\"x\":") + std::to_string(i) + ",\"y\":" + std::to_string(i % 97) + "}";
  // The closing newline ends the request, and nothing before it may contain one, because the
  // server reads one request per line.
  return R"({"jsonrpc":"2.0","method":"visualization.render.grammar","id":)" + std::to_string(id) +
         R"(,"params":{"session_id":"g","grammar":{"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],"geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]},"data":[)" +
         rows + "]}}\n";
}

// Large requests are served one at a time: four at once (into one session, so that nothing more is
// kept) raise the peak little more than one.
TEST(ServerMode, ConcurrentLargeRequestsPeakLikeOne) {
  Sandbox box;
  const auto socket_path = box.dir().file("sock/orvane.sock");
  testing::BackgroundProcess run(ORVANE_BINARY, {"server", "--socket", socket_path.string()}, box.env(),
                                 box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("JSON-RPC server listening: ")) << run.err();
  // About 3 MB of JSON: 150,000 rows of roughly 20 bytes.
  const auto request = [](int id) { return point_render(id, 150'000); };
  // The idle peak is taken off both later readings, so that they count what the requests added and
  // not what the program needs to start.
  const std::size_t base = peak_rss(run.pid());
  ASSERT_EQ(exchange(testing::connect_unix_socket(socket_path), request(1)).size(), 1u) << run.err();
  // The kernel's figure is a high-water mark that does not fall again. The single request
  // therefore has to be measured before the four, or their peak would hide it.
  const std::size_t one = peak_rss(run.pid()) - base;
  std::vector<std::thread> clients;
  // Counted from four client threads at once, hence atomic.
  std::atomic<int> answered{0};
  for (int id = 2; id < 6; ++id) {
    clients.emplace_back([&, id] {
      if (exchange(testing::connect_unix_socket(socket_path), request(id)).size() == 1) ++answered;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 4);
  const std::size_t four = peak_rss(run.pid()) - base;
  // The second reading includes the first, so it is at least as large. If one request added 300
  // MiB, four served in turn stay near 300, while four held together would head for 1200 and break
  // the limit of 600.
  EXPECT_LT(four, one * 2) << "one request raised the peak by " << one << " bytes, four at once by " << four;
  EXPECT_EQ(run.interrupt(), 0) << run.err();
}

// A dashboard of many gauges stays within the render's 256 MiB beyond its request, whether its
// answer (56 MB of SVG) is sent or its output is refused as too large.
TEST(ServerMode, LargeDashboardsPeakWithinTheRenderBudget) {
  // One binding is 126 bytes, 127 with its comma, so the two requests come to about 1.3 MB and 2.5
  // MB. The memory they cause is in the rendering, not in the input.
  const std::string gauge =
      R"({"channel_type":"gauge","id":"g","label":"G","value":1,"min":0,"max":10,"unit":"u","normal_range":[0,5],"warning_range":[5,8]})";
  // Each size gets a server of its own: the peak does not go down, so the first dashboard would
  // otherwise raise the base for the second.
  for (const int gauges : {10'000, 20'000}) {
    Sandbox box;
    const auto socket_path = box.dir().file("sock/orvane.sock");
    testing::BackgroundProcess run(ORVANE_BINARY, {"server", "--socket", socket_path.string()}, box.env(),
                                   box.dir().file("err.log"));
    ASSERT_TRUE(run.wait_for_log("JSON-RPC server listening: ")) << run.err();
    std::string request =
        R"({"jsonrpc":"2.0","method":"visualization.render.dashboard","id":1,"params":{"session_id":"d","title":"T","max_columns":10,"bindings":[)";
    // The inner += returns the request, so this appends the separator, which is empty before the
    // first gauge, and then the gauge.
    for (int i = 0; i < gauges; ++i) (request += i ? "," : "") += gauge;
    request += "]}}\n";
    const std::size_t base = peak_rss(run.pid());
    // A render of this size can take long before its first byte arrives, so the default 10 seconds
    // for a receive is raised to 120.
    const auto answers = exchange(testing::connect_unix_socket(socket_path), request, 120);
    ASSERT_EQ(answers.size(), 1u) << gauges << run.err();
    const std::size_t grown = peak_rss(run.pid()) - base;
    // The shift gives 268,435,456 bytes. The request's own size is added on top because the server
    // has to hold the input as well.
    EXPECT_LT(grown, request.size() + (std::size_t{256} << 20))
        << gauges << " gauges raised the peak by " << (grown >> 20) << " MiB; answer "
        << answers[0].dump().substr(0, 200);
    EXPECT_EQ(run.interrupt(), 0) << run.err();
  }
}

// Stopped while eight connections, Unix and TCP, keep large renders and large health checks in
// flight, the mode ends cleanly: what a request in hand still uses is freed only after the work on
// it has ended. A use of freed memory at the stop shows in a sanitizer build's report.
TEST(ServerMode, StopsCleanlyWithLargeRequestsInFlight) {
  const std::string render = point_render(1, 80'000);
  // One mebibyte of padding makes even this cheap method a large request, so reading and parsing
  // it takes time too.
  const std::string health =
      R"({"jsonrpc":"2.0","method":"health.check","params":{"pad":")" + std::string(1u << 20, 'x') + "\"},\"id\":2}\n";
  // The stop lands at a different point of the work each time, so three rounds cover more of the
  // possible timings.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Sandbox box;
    const auto socket_path = box.dir().file("sock/orvane.sock");
    const std::uint16_t port = free_port();
    auto env = box.env();
    env["ORVANE_AUTH_MODE"] = "permissive";  // renders over TCP without a token
    testing::BackgroundProcess run(ORVANE_BINARY, {"server", "--socket", socket_path.string(), "--port", std::to_string(port)},
                                   env, box.dir().file("err.log"));
    run.set_patience(std::chrono::seconds(120));  // a sanitizer build renders far slower
    ASSERT_TRUE(run.wait_for_log("TCP JSON-RPC server listening: ")) << run.err();
    std::vector<int> fds;
    // Odd numbers connect over TCP and even ones over the Unix socket, four of each.
    for (int c = 0; c < 8; ++c) fds.push_back(c % 2 ? testing::connect_loopback(port) : testing::connect_unix_socket(socket_path));
    // A failed connect gives -1. This check has to come before the threads start, because a failed
    // ASSERT returns from the test, and destroying a thread that is still joinable ends the whole
    // process.
    ASSERT_THAT(fds, ::testing::Not(::testing::Contains(-1)));
    // Answers counted, and clients ended: the stop waits on these, not on the clock.
    std::mutex lock;
    std::condition_variable changed;
    int answers = 0, ended = 0;
    // Changes both counters under the lock that the waiting side holds while it tests them, so no
    // change is missed, and wakes it after the lock is released.
    const auto note = [&](int answered, int done) {
      { std::lock_guard held(lock); answers += answered; ended += done; }
      changed.notify_all();
    };
    std::vector<std::thread> clients;
    for (const int fd : fds) {
      // The descriptor is copied, since the loop variable changes. The rest is captured by
      // reference, which holds because the threads are joined before those objects go out of
      // scope.
      clients.emplace_back([fd, &render, &health, &note] {
        const auto send_all = [fd](std::string_view data) {
          // A send may take only part of the data, so the view is advanced by what was accepted
          // until it is empty. A result of 0 or less means the connection is gone, and
          // MSG_NOSIGNAL turns that into an error instead of a signal that would kill the test.
          for (ssize_t n; !data.empty(); data.remove_prefix(static_cast<std::size_t>(n))) {
            if ((n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)) <= 0) return false;
          }
          return true;
        };
        // Request after request until the server has gone.
        char buf[65536];
        while (send_all(render) && send_all(health)) {
          // Two requests were sent, so two newlines mark the end of both replies. A large reply
          // arrives in many pieces, most without a newline, and they add nothing to the count.
          for (int lines = 0; lines < 2;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // The server closed in the middle of a reply, which is expected once it is stopped:
            // close the descriptor and report this client as ended.
            if (n <= 0) return close(fd), note(0, 1);
            lines += static_cast<int>(std::count(buf, buf + n, '\n'));
          }
          note(2, 0);
        }
        close(fd);
        note(0, 1);
      });
    }
    // Stopped once the load is under way: every connection has requests in hand from then on.
    {
      std::unique_lock held(lock);
      // Each finished pair adds 2, so eight answers are four pairs from whichever clients were
      // fastest. The second condition keeps the test from waiting forever when the clients have
      // all lost their connections.
      changed.wait(held, [&] { return answers >= 8 || ended == static_cast<int>(fds.size()); });
      // An EXPECT and not an ASSERT, because returning here would leave running threads behind.
      EXPECT_GE(answers, 8) << "every client ended first";
    }
    // The stop has to come before the joins: the clients go on sending until the server closes
    // their connections.
    const int status = run.stop_with(SIGTERM);
    for (auto& t : clients) t.join();
    const std::string err = run.err();
    // A text that is not found gives npos, the largest value, so the minimum is the earlier of the
    // two reports, or npos when there is neither.
    const std::size_t report = std::min(err.find("Sanitizer"), err.find("runtime error"));
    EXPECT_EQ(report, std::string::npos) << err.substr(std::min(report, err.size()), 4000);
    // Shows the last 4000 characters: a log of 10,000 starts at 6000, a shorter one at 0.
    EXPECT_EQ(status, 0) << err.substr(err.size() - std::min<std::size_t>(err.size(), 4000));
    EXPECT_THAT(err, HasSubstr("Server mode shut down gracefully"));
  }
}

// Setting FAMILY_ID is what turns the handshake on here. A plain request then gets no reply line,
// not even an error, and the reason is found only in the log.
TEST(ServerMode, ProductionRefusesPlainJsonWithNothingSent) {
  Sandbox box;
  const auto socket_path = box.dir().file("sock/orvane.sock");
  auto env = box.env();
  env["FAMILY_ID"] = "fam9";
  testing::BackgroundProcess run(ORVANE_BINARY, {"server", "--socket", socket_path.string()}, env, box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("JSON-RPC server listening: ")) << run.err();
  EXPECT_THAT(run.err(), HasSubstr("MIRL Phase 2: security provider handshake enforced on all connections"));
  EXPECT_TRUE(exchange(testing::connect_unix_socket(socket_path), "{\"jsonrpc\":\"2.0\",\"method\":\"health.check\",\"id\":1}\n").empty());
  // The client can see the connection close before the log line is written, so this waits for the
  // text instead of reading the log once.
  EXPECT_TRUE(run.wait_for_log("plain JSON-RPC without handshake")) << run.err();
  EXPECT_EQ(run.interrupt(), 0) << run.err();
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

// The server registers (with its TCP endpoint) and then announces itself only once both
// listeners are bound; a mode that cannot bind leaves no record behind.
TEST(ServerMode, RegistersAndAnnouncesOnlyOnceBound) {
  Sandbox box;
  auto discovery = testing::FakePeer::unix_socket(
      box.dir().file("run/discovery.sock"), {testing::Script::canned(R"({"jsonrpc":"2.0","result":{"ok":true},"id":{id}})")});
  // The announce peer binds a socket file in this directory, so the directory has to exist first.
  std::filesystem::create_directories(box.dir().file("run/quenmar"));
  // No variable set in this test names this socket. The server has to find it by its place and by
  // the family id in its file name, the same fam7 that is passed on the command line.
  auto announce =
      testing::FakePeer::unix_socket(box.dir().file("run/quenmar/nerith-api-fam7.sock"),
                                     {testing::Script::canned(R"({"jsonrpc":"2.0","result":{"accepted":true},"id":{id}})")});
  auto env = box.env();
  env["DISCOVERY_SOCKET"] = discovery.socket_path().string();

  {
    // A held TCP port: the mode ends before anything is registered.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 again lets the kernel choose. Unlike in free_port, the socket stays open and
    // listening, so the server's own bind to that port must fail.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(holder, 1);
    socklen_t len = sizeof addr;
    getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const Outcome failed =
        run_orvane({"--family-id", "fam7", "server", "--port", std::to_string(ntohs(addr.sin_port))}, env);
    close(holder);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(discovery.requests().empty()) << failed.err;
    EXPECT_TRUE(announce.requests().empty()) << failed.err;
  }

  const std::uint16_t port = free_port();
  testing::BackgroundProcess run(ORVANE_BINARY, {"--log-level", "debug", "--family-id", "fam7", "server", "--port", std::to_string(port)}, env,
              box.dir().file("err.log"));
  // The announcement is the last step, so once it is accepted the registration request has been
  // recorded as well.
  ASSERT_TRUE(run.wait_for_log("Nerith API veltan.announce accepted")) << run.err();
  // The count still includes the failed start above, so exactly one request also confirms that it
  // sent nothing.
  ASSERT_EQ(discovery.requests().size(), 1u) << run.err();
  const auto reg = nlohmann::json::parse(discovery.requests()[0]);
  EXPECT_EQ(reg["method"], "ipc.register");
  EXPECT_EQ(reg["params"]["transports"]["tcp"], "127.0.0.1:" + std::to_string(port));
  // No --socket was given, so this is the server's own default path, with the family id in its
  // name.
  const std::string uds = reg["params"]["transports"]["uds"].get<std::string>();
  EXPECT_THAT(uds, ::testing::EndsWith("/orvane-fam7.sock"));
  ASSERT_EQ(announce.requests().size(), 1u) << run.err();
  const auto ann = nlohmann::json::parse(announce.requests()[0]);
  EXPECT_EQ(ann["method"], "veltan.announce");
  // Both services must be told the same path, or their clients would end up at different sockets.
  EXPECT_EQ(ann["params"]["socket"], uds);
  // The registered socket is served.
  const int fd = testing::connect_unix_socket(uds);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string err = run.err();
  const auto listening = err.find("TCP JSON-RPC server listening");
  const auto registering = err.find("Registering with ecosystem discovery service...");
  const auto registered = err.find("Veltan registration complete (heartbeat task spawned)");
  const auto announced = err.find("Nerith API veltan.announce accepted");
  // One check is enough for all four offsets: the announcement was waited for above, and a missing
  // listening or registered line is npos, which fails its comparison.
  ASSERT_NE(registering, std::string::npos) << err;
  EXPECT_LT(listening, registering);
  EXPECT_LT(registered, announced);
  EXPECT_EQ(run.interrupt(), 0) << run.err();
}

// Runs the independent Python client against the socket; its report lines, parsed.
std::vector<nlohmann::json> python_client(const std::filesystem::path& socket, const std::string& form,
                                          const std::string& scenario) {
  const auto script = std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/e2e/server_mirl_client.py";
  // seed-1 is the family secret, the same text the fake provider and the server are given in the
  // test below. Joining stderr to stdout brings a Python traceback into the report.
  const std::string command = "/usr/bin/python3 " + script.string() + " " + socket.string() + " seed-1 " + form + " " +
                              scenario + " 2>&1";
  std::vector<nlohmann::json> lines;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[8192];
  // If the client cannot be started, the result is empty and the caller's check on the number of
  // lines fails.
  while (pipe && fgets(buf, sizeof buf, pipe)) {
    auto line = nlohmann::json::parse(buf, nullptr, false);
    // Text that is not JSON, such as a traceback, is kept as a JSON string, so that it appears in
    // the failure message instead of throwing here.
    if (line.is_discarded()) line = std::string(buf);
    lines.push_back(std::move(line));
  }
  if (pipe) pclose(pipe);
  return lines;
}

// Production: both handshake forms through the fake security provider, then encrypted calls; a
// replayed or altered frame closes the channel; a client that skips negotiation stays in plain text.
TEST(ServerMode, ProductionHandshakesAndEncryptedChannelWithThePythonClient) {
  Sandbox box;
  // The provider, the server's MIRL_FAMILY_SEED and the Python client have to share one seed,
  // otherwise the handshakes below cannot succeed.
  testing::FakeSecurityProvider provider(box.dir().file("sec/security-fam1.sock"), {.seed = "seed-1"});
  const auto socket_path = box.dir().file("sock/orvane.sock");
  auto env = box.env();
  env["FAMILY_ID"] = "fam1";
  env["MIRL_FAMILY_SEED"] = "seed-1";
  env["MIRL_PROVIDER_SOCKET"] = provider.socket_path().string();
  testing::BackgroundProcess run(ORVANE_BINARY, {"--log-level", "debug", "server", "--socket", socket_path.string()}, env, box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("JSON-RPC server listening: ")) << run.err();

  for (const std::string form : {"frame", "line"}) {
    const auto calls = python_client(socket_path, form, "calls");
    // Four report lines: the handshake, the negotiation and two encrypted calls with the ids 2 and
    // 3.
    ASSERT_EQ(calls.size(), 4u) << form << "\n" << nlohmann::json(calls).dump() << run.err();
    EXPECT_EQ(calls[0]["cipher"], "chacha20-poly1305") << form;
    EXPECT_EQ(calls[0]["status"], "ok");
    // The reply to the negotiation holds these two fields and no others.
    EXPECT_EQ(calls[1]["keys"], nlohmann::json({"cipher", "server_nonce"}));
    EXPECT_EQ(calls[2]["reply"]["id"], 2);
    EXPECT_EQ(calls[2]["reply"]["result"]["status"], "healthy");
    EXPECT_EQ(calls[3]["reply"]["id"], 3);
  }
  for (const std::string scenario : {"replay", "flip"}) {
    const auto lines = python_client(socket_path, "frame", scenario);
    ASSERT_FALSE(lines.empty()) << scenario;
    // The number of lines before the end is left open. What counts is that the last thing the
    // client saw was the server closing the channel.
    EXPECT_EQ(lines.back()["closed"], true) << scenario << nlohmann::json(lines).dump();
  }
  const auto deep = python_client(socket_path, "frame", "deep");
  ASSERT_EQ(deep.size(), 4u) << nlohmann::json(deep).dump() << run.err();
  expect_too_deep(deep[2]["reply"]);
  // The refusal of the nested message does not end the encrypted channel, and the next call on it
  // is answered.
  EXPECT_EQ(deep[3]["reply"]["result"]["status"], "alive");
  const auto plain = python_client(socket_path, "line", "plain");
  ASSERT_EQ(plain.size(), 2u) << nlohmann::json(plain).dump();
  EXPECT_EQ(plain[1]["reply"]["result"]["status"], "alive");

  EXPECT_EQ(run.interrupt(), 0) << run.err();
  const std::string err = run.err();
  EXPECT_THAT(err, HasSubstr("Phase 3: encrypted frame I/O active (ChaCha20-Poly1305)"));
  // This is the trace of the replayed frame, and the next one that of the altered frame. They tell
  // the two causes apart, which the client sees only as a close.
  EXPECT_THAT(err, HasSubstr("frame counter not above the last accepted one"));
  EXPECT_THAT(err, HasSubstr("decrypt frame (authentication failed)"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("seed-1")));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("sess-1")));  // session ids are logged as a short hash
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

TEST(ServerMode, ABindFailureEndsTheModeWithTheIpcError) {
  Sandbox box;
  // The file name alone is 125 characters, more than the 108 bytes a Unix socket address can hold
  // on Linux, so the bind fails whatever directory the sandbox uses.
  const std::string long_path = box.dir().path().string() + "/" + std::string(120, 'x') + ".sock";
  const Outcome run = run_orvane({"--log-format", "json", "server", "--socket", long_path}, box.env());
  EXPECT_EQ(run.status, 1);
  // The newline in front requires the error to start a line of its own, as plain text, even though
  // the log is set to JSON.
  EXPECT_THAT(run.err, HasSubstr("\nError: Ipc(Socket(\"bind "));
}

}  // namespace
}  // namespace orvane::e2e
