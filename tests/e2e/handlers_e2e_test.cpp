// The method table of `orvane server` over its real sockets: a json-rpc-2.0 client (Node) runs
// every name, raw lines test the framing, and TCP needs the token.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/testing/background_process.hpp"
#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the built server as a child process in a sandbox, sends it JSON-RPC lines and compares the
// replies with exact values. The fixture's start() launches the binary and returns once its
// sockets should be reachable. The tests then talk to it through raw(), which gives byte-level
// control over the chunks, through node_calls(), which uses a real client library, or over TCP.
// Calls to raw() and node_calls() must come after start(), because it fills in the socket path
// and, under memcheck, the longer reply wait. Several tests end with interrupt(), so the exit
// status is part of what they check.
const fs::path kNodeDir = fs::path(ORVANE_SOURCE_DIR) / "orvane-handlers/tests/node";

// The 66 names in the order the README lists them.
const char* const kNames[] = {
    "auth.check", "auth.mode", "auth.peer_info", "health.check", "check", "health", "status", "health.liveness",
    "ping", "health.readiness", "health.get", "identity.get", "lifecycle.status", "mirl.capabilities",
    "proprioception.get", "capabilities.list", "capability.list", "veltan.capabilities", "capability.announce",
    "veltan.announce", "capabilities.sensory", "capabilities.sensory.negotiate", "ui.render", "ui.display_status",
    "visualization.render.graph", "topology.get", "gate.mesh.status", "visualization.render",
    "visualization.render.scene", "visualization.session.list", "visualization.render.stream",
    "visualization.render.grammar", "visualization.render.dashboard", "visualization.validate",
    "visualization.export", "visualization.dismiss", "visualization.interact.apply",
    "visualization.interact.perspectives", "visualization.capabilities", "visualization.session.status",
    "visualization.introspect", "visualization.panels", "visualization.showing", "visualization.texture.upload",
    "visualization.texture.attach", "visualization.scene.verify", "visualization.scene.declarative",
    "interaction.subscribe", "visualization.interact.subscribe", "interaction.poll", "visualization.interact.poll",
    "interaction.unsubscribe", "visualization.interact.unsubscribe", "interaction.sensor_stream.subscribe",
    "interaction.sensor_stream.unsubscribe", "interaction.sensor_stream.poll", "provider.register_capability",
    "audio.synthesize", "motor.set_panel", "motor.set_zoom", "motor.fit_to_view", "motor.set_mode",
    "motor.navigate", "motor.set_awakening", "motor.panel.update", "motor.notification"};

// Absolute paths, so that fs::exists can tell whether the tool is installed before a test relies
// on it.
const std::string kValgrind = "/usr/bin/valgrind";
const std::string kPython = "/usr/bin/python3";
// The arguments are the socket path, a file with a JSON array of chunks, and the timeout in
// seconds for a single recv. Output is written after the server closes, so a timeout raises first
// and leaves standard output empty. The script must not contain a single quote, because raw()
// passes it to the shell between single quotes.
const char* const kRawClient = R"(
import json, socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
for chunk in json.load(open(sys.argv[2])):
    s.sendall(chunk.encode())
    time.sleep(0.02)
s.shutdown(socket.SHUT_WR)
s.settimeout(float(sys.argv[3]))
data = b""
while True:
    got = s.recv(65536)
    if not got:
        break
    data += got
sys.stdout.write(data.decode())
)";

// The command goes through the shell and its standard output is collected to the end. The exit
// status is dropped, so a failed popen and a command that printed nothing both give an empty
// string; callers notice a failure by the missing replies.
std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    // The length is passed to append because buf is not null-terminated. A count of zero, at end
    // of file or on a read error, ends the loop.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class HandlersServer : public ::testing::Test {
 protected:
  // Entries in extra override the sandbox's environment. With tcp the server listens on a loopback
  // port as well as on the Unix socket. The return type has to stay void, since ASSERT_TRUE
  // returns from the function on failure.
  void start(std::map<std::string, std::string> extra = {}, bool tcp = false, bool under_memcheck = false) {
    socket_ = fs::path(box_.runtime_dir()) / "orvane-e2e.sock";
    auto env = box_.env();
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> args{"server", "--socket", socket_.string()};
    if (tcp) {
      // The port is chosen here rather than by the server, because the test needs the same number
      // later to connect.
      port_ = testing::free_loopback_port();
      args.insert(args.end(), {"--port", std::to_string(port_)});
    }
    std::string program = ORVANE_BINARY;
    if (under_memcheck) {
      // Valgrind becomes the program and the real binary its argument, giving: valgrind -q
      // --error-exitcode=99 orvane-binary server --socket path. A memory error then turns the exit
      // status into 99, which the test sees in the result of interrupt().
      args.insert(args.begin(), {"-q", "--error-exitcode=99", program});
      program = kValgrind;
    }
    // Standard error goes to a file in the sandbox, which wait_for_log() and err() read back.
    run_ = std::make_unique<testing::BackgroundProcess>(program, args, env, box_.dir().file("err.log"));
    // Under memcheck everything runs tens of times slower, and more so on a loaded machine: the
    // waits are generous there, since a slow sound run must not fail.
    if (under_memcheck) {
      run_->set_patience(std::chrono::minutes(4));
      // The same four minutes in seconds. raw() hands this number to the Python client as its recv
      // timeout.
      reply_wait_s_ = 240;
    }
    // The listening line comes after listen(); the socket file alone exists from bind() on.
    ASSERT_TRUE(run_->wait_for_log(tcp ? "TCP JSON-RPC server listening" : "JSON-RPC server listening: " + socket_.string()))
        << run_->err();
    // Waits at most 500 times 10 ms, about 5 seconds, for the socket file. This matters with tcp,
    // where the log line awaited above speaks of the TCP listener and not of the Unix socket.
    // Running out of time is not reported here; it shows up when a client cannot connect.
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) usleep(10'000);
  }
  // Every chunk written 20 ms after the last, then the sending side closed; the lines that come
  // back until the server closes. Debian's python3 is the client when it is there.
  std::vector<json> raw(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    if (fs::exists(kPython)) {
      const auto file = box_.dir().file("chunks.json");
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the client opens it. Sending the chunks through a file also keeps their
      // quotes and newlines away from the shell.
      std::ofstream(file) << json(chunks).dump();
      std::istringstream text(run_capture(kPython + " -c '" + kRawClient + "' " + socket_.string() + " " + file.string() +
                                          " " + std::to_string(reply_wait_s_)));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
    } else {
      lines = testing::exchange_lines(testing::connect_unix_socket(socket_), chunks);
    }
    std::vector<json> out;
    // A line that is not JSON makes parse throw, which gtest reports as a failure of the running
    // test.
    for (const auto& line : lines) out.push_back(json::parse(line));
    return out;
  }
  // Node runs inside kNodeDir so that call.mjs and its npm packages are found. Its standard error
  // is merged into the output, so anything printed there spoils the parse instead of passing
  // unnoticed.
  json node_calls(const json& requests) {
    const auto file = box_.dir().file("requests.json");
    std::ofstream(file) << requests.dump();
    const std::string out = run_capture("cd " + kNodeDir.string() + " && node call.mjs " + socket_.string() + " " +
                                        file.string() + " 2>&1");
    // With exceptions off, bad output gives a discarded value. Its is_array() is false, so the
    // caller's assertion stops the test.
    return json::parse(out, nullptr, false);
  }

  Sandbox box_;
  fs::path socket_;
  std::uint16_t port_ = 0;
  int reply_wait_s_ = 10;
  // Declared last and therefore destroyed first: the process object goes away while the sandbox
  // with its socket and log file still exists.
  std::unique_ptr<testing::BackgroundProcess> run_;
};

// Uptime can differ between two calls made moments apart, so it has to go before an alias is
// compared with its primary name. The copy is changed, not the caller's reply; a missing key is
// ignored, and a value that is not an object passes through unchanged.
json without_uptime(json r) {
  if (r.is_object())
    for (const char* k : {"uptime_s", "uptime_seconds"}) r.erase(k);
  return r;
}

TEST_F(HandlersServer, NodeClientReachesEveryNameAndAliasesMatch) {
  if (!fs::exists(kNodeDir / "node_modules/json-rpc-2.0")) GTEST_SKIP() << "npm packages not installed in " << kNodeDir;
  start();
  json requests = json::array();
  int id = 0;
  // Ids run from 1 to 66 in the order of kNames, so the reply at index i must carry id i + 1.
  for (const char* name : kNames) requests.push_back({{"method", name}, {"params", json::object()}, {"id", ++id}});
  requests.push_back({{"method", "no.such.method"}, {"id", ++id}});
  // Method names are case-sensitive: ping exists, PING must be reported as unknown.
  requests.push_back({{"method", "PING"}, {"id", ++id}});
  const json replies = node_calls(requests);
  ASSERT_TRUE(replies.is_array()) << replies;
  ASSERT_EQ(replies.size(), std::size(kNames) + 2);
  std::map<std::string, json> by_name;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const json& r = replies[i];
    EXPECT_EQ(r["id"], static_cast<int>(i) + 1);
    // The params are empty, so a method may well refuse them. The one error that fails here is
    // -32601, method not found, which would mean the name is missing from the table.
    if (r.contains("error")) {
      EXPECT_NE(r["error"]["code"], -32601) << kNames[i] << r;
    }
    // The error object is kept when there is no result, so two aliases that both refuse empty
    // params are still compared by code and message.
    by_name[kNames[i]] = r.contains("result") ? without_uptime(r["result"]) : r["error"];
  }
  EXPECT_EQ(replies[std::size(kNames)]["error"]["message"], "Method not found: no.such.method");
  EXPECT_EQ(replies[std::size(kNames) + 1]["error"]["code"], -32601);
  // The first pair fixes the element type and the braced ones convert to it. Both names of a pair
  // must be in kNames: operator[] creates a null entry for an unknown name, and two nulls would
  // compare equal.
  for (auto [alias, primary] : {std::pair{"check", "health.check"}, {"health", "health.check"},
                                {"status", "health.check"}, {"ping", "health.liveness"},
                                {"capability.list", "capabilities.list"}, {"veltan.capabilities", "capabilities.list"},
                                {"veltan.announce", "capability.announce"},
                                {"visualization.interact.poll", "interaction.poll"},
                                {"visualization.interact.unsubscribe", "interaction.unsubscribe"},
                                {"visualization.interact.subscribe", "interaction.subscribe"}})
    EXPECT_EQ(by_name[alias], by_name[primary]) << alias;
  // Expected answers of methods whose result does not depend on the host.
  EXPECT_EQ(by_name["health.liveness"], (json{{"status", "alive"}}));
  EXPECT_EQ(by_name["capabilities.list"]["count"], 56);
  EXPECT_EQ(by_name["motor.set_zoom"]["ok"], true);  // the server drains the motor channel itself
  EXPECT_EQ(by_name["visualization.introspect"]["message"], "Rendering awareness not wired to IPC");
  EXPECT_EQ(by_name["ui.render"]["rendered"], true);
  EXPECT_EQ(by_name["audio.synthesize"]["message"], "Missing required 'definition' parameter");
  EXPECT_EQ(by_name["proprioception.get"]["mode"], "server");
  EXPECT_EQ(run_->interrupt(), 0) << run_->err();
}

TEST_F(HandlersServer, RawLinesAreAnsweredAndTheConnectionStaysUsable) {
  start();
  // Sent after most of the odd lines below. Its answer proves that the line before it did not
  // close or block the connection.
  const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":"p"})" "\n";
  const std::string long_audio =
      R"({"jsonrpc":"2.0","method":"audio.synthesize","id":9,"params":{"format":"wav_base64","definition":{"name":"x","duration_secs":3600,"layers":[],"sample_rate":48000}}})" "\n";
  // Each side is 2^31, so the product is 2^62. Cut to 32 bits that is 0, which would slip under
  // the limit of 16777216 pixels; the exact message expected below requires the size to be judged
  // without such a wrap.
  const std::string huge_texture =
      R"({"jsonrpc":"2.0","method":"visualization.texture.attach","id":10,"params":{"texture_id":"big","source":"","width":2147483648,"height":2147483648}})" "\n";
  const auto subscribe_at = [](const std::string& socket) {
    return json{{"jsonrpc", "2.0"}, {"method", "interaction.subscribe"}, {"id", 11},
                {"params", {{"subscriber_id", "out"}, {"callback_method", "on"}, {"callback_socket", socket}}}}
               .dump() + "\n";
  };
  // The replies add up to 17: one for the notification chunk, two each for the batch, the
  // malformed request and the broken JSON, one for the split ping, two each for the audio, texture
  // and two subscribe chunks, and one for the final poll. Adding a chunk shifts the indices used
  // below.
  const auto r = raw({R"({"jsonrpc":"2.0","method":"motor.fit_to_view"})" "\n" + ping,
                      R"([{"jsonrpc":"2.0","method":"ping","id":1}])" "\n" + ping,
                      R"({"hello":1,"id":5})" "\n" + ping,
                      "not json\n" + ping,
                      R"({"jsonrpc":"2.0","met)", R"(hod":"ping","id":"split"})" "\n",
                      long_audio + ping,
                      huge_texture + ping,
                      subscribe_at(box_.dir().file("outside.sock").string()) + ping,
                      subscribe_at(box_.runtime_dir() + "/../outside.sock") + ping,
                      R"({"jsonrpc":"2.0","method":"interaction.poll","id":12,"params":{"subscriber_id":"out"}})" "\n"});
  ASSERT_EQ(r.size(), 17u);
  EXPECT_EQ(r[0]["id"], "p");  // the notification got no answer
  EXPECT_EQ(r[1]["error"]["message"], "Invalid Request: batch requests are not supported");
  EXPECT_TRUE(r[1]["id"].is_null());
  EXPECT_EQ(r[2]["id"], "p");
  // Valid JSON that is not a request gets -32600, while text that is not JSON at all gets -32700
  // two replies later.
  EXPECT_EQ(r[3]["error"]["code"], -32600);
  EXPECT_EQ(r[4]["id"], "p");
  EXPECT_EQ(r[5]["error"]["code"], -32700);
  EXPECT_EQ(r[6]["id"], "p");
  // The request arrived in two writes 20 ms apart, so the server has to keep the partial line
  // until its newline comes.
  EXPECT_EQ(r[7]["result"]["status"], "alive");
  EXPECT_EQ(r[7]["id"], "split");
  EXPECT_EQ(r[8]["error"]["code"], -32602);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this prefix.
  EXPECT_EQ(r[8]["error"]["message"].get<std::string>().rfind("Invalid soundscape definition: ", 0), 0u);
  EXPECT_EQ(r[9]["result"]["status"], "alive");
  EXPECT_EQ(r[10]["error"], (json{{"code", -32602}, {"message", "Texture too large: 2147483648x2147483648 (at most 16777216 pixels)"}}));
  EXPECT_EQ(r[11]["result"]["status"], "alive");
  // Index 12 is a path plainly outside the runtime directory. Index 14 begins with that directory
  // and then climbs out through "..", so comparing the leading text alone would wrongly accept it.
  // The ping after each sits at i + 1.
  for (std::size_t i : {12u, 14u}) {
    EXPECT_EQ(r[i]["error"], (json{{"code", -32602},
                                   {"message", "callback_socket must be a socket in the runtime directory or a loopback address"}}))
        << i;
    EXPECT_EQ(r[i + 1]["result"]["status"], "alive");
  }
  // Nothing was registered: polling the refused id is an empty queue, not an error.
  EXPECT_EQ(r[16]["result"], (json{{"events", json::array()}, {"subscriber_id", "out"}}));
}

TEST_F(HandlersServer, ListenerInTheRuntimeDirectoryGetsTheAppliedInteraction) {
  start();
  const fs::path listener_socket = fs::path(box_.runtime_dir()) / "listener.sock";
  // The listener exists before the subscription is sent, so the push has a socket to connect to.
  auto listener = testing::FakePeer::unix_socket(listener_socket, {testing::Script::sink()});
  const json subscribe{{"jsonrpc", "2.0"}, {"method", "interaction.subscribe"}, {"id", 1},
                       {"params", {{"subscriber_id", "watcher"}, {"callback_method", "ui.interaction"},
                                   {"callback_socket", listener_socket.string()}, {"events", {"select"}}}}};
  // The subscription goes first on the same connection; the apply that follows then finds one
  // subscriber, which is the pending callback counted in its reply.
  const auto r = raw({subscribe.dump() + "\n",
                      R"({"jsonrpc":"2.0","method":"visualization.interact.apply","id":2,"params":{"intent":"select","targets":["n1","n2"]}})" "\n"});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["result"]["push_delivery"], true);
  EXPECT_EQ(r[1]["result"], (json{{"accepted", true}, {"pending_callbacks", 1}, {"targets_resolved", 2}}));
  // The push travels over a different socket than the reply, so having the reply does not mean the
  // push has arrived yet.
  ASSERT_TRUE(listener.wait_for_requests(1)) << run_->err();
  const json note = json::parse(listener.requests().at(0));
  EXPECT_EQ(note["jsonrpc"], "2.0");
  EXPECT_EQ(note["method"], "ui.interaction");
  // Without an id the message is a JSON-RPC notification, to which the listener owes no answer.
  EXPECT_FALSE(note.contains("id"));
  EXPECT_EQ(note["params"]["subscriber_id"], "watcher");
  ASSERT_EQ(note["params"]["events"].size(), 1u);
  EXPECT_EQ(note["params"]["events"][0]["targets"], (json{"n1", "n2"}));
  EXPECT_EQ(run_->interrupt(), 0) << run_->err();
}

// Renders hand their requests to the render pool; the server must still end cleanly afterwards.
// Under memcheck, so that a pointer released twice (it once corrupted the heap at exit) fails for sure.
TEST_F(HandlersServer, RendersOnThePoolThenShutsDownCleanly) {
  if (!fs::exists(kValgrind)) GTEST_SKIP() << "valgrind is not installed";
  start({}, false, true);
  const std::string series =
      R"({"channel_type":"timeseries","id":"b","label":"L","x_label":"t","y_label":"v","unit":"u","x_values":[1.0,2.0],"y_values":[3.0,4.0]})";
  const std::string grammar =
      R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],"geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})";
  std::string lines;
  // Three rounds of render, grammar render and export make nine requests, sent as one chunk. The
  // ids repeat from round to round, which is harmless because the replies are counted and not
  // matched by id.
  for (int i = 0; i < 3; ++i) {
    lines += R"({"jsonrpc":"2.0","method":"visualization.render","id":1,"params":{"session_id":"s","title":"t","bindings":[)" +
             series + "]}}\n";
    lines += R"({"jsonrpc":"2.0","method":"visualization.render.grammar","id":2,"params":{"session_id":"g","grammar":)" +
             grammar + R"(,"data":[{"x":1,"y":2}]}})" "\n";
    lines += R"({"jsonrpc":"2.0","method":"visualization.export","id":3,"params":{"session_id":"s","format":"svg"}})" "\n";
  }
  const auto r = raw({lines});
  ASSERT_EQ(r.size(), 9u);
  for (const auto& answer : r) EXPECT_TRUE(answer.contains("result")) << answer.dump();
  // A memory error found at any point of the run, shutdown included, appears here as exit status
  // 99 instead of 0.
  EXPECT_EQ(run_->interrupt(), 0) << run_->err();
}

TEST_F(HandlersServer, TcpNeedsTheToken) {
  start({{"ORVANE_AUTH_TOKEN", "tok-e2e"}}, true);
  // The three literals have no commas between them and form one chunk: no token, a wrong token,
  // then the right one. The third answer also shows that two refusals do not end the connection.
  const auto lines = testing::exchange_lines(
      testing::connect_loopback(port_),
      {R"({"jsonrpc":"2.0","method":"topology.get","id":1})" "\n"
       R"({"jsonrpc":"2.0","method":"topology.get","params":{"_bearer_token":"nope"},"id":2})" "\n"
       R"({"jsonrpc":"2.0","method":"topology.get","params":{"_bearer_token":"tok-e2e"},"id":3})" "\n"});
  ASSERT_EQ(lines.size(), 3u);
  const json a = json::parse(lines[0]), b = json::parse(lines[1]), c = json::parse(lines[2]);
  EXPECT_EQ(a["error"]["code"], -32001);
  EXPECT_EQ(a["error"]["data"], (json{{"method", "topology.get"}}));
  EXPECT_EQ(b["error"]["code"], -32001);
  EXPECT_EQ(c["result"], (json{{"edges", json::array()}, {"nodes", json::array()}}));
  // The token must not appear in the server's log, even after it was used successfully.
  EXPECT_EQ(run_->err().find("tok-e2e"), std::string::npos);
}

}  // namespace
}  // namespace orvane::e2e
