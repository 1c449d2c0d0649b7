// The command line of the built binary: what each argument list parses to (seen in the start-up
// line's `command` field), help, version and usage errors with their streams and exit statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One row of the table: the arguments and variables handed to the binary and the record they must
// produce. The comparison with `command` is for the whole text, so a field added to a subcommand
// changes the expectation of its rows.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;  // after "--log-format json"
  std::map<std::string, std::string> env;
  std::string command;  // the debug form in the start-up line
};

// googletest finds this overload through the parameter type's namespace and prints the case's name
// in failure messages instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParsesTo : public ::testing::TestWithParam<ParseCase> {};

// Reads the parse result back from the log of a real run, so each case has to get as far as the
// start-up line and then end by itself. What happens after that line, the exit status included, is
// not checked here.
TEST_P(ParsesTo, StartupLineShowsTheRecord) {
  const ParseCase& c = GetParam();
  Sandbox box;
  auto env = box.env();
  // The case's variables go over the sandbox's, so on an equal name the case wins.
  for (const auto& [k, v] : c.env) env[k] = v;
  // The server mode runs until interrupted; this conflict ends it right after start-up.
  if (std::find(c.args.begin(), c.args.end(), "server") != c.args.end()) {
    // Neither value shows in the expected `Server { ... }` records, so the forced conflict does
    // not disturb the comparison.
    env["FAMILY_ID"] = "fam1";
    env["QUENMAR_INSECURE"] = "1";
  }
  // The web mode serves until interrupted too: a configured backend without its content root ends
  // it right after start-up, and an address that is not local keeps any listener from binding.
  if (c.args.front() == "web") {
    std::ofstream(box.dir().file("config.toml")) << "[network]\nweb_bind = \"192.0.2.1\"\n\n[web]\n"
                                                    "backend = \"content-direct\"\ndocroot = \"/nonexistent/docroot\"\n";
  }
  // The log format is a root option and has to come before the subcommand; the
  // `root_option_after_subcommand` case below shows that such an option is refused after it.
  std::vector<std::string> args{"--log-format", "json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Outcome run = run_orvane(args, env);
  // The terminal mode writes its log to a file, never to the screen.
  if (c.args.front() == "tui") {
    // The log is read after the run has ended and takes the place of standard error, so the event
    // lookup and the failure message below work the same for this mode.
    std::ifstream log(box.dir().file("data/orvane/logs/tui.log"));
    run.err.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  // The lookup must have found an object before its fields are read: indexing a const JSON value
  // of another type throws, which would hide the captured log that the assertion prints.
  const auto banner = run.event("🌸 Orvane starting");
  ASSERT_TRUE(banner.is_object()) << run.err;
  EXPECT_EQ(banner["fields"]["command"], c.command);
}

// The record of a bare `web`. Other expectations are derived from it by one replacement each, so a
// new field of that subcommand is entered here once.
const std::string kWebDefault =
    "Web { port: None, bind: None, scenario: None, docroot: None, backend: \"filesystem\", ipc: false, ipc_port: None, "
    "workers: 4, strip_sources: false, cache_ttl: None, spa: false, allowed_origins: [] }";

// Replaces the first occurrence of `from`, which must exist: otherwise `find` gives npos and
// `replace` throws. The order of fields matters too: "port: None" also occurs inside "ipc_port:
// None", but the `port` field comes first, so `web_with("port: None", "port: Some(0)")` changes
// that one and leaves `ipc_port` alone.
std::string web_with(const std::string& from, const std::string& to) {
  std::string s = kWebDefault;
  s.replace(s.find(from), from.size(), to);
  return s;
}

// The rows fix the precedence: an option beats its variable, and the variable beats the default.
// They also fix where a value lands: `--port 9000` before `server` leaves the record's `port:
// None`, while `--port 9100` after it gives `Some(9100)`. The last argument turns each case's name
// into the test's name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, ParsesTo,
    ::testing::Values(
        ParseCase{"status_defaults", {"status"}, {}, "Status { verbose: false, format: \"text\" }"},
        ParseCase{"status_verbose", {"status", "--verbose"}, {}, "Status { verbose: true, format: \"text\" }"},
        ParseCase{"gui_alias", {"gui", "--no-audio"}, {}, "Ui { scenario: None, no_audio: true }"},
        ParseCase{"ui", {"ui", "--no-audio"}, {}, "Ui { scenario: None, no_audio: true }"},
        ParseCase{"value_with_spaces", {"ui", "--scenario", "my scene.json"}, {},
                  "Ui { scenario: Some(\"my scene.json\"), no_audio: false }"},
        ParseCase{"tui_defaults", {"tui"}, {}, "Tui { scenario: None, refresh_rate: 60 }"},
        ParseCase{"web_defaults", {"web"}, {}, kWebDefault},
        ParseCase{"backend_from_env", {"web"}, {{"ORVANE_WEB_BACKEND", "content-provider"}},
                  web_with("\"filesystem\"", "\"content-provider\"")},
        ParseCase{"backend_option_beats_env", {"web", "--backend", "filesystem"},
                  {{"ORVANE_WEB_BACKEND", "content-provider"}}, kWebDefault},
        ParseCase{"spa_from_env", {"web"}, {{"ORVANE_SPA", "true"}}, web_with("spa: false", "spa: true")},
        ParseCase{"strip_sources_env_false", {"web"}, {{"ORVANE_STRIP_SOURCES", "false"}}, kWebDefault},
        ParseCase{"cache_ttl_from_env", {"web"}, {{"ORVANE_CACHE_TTL", "120"}},
                  web_with("cache_ttl: None", "cache_ttl: Some(120)")},
        ParseCase{"origins_repeated_and_split",
                  {"web", "--allowed-origins", "http://a,http://b", "--allowed-origins=http://c"},
                  {},
                  web_with("allowed_origins: []", "allowed_origins: [\"http://a\", \"http://b\", \"http://c\"]")},
        ParseCase{"origins_empty_pieces_kept", {"web", "--allowed-origins", "a,,b"}, {},
                  web_with("allowed_origins: []", "allowed_origins: [\"a\", \"\", \"b\"]")},
        ParseCase{"origins_from_env", {"web"}, {{"ORVANE_ALLOWED_ORIGINS", "http://x,http://y"}},
                  web_with("allowed_origins: []", "allowed_origins: [\"http://x\", \"http://y\"]")},
        ParseCase{"origins_option_beats_env", {"web", "--allowed-origins", "http://a"},
                  {{"ORVANE_ALLOWED_ORIGINS", "http://x,http://y"}},
                  web_with("allowed_origins: []", "allowed_origins: [\"http://a\"]")},
        ParseCase{"port_zero_accepted", {"web", "--port", "0"}, {}, web_with("port: None", "port: Some(0)")},
        ParseCase{"global_port_stays_global", {"--port", "9000", "server"}, {},
                  "Server { port: None, bind: None, socket: None }"},
        ParseCase{"server_port", {"server", "--port", "9100"}, {},
                  "Server { port: Some(9100), bind: None, socket: None }"},
        ParseCase{"socket_env_fills_server", {"server"}, {{"ORVANE_SOCKET", "/tmp/o.sock"}},
                  "Server { port: None, bind: None, socket: Some(\"/tmp/o.sock\") }"},
        ParseCase{"ipc_host_fills_server", {"server"}, {{"ORVANE_IPC_HOST", "0.0.0.0"}},
                  "Server { port: None, bind: Some(\"0.0.0.0\"), socket: None }"},
        ParseCase{"ipc_host_fills_live", {"live"}, {{"ORVANE_IPC_HOST", "::1"}},
                  "Live { scenario: None, no_audio: false, port: None, bind: Some(\"::1\"), socket: None }"},
        ParseCase{"ipc_host_not_for_headless", {"headless"}, {{"ORVANE_IPC_HOST", "0.0.0.0"}},
                  "Headless { port: None, bind: None, workers: 4 }"},
        ParseCase{"ipc_host_not_for_web", {"web"}, {{"ORVANE_IPC_HOST", "0.0.0.0"}}, kWebDefault}),
    [](const auto& info) { return std::string(info.param.name); });

// These values are looked up as fields of their own beside `command`, since root options are not
// part of the subcommand's record. `status` ends without help, so no forced conflict is needed.
TEST(CliRootOptions, EnvironmentFillsTheRootOptions) {
  Sandbox box;
  auto env = box.env();
  env["FAMILY_ID"] = "lab";
  env["ORVANE_SOCKET"] = "/tmp/o.sock";
  const Outcome run = run_orvane({"--log-format", "json", "status"}, env);
  const auto banner = run.event("🌸 Orvane starting");
  ASSERT_TRUE(banner.is_object()) << run.err;
  EXPECT_EQ(banner["fields"]["family_id"], "lab");
  EXPECT_EQ(banner["fields"]["socket"], "/tmp/o.sock");

  // Starts from a new copy of the sandbox's environment, without the two variables set above, so
  // this run shows the option filling the field by itself, not winning over a variable.
  const Outcome flag = run_orvane({"--log-format", "json", "--family-id", "lab2", "status"}, box.env());
  EXPECT_EQ(flag.event("🌸 Orvane starting")["fields"]["family_id"], "lab2");
}

// Unlike in ParseCase, `args` is the whole command line and nothing is put before it. An empty
// list therefore really runs the binary without arguments.
struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int status;
  // A text that is not empty is searched for as a part of the stream, so it need not be the
  // complete output.
  std::string out_has;  // empty: standard output must be empty
  std::string err_has;  // empty: standard error must be empty
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class EndsWith : public ::testing::TestWithParam<ExitCase> {};

// Checks both streams in each case, so a help text on the wrong stream or a stray message beside
// the right one fails as well as a wrong status.
TEST_P(EndsWith, StatusAndStreams) {
  const ExitCase& c = GetParam();
  Sandbox box;
  auto env = box.env();
  for (const auto& [k, v] : c.env) env[k] = v;
  const Outcome run = run_orvane(c.args, env);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  // The empty text needs its own branch: each string contains the empty one, so `HasSubstr("")`
  // would accept whatever was printed.
  if (c.out_has.empty()) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_THAT(run.out, HasSubstr(c.out_has));
  }
  if (c.err_has.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_THAT(run.err, HasSubstr(c.err_has));
  }
}

// Near neighbours mark the limits. No arguments gives the root help, but a single variable or root
// option turns that into an error about the subcommand. 65536 is one above the largest port. Flag
// variables refuse `1` and `TRUE`, while the table above accepts `true` and `false`. The byte 0xff
// cannot occur in UTF-8, so it is refused both as an argument and in a variable.
INSTANTIATE_TEST_SUITE_P(
    Cli, EndsWith,
    ::testing::Values(
        // Help and version: standard output, status 0.
        ExitCase{"version", {"--version"}, {}, 0, "orvane 1.7.0\n", ""},
        ExitCase{"version_short", {"-V"}, {}, 0, "orvane 1.7.0\n", ""},
        ExitCase{"long_help", {"--help"}, {}, 0, "Fully concurrent, modern Tessik architecture", ""},
        ExitCase{"short_help", {"-h"}, {}, 0, "🌸 Orvane - Universal UI & Visualization System", ""},
        ExitCase{"help_lists_alias", {"--help"}, {}, 0, "ui, gui", ""},
        ExitCase{"help_subcommand", {"help", "web"}, {}, 0, "sovereign static site serving", ""},
        ExitCase{"help_alone", {"help"}, {}, 0, "Fully concurrent, modern Tessik architecture", ""},
        ExitCase{"server_long_help", {"server", "--help"}, {}, 0, "Socket path priority", ""},
        ExitCase{"help_states_loopback", {"web", "--help"}, {}, 0, "`--port` binds `127.0.0.1:PORT`", ""},
        ExitCase{"help_shows_env", {"web", "--help"}, {}, 0, "ORVANE_ALLOWED_ORIGINS", ""},
        // Without any argument: the root help on standard error.
        ExitCase{"no_arguments", {}, {}, 2, "", "Usage:"},
        ExitCase{"no_arguments_about", {}, {}, 2, "", "🌸 Orvane - Universal UI & Visualization System"},
        // Usage errors: standard error, status 2.
        ExitCase{"no_subcommand_with_env", {}, {{"FAMILY_ID", "lab"}}, 2, "", "subcommand"},
        ExitCase{"no_subcommand_with_option", {"--log-level", "debug"}, {}, 2, "", "subcommand"},
        ExitCase{"unknown_subcommand", {"frobnicate"}, {}, 2, "", "frobnicate"},
        ExitCase{"root_option_after_subcommand", {"server", "--log-level", "debug"}, {}, 2, "", "--log-level"},
        ExitCase{"port_out_of_range", {"web", "--port", "65536"}, {}, 2, "", "65536"},
        ExitCase{"port_negative", {"web", "--port", "-1"}, {}, 2, "", "Usage:"},
        ExitCase{"port_not_a_number", {"web", "--port", "80a"}, {}, 2, "", "80a"},
        ExitCase{"option_without_value", {"status", "--format"}, {}, 2, "", "--format"},
        ExitCase{"single_option_twice", {"server", "--port", "1", "--port", "2"}, {}, 2, "", "--port"},
        ExitCase{"flag_twice", {"status", "--verbose", "--verbose"}, {}, 2, "", "--verbose"},
        ExitCase{"version_after_subcommand", {"ui", "--version"}, {}, 2, "", "--version"},
        ExitCase{"flag_with_value", {"web", "--spa=false"}, {}, 2, "", "spa"},
        ExitCase{"flag_env_not_boolean", {"web"}, {{"ORVANE_SPA", "1"}}, 2, "", "--spa"},
        ExitCase{"flag_env_capitals", {"web"}, {{"ORVANE_SPA", "TRUE"}}, 2, "", "--spa"},
        ExitCase{"number_env_invalid", {"web"}, {{"ORVANE_CACHE_TTL", "soon"}}, 2, "", "soon"},
        ExitCase{"zero_workers", {"headless", "--workers", "0"}, {}, 2, "", "--workers"},
        ExitCase{"not_utf8", {"ui", "--scenario", "\xff\xfe"}, {}, 2, "", "UTF-8"},
        ExitCase{"env_not_utf8", {"status"}, {{"FAMILY_ID", "lab\xff"}}, 2, "", "UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The word "sovereign" stands for the long text of `web`: it has to be missing from the root's
// `--help` and from `web -h`, and present in `web --help`.
TEST(CliHelp, LongAboutOnlyInTheHelpOfItsOwnCommand) {
  Sandbox box;
  const Outcome root = run_orvane({"--help"}, box.env());
  // The spaces between name and text are part of the expectation, so a change to the column width
  // of the command list fails here.
  EXPECT_THAT(root.out, HasSubstr("  web                         Launch web UI server (Pure Tessik backend! ✅)\n"));
  EXPECT_THAT(root.out, Not(HasSubstr("sovereign")));
  const Outcome web_short = run_orvane({"web", "-h"}, box.env());
  EXPECT_THAT(web_short.out, Not(HasSubstr("sovereign")));
  const Outcome web_long = run_orvane({"web", "--help"}, box.env());
  EXPECT_THAT(web_long.out, HasSubstr("sovereign"));
  EXPECT_THAT(web_long.out, HasSubstr("Usage: orvane web [OPTIONS]"));
}

}  // namespace
}  // namespace orvane::e2e
