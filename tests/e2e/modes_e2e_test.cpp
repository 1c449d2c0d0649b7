// Start-up, the status report and the headless mode of the built binary, with no peers and
// against fake peers on temporary Unix sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::FakePeer;
using testing::Script;

// Runs the built binary to its end in a fresh sandbox and checks the exit status, standard output
// and standard error that run_orvane() returns. Reports are compared on standard output; start-up
// steps are checked through the log, mostly in its JSON layout, where event() looks a record up by
// its message and the tests take a result that is not an object as absent. Where a peer is needed,
// a fake one listens on a socket in the sandbox before the binary starts and must stay in scope
// until it ends.
TEST(Status, TextReport) {
  Sandbox box;
  const Outcome run = run_orvane({"status"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = run.out_lines();
  ASSERT_GE(lines.size(), 17u) << run.out;
  // Lines are checked by fixed position, so a line added near the top of the report moves the
  // indices that follow.
  EXPECT_EQ(lines[0], "🌸 Orvane Quembry v1.7.0");
  EXPECT_EQ(lines[4], "  ✅ 1 binary, 5 modes");
  // Four of five modes give the 80%. The fifth is ui, marked with a warning sign on the next line
  // and listed as pure_tessik false in the JSON report.
  EXPECT_EQ(lines[7], "  ✅ 80% Pure Tessik (4/5 modes)");
  EXPECT_EQ(lines[8], "     ⚠️  ui");
  EXPECT_EQ(lines[9], "     ✅ tui");
  EXPECT_EQ(lines[15], "  OS: linux");
  EXPECT_THAT(lines[17], StartsWith("  CPUs: "));
  EXPECT_THAT(run.out, Not(HasSubstr("Features:")));
  // Logs never share standard output with the report.
  EXPECT_THAT(run.err, HasSubstr("🌸 Orvane shutdown gracefully"));
  EXPECT_THAT(run.out, Not(HasSubstr("Orvane starting")));
}

TEST(Status, VerboseTextAddsThreeSections) {
  Sandbox box;
  // The format name is case-sensitive: "JSON" is not "json", and the report comes out as text.
  const Outcome run = run_orvane({"status", "--verbose", "--format", "JSON"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  // The leading newline in the expected text makes sure the heading starts a line of its own.
  EXPECT_THAT(run.out, HasSubstr("\nModes:\n  ⚠️  ui - Desktop display (plendra)\n     Command: orvane ui\n"));
  EXPECT_THAT(run.out, HasSubstr("\nFeatures:\n  ✅ Zembrit\n"));
  // The totals must agree: 149 pure dependencies and 1 C dependency make 150, the same figures as
  // in the JSON report.
  EXPECT_THAT(run.out, HasSubstr("\nDependencies:\n  Total: 150\n  Pure Tessik: 149\n  C deps: 1 (only display mode)\n"));
}

TEST(Status, JsonAtEveryLogLevelIsOneDocument) {
  Sandbox box;
  for (const char* level : {"trace", "info", "warn"}) {
    // Three levels times two layouts give six runs. Even at trace, where the log is longest,
    // nothing of it may reach standard output.
    for (const char* layout : {"pretty", "json"}) {
      const Outcome run = run_orvane({"--log-level", level, "--log-format", layout, "status", "--format", "json"}, box.env());
      ASSERT_EQ(run.status, 0) << run.err;
      // Parse rejects text before or after the document, so a single stray log line on standard
      // output would throw. The ordered type keeps the keys as written, which the key list below
      // depends on.
      const auto doc = nlohmann::ordered_json::parse(run.out);
      std::vector<std::string> keys;
      for (const auto& [k, v] : doc.items()) keys.push_back(k);
      EXPECT_THAT(keys, ElementsAre("version", "mode", "zembrit", "trellum", "system"));
      EXPECT_EQ(doc["system"]["os"], "linux");
      EXPECT_TRUE(doc["system"]["cpu_count"].is_number_unsigned());
      EXPECT_EQ(doc["trellum"]["modes"][0], (nlohmann::ordered_json{{"name", "ui"}, {"pure_tessik", false}}));
      // Compared as raw text, because parsing would hide the two-space indentation.
      EXPECT_THAT(run.out, StartsWith("{\n  \"version\": \"1.7.0\",\n  \"mode\": \"status\",\n"));
    }
  }
}

TEST(Status, VerboseJsonEndsWithDetails) {
  Sandbox box;
  const Outcome run = run_orvane({"status", "--verbose", "--format", "json"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto doc = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(doc.items().begin().key(), "version");
  // Works only with ordered_json. The plain json type sorts its keys, which would put "detailed"
  // first and "zembrit" last.
  EXPECT_EQ((--doc.end()).key(), "detailed");
  EXPECT_EQ(doc["detailed"]["modes"].size(), 5u);
  EXPECT_EQ(doc["detailed"]["features"].size(), 5u);
  // Objects of this type compare in order too, so total, c_deps and tessik_deps must appear in
  // just this sequence.
  EXPECT_EQ(doc["detailed"]["dependencies"],
            (nlohmann::ordered_json{{"total", 150}, {"c_deps", 1}, {"tessik_deps", 149}}));
}

TEST(Logging, JsonLayoutWritesOneObjectPerEvent) {
  Sandbox box;
  const Outcome run = run_orvane({"--log-format", "json", "--log-level", "debug", "status"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream in(run.err);
  std::size_t lines = 0;
  // Parsing throws on a line that is not complete JSON, so an event broken over two lines or a
  // plain text message fails the test.
  for (std::string line; std::getline(in, line); ++lines) {
    const auto j = nlohmann::json::parse(line);
    // UTC with exactly six digits of fraction. regex_match has to cover the whole string, so extra
    // characters fail as well.
    EXPECT_TRUE(std::regex_match(j["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    EXPECT_TRUE(j.contains("level") && j.contains("target") && j["fields"].contains("message")) << line;
  }
  // Keeps the loop above from passing on an empty or nearly empty log.
  EXPECT_GT(lines, 5u);
  const auto nofile = run.event("NOFILE soft limit");
  // Stops here when the event is missing, before its fields are read.
  ASSERT_TRUE(nofile.is_object());
  EXPECT_EQ(nofile["level"], "DEBUG");
  EXPECT_EQ(nofile["fields"]["fd_limit"], 65536);
  const auto loaded = run.event("✅ Configuration loaded");
  // The test writes no configuration file, so these are the ports the program uses without one.
  EXPECT_EQ(loaded["fields"]["web_port"], 3000);
  EXPECT_EQ(loaded["fields"]["headless_port"], 8080);
}

TEST(Logging, FilterDirectivesAndLayouts) {
  Sandbox box;
  auto env = box.env();
  env["NO_COLOR"] = "1";
  // The default filter hides DEBUG; the full layout shows thread and source position.
  const Outcome info = run_orvane({"status"}, env);
  EXPECT_THAT(info.err, Not(HasSubstr("NOFILE soft limit")));
  // Thread number and source position vary between builds and runs, so a pattern is used for them
  // and the fixed parts are spelled out.
  EXPECT_TRUE(std::regex_search(info.err, std::regex(R"( INFO ThreadId\(\d+\) orvane: src/[a-z_]+\.cpp:\d+: 🌸 Orvane starting)")))
      << info.err;
  // "JSON" is not "json": the full text layout.
  const Outcome caps = run_orvane({"--log-format", "JSON", "status"}, env);
  EXPECT_THAT(caps.err, HasSubstr("ThreadId("));
  const Outcome compact = run_orvane({"--log-format", "compact", "status"}, env);
  // The compact layout keeps level and target but leaves out the thread and the source position.
  EXPECT_THAT(compact.err, HasSubstr(" INFO orvane: 🌸 Orvane starting"));
  EXPECT_THAT(compact.err, Not(HasSubstr("ThreadId(")));
  // Per-target levels: the program's own debug lines, only warnings of the rest.
  const Outcome targeted = run_orvane({"--log-level", "warn,orvane::cli_mode=debug", "status"}, env);
  EXPECT_THAT(targeted.err, HasSubstr("orvane::cli_mode::gather: "));
  EXPECT_THAT(targeted.err, Not(HasSubstr("Orvane starting")));
  // Without peers the only warning is the data service's missing coordination service.
  const Outcome quiet = run_orvane({"--log-level", "warn", "status"}, env);
  EXPECT_THAT(quiet.err, HasSubstr("  WARN "));
  // One newline stands for one event, so this shows that the warning checked next is the whole
  // output.
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
  EXPECT_THAT(quiet.err, HasSubstr("Nerith API not available"));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(run_orvane({"--log-level", "error", "status"}, env).err, "");
  // No escape sequences when NO_COLOR is set or standard error is not a terminal.
  EXPECT_EQ(info.err.find('\x1b'), std::string::npos);
}

TEST(Startup, InvalidFilterEndsWithTracingInit) {
  Sandbox box;
  // "verbose" is an option of status but not a log level. Logging cannot be set up, so the error
  // arrives as a plain line, and the empty standard output shows that the report was never
  // printed.
  const Outcome run = run_orvane({"--log-level", "verbose", "status"}, box.env());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("Error: TracingInit(\"parse log level: "));
}

TEST(Startup, BannerFieldsWithoutEnvironment) {
  Sandbox box;
  const Outcome run = run_orvane({"--log-format", "json", "status"}, box.env());
  const auto banner = run.event("🌸 Orvane starting");
  ASSERT_TRUE(banner.is_object()) << run.err;
  EXPECT_EQ(banner["target"], "orvane");
  EXPECT_EQ(banner["fields"]["version"], "1.7.0");
  // The banner puts a placeholder in brackets where no value was given, so the log tells an unset
  // field from a real one.
  EXPECT_EQ(banner["fields"]["family_id"], "(env)");
  EXPECT_EQ(banner["fields"]["socket"], "(default)");
  EXPECT_EQ(banner["fields"]["transport"], "(cli/default)");
}

TEST(Startup, LauncherEndpoint) {
  Sandbox box;
  // The warned flag picks which of two events must be in the log: the warning about a bad endpoint
  // or the notice that one was injected.
  struct Case {
    std::string value;
    std::string transport;
    bool warned;
  };
  // A variable that is set but empty counts as invalid and is warned about, just like broken JSON.
  // Neither is fatal: the transport falls back to the default and the run still ends with 0.
  for (const Case& c : {Case{"", "(cli/default)", true}, Case{"{not json", "(cli/default)", true},
                        Case{R"({"transport":"tcp","host":"127.0.0.1","port":9000})", "tcp:127.0.0.1:9000", false}}) {
    auto env = box.env();
    env["TRANSPORT_ENDPOINT"] = c.value;
    const Outcome run = run_orvane({"--log-format", "json", "status"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.event("🌸 Orvane starting")["fields"]["transport"], c.transport) << c.value;
    const auto warning = run.event("invalid TRANSPORT_ENDPOINT, ignoring");
    EXPECT_EQ(warning.is_object(), c.warned) << c.value;
    if (c.warned) {
      EXPECT_TRUE(warning["fields"]["error"].is_string());
    } else {
      EXPECT_TRUE(run.event("TRANSPORT_ENDPOINT injected by launcher").is_object());
    }
  }
}

TEST(Startup, BadConfigurationEndsBeforeTheMode) {
  Sandbox box;
  {
    // The text value stands where a port number belongs, so the file can be read but not loaded.
    // The unnamed stream closes it at the end of the statement, before the binary starts.
    std::ofstream(box.dir().file("config.toml")) << "[network]\nweb_port = \"many\"\n";
  }
  const Outcome run = run_orvane({"--log-format", "json", "status"}, box.env());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The newline in front shows that the error starts its own line after earlier log output.
  EXPECT_THAT(run.err, HasSubstr("\nError: Config(LoadError("));
  // A configuration error is printed but not logged as an event, unlike the errors of a mode that
  // has already started.
  EXPECT_FALSE(run.event("🌸 Orvane encountered an error").is_object());
  EXPECT_FALSE(run.event("✅ Configuration loaded").is_object());

  auto env = box.env();
  // The bad config.toml is still in the sandbox, yet the result is an IoError and not a LoadError:
  // the path from the variable is used, and a file named that way has to exist.
  env["ORVANE_CONFIG"] = box.dir().file("missing.toml").string();
  const Outcome missing = run_orvane({"status"}, env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: Config(IoError"));
}

TEST(Startup, DesktopModesWithoutADisplayEndWithTheWindowError) {
  Sandbox box;
  const std::string no_display = "Wyvell(\"Failed to create window: no display available\")";
  // Each case pairs the arguments with the error text, which must appear twice: in the plain final
  // line and in the error field of the logged event.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"live"}, no_display},
      {{"ui"}, no_display},
  };
  for (const auto& [args, debug] : cases) {
    std::vector<std::string> full{"--log-format", "json"};
    full.insert(full.end(), args.begin(), args.end());
    const Outcome run = run_orvane(full, box.env());
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_THAT(run.err, HasSubstr("\nError: " + debug + "\n")) << run.err;
    const auto error = run.event("🌸 Orvane encountered an error");
    ASSERT_TRUE(error.is_object()) << run.err;
    EXPECT_EQ(error["level"], "ERROR");
    EXPECT_EQ(error["fields"]["error"], debug);
    // The farewell message belongs to successful runs, so a failed mode must not log it.
    EXPECT_FALSE(run.event("🌸 Orvane shutdown gracefully").is_object());
  }
}

TEST(Startup, ServerAddressResolution) {
  Sandbox box;
  // The last three members are the expected log fields in the form they are printed: Some(9100)
  // for a value, None for nothing given.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string tcp_port, bind_host, socket;
  };
  const Case cases[] = {
      {{"--port", "9000", "server", "--port", "9100"}, {}, "Some(9100)", "127.0.0.1", "None"},
      {{"--port", "9000", "server"}, {}, "Some(9000)", "127.0.0.1", "None"},
      {{"server", "--bind", "0.0.0.0"}, {}, "None", "0.0.0.0", "None"},
      {{"server", "--bind", "localhost"}, {}, "None", "127.0.0.1", "None"},
      {{"--socket", "/tmp/g.sock", "server", "--socket", "/tmp/s.sock"}, {}, "None", "127.0.0.1", "Some(\"/tmp/s.sock\")"},
      {{"server", "--port", "9100", "--socket", "/tmp/s.sock"},
       {{"TRANSPORT_ENDPOINT", R"({"transport":"uds","path":"/tmp/l.sock"})"}}, "None", "127.0.0.1", "Some(\"/tmp/l.sock\")"},
      {{"server", "--bind", "0.0.0.0"},
       {{"TRANSPORT_ENDPOINT", R"({"transport":"tcp","host":"localhost","port":7000})"}}, "Some(7000)", "127.0.0.1", "None"},
  };
  for (const Case& c : cases) {
    auto env = box.env();
    for (const auto& [k, v] : c.env) env[k] = v;
    // A production family id beside the insecure flag ends the mode before anything is bound.
    env["FAMILY_ID"] = "fam1";
    env["QUENMAR_INSECURE"] = "1";
    std::vector<std::string> args{"--log-format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_orvane(args, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: Ipc(MirlGuard(\"fam1\"))"));
    // The resolved addresses are logged before the guard ends the mode, which is why they can be
    // checked without opening a socket or stopping a server.
    const auto launch = run.event("Launching IPC server (no display)");
    ASSERT_TRUE(launch.is_object()) << run.err;
    EXPECT_EQ(launch["target"], "orvane::dispatch");
    EXPECT_EQ(launch["fields"]["tcp_port"], c.tcp_port);
    EXPECT_EQ(launch["fields"]["bind_host"], c.bind_host);
    EXPECT_EQ(launch["fields"]["socket"], c.socket);
  }
}

TEST(Headless, PrintsItsSummaryAndOpensNoListener) {
  Sandbox box;
  // A port is given on purpose: even then headless mode must neither listen nor mention an
  // address.
  const Outcome run = run_orvane({"--log-format", "json", "headless", "--port", "8123"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out_lines(), ElementsAre("🌸 Orvane headless mode (Pure Tessik!)",
                                           "Headless mode active - Pure Tessik rendering ready", "",
                                           "📊 Data from unified service:", "  Veltans: 0", "  Edges: 0"));
  EXPECT_TRUE(run.event("Headless mode started successfully").is_object());
  // Nothing in the log claims a listen address.
  for (const auto& e : run.events()) {
    EXPECT_FALSE(e["fields"].contains("bind")) << e.dump();
    // The word is searched in each message, so adding a harmless log line that contains "server"
    // to this mode fails here.
    EXPECT_EQ(e["fields"]["message"].get<std::string>().find("server"), std::string::npos) << e.dump();
  }
  EXPECT_TRUE(run.event("🌸 Orvane shutdown gracefully").is_object());
}

TEST(Headless, BrokenStandardOutputIsAnIoError) {
  Sandbox box;
  // A closed pipe: the first write fails with EPIPE (SIGPIPE is ignored).
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The read end is closed before the fork, so neither process holds it. With a reader left open,
  // the child's write would succeed into the pipe buffer and no error would occur.
  close(fds[0]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    // The strings are collected first and their pointers taken in a second loop, because a growing
    // vector moves its strings and would leave earlier pointers dangling.
    std::vector<std::string> env_store;
    for (const auto& [k, v] : box.env()) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    // execve expects both arrays to end with a null pointer.
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(ORVANE_BINARY), const_cast<char*>("headless"), nullptr};
    execve(argv[0], argv, envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and buffers copied from the test
    // process, and 127 differs from the expected 1, so a binary that cannot be started is not
    // taken for a pass.
    _exit(127);
  }
  close(fds[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A process killed by SIGPIPE would not count as exited, so this separates a reported error from
  // death by signal.
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
}

// Only serving modes register: a process that ends at once must not leave a registration and a
// heartbeat behind.
TEST(Registration, StatusAndHeadlessDoNotRegister) {
  Sandbox box;
  // The fake service would answer a registration properly, so zero connections means that none was
  // tried and not that one failed.
  auto discovery = FakePeer::unix_socket(box.dir().file("run/discovery.sock"),
                                         {Script::canned(R"({"jsonrpc":"2.0","result":{"ok":true},"id":{id}})")});
  auto env = box.env();
  env["DISCOVERY_SOCKET"] = discovery.socket_path().string();
  for (const char* mode : {"status", "headless"}) {
    const Outcome run = run_orvane({mode}, env);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(discovery.connections(), 0u);
}

// A coordination service on a temporary socket, answering the three calls of start-up.
FakePeer coordination_service(const Sandbox& box, const std::string& file_name) {
  // The {id} mark in each template is replaced by the id of the request being answered, since a
  // JSON-RPC reply must repeat it.
  const std::string veltans =
      R"({"jsonrpc":"2.0","id":{id},"result":[)"
      R"({"id":"a","name":"A","veltan_type":"svc","endpoint":"unix:/a","capabilities":[],"health":"Healthy","last_seen":0,"properties":{}},)"
      R"({"id":"b","name":"B","veltan_type":"svc","endpoint":"unix:/b","capabilities":[],"health":"Healthy","last_seen":0,"properties":{}},)"
      R"({"id":"c","name":"C","veltan_type":"svc","endpoint":"unix:/c","capabilities":[],"health":"Healthy","last_seen":0,"properties":{}}]})";
  // Three connections, the last of them to "gone", which is not among the three services listed
  // above.
  const std::string edges =
      R"({"jsonrpc":"2.0","id":{id},"result":{"connections":[{"from":"a","to":"b","connection_type":"rpc"},)"
      R"({"from":"b","to":"c","connection_type":"rpc"},{"from":"c","to":"gone","connection_type":"rpc"}]}})";
  const std::string proprioception =
      R"({"jsonrpc":"2.0","id":{id},"result":{"timestamp":0,"family_id":"kez0","health":{},"confidence":1.0,)"
      R"("sensory":{},"self_awareness":{},"motor":{},"afferent_channels":[],"efferent_channels":[]}})";
  // The lambda copies the templates, because it is called after this function has returned.
  return FakePeer::unix_socket(
      box.dir().file("run/" + file_name),
      {Script::respond([=](const std::string& request) -> std::optional<std::string> {
        std::string reply = R"({"jsonrpc":"2.0","id":{id},"result":{}})";
        // The quotes belong to the search text, so a longer method name that merely contains this
        // one does not match. A request that matches none of the three gets an empty result.
        if (request.find("\"veltan.list\"") != std::string::npos) reply = veltans;
        if (request.find("\"nerith_api.get_topology\"") != std::string::npos) reply = edges;
        if (request.find("\"nerith_api.get_proprioception\"") != std::string::npos) reply = proprioception;
        const std::string id = testing::request_id_json(request);
        // Replaces the four characters of the mark with the id as JSON text, so a string id keeps
        // its quotes. Each template has to contain the mark, or find returns npos and replace
        // throws.
        reply.replace(reply.find("{id}"), 4, id);
        return reply + "\n";
      })});
}

// Headless shows the services and edges the coordination service served (an edge to an unlisted
// service is dropped).
TEST(Headless, CountsWhatTheCoordinationServiceServed) {
  Sandbox box;
  // The test hands over no path; the binary has to find the service by its file name in the
  // sandbox's run directory. The variable keeps the service alive while the binary runs.
  auto coordination = coordination_service(box, "quenmar-nerith-api-kez0.sock");
  const Outcome run = run_orvane({"headless"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  // All three services are counted, but only a to b and b to c of the three edges, since c to gone
  // ends at an unlisted service.
  EXPECT_THAT(run.out_lines(), ElementsAre("🌸 Orvane headless mode (Pure Tessik!)",
                                           "Headless mode active - Pure Tessik rendering ready", "",
                                           "📊 Data from unified service:", "  Veltans: 3", "  Edges: 2"));
}

TEST(Startup, WithoutCoordinationServiceTheDataServiceRunsStandalone) {
  Sandbox box;
  const Outcome run = run_orvane({"--log-format", "json", "headless"}, box.env());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> data_lines;
  // Keeps the events of the data service alone, as level and message in one string, so their
  // number and order can be checked together.
  for (const auto& e : run.events())
    if (e["target"] == "orvane::data_service") data_lines.push_back(e["level"].get<std::string>() + " " + e["fields"]["message"].get<std::string>());
  ASSERT_EQ(data_lines.size(), 2u) << run.err;
  // Only the start is compared, because the rest of the message gives the reason. The missing
  // service is a warning followed by the fallback, and the run still ends with 0.
  EXPECT_THAT(data_lines[0], StartsWith("WARN ⚠️ Nerith API not available: "));
  EXPECT_EQ(data_lines[1], "INFO 📊 Using fallback data (tutorial mode)");
  EXPECT_TRUE(run.event("✅ DataService initialized - all modes will use same data source").is_object());
  EXPECT_FALSE(run.event("Registering with ecosystem discovery service...").is_object());
}

}  // namespace
}  // namespace orvane::e2e
