/*
 * Turns the argument list and the environment into a Cli value, or into a ParseExit that holds an
 * exit status and the text to print. try_parse builds a Definition, lets CLI11 match the arguments
 * into its text fields, runs the checks on workers and refresh rate, and passes the same
 * Definition to convert, which reads the fields of the selected subcommand. Errors found after
 * matching travel as UsageError and, like CLI11's own parse errors, end in usage_error with status
 * 2. CLI11 writes into the members of Definition by reference, so that object has to stay in place
 * until convert is done. At the end, debug renders a parsed command as text.
 */
#include "cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane::cli {

namespace {

constexpr const char* kAbout = "🌸 Orvane - Universal UI & Visualization System";
// The long texts are not passed to CLI11 when the commands are defined; use_long_about swaps them
// in just before help is printed.
constexpr const char* kLongAbout = "Quembry v1.0: Zembrit + Pure Tessik\n\nFully concurrent, modern Tessik architecture";
constexpr const char* kWebAbout = "Launch web UI server (Pure Tessik backend! ✅)";
constexpr const char* kWebLongAbout =
    "Launch web UI server (Pure Tessik backend! ✅)\n\nWhen `--docroot` is provided, serves static files from that "
    "directory as a fallback for any path not matched by the API routes. This enables sovereign static site serving "
    "(Halvessa, Zola builds, etc.).";
constexpr const char* kServerAbout = "Run IPC server (Unix socket JSON-RPC) without display";
constexpr const char* kServerLongAbout =
    "Run IPC server (Unix socket JSON-RPC) without display\n\nSocket path priority: subcommand --socket > global "
    "--socket > `ORVANE_SOCKET` env > XDG default";

// The web and headless listeners bind the loopback address when only a port is given.
constexpr const char* kListenPortHelp = "TCP port (`Zembrit` standard: `--port` binds `127.0.0.1:PORT`)";
constexpr const char* kBindHelp = "Bind address override (takes precedence over --port)";
constexpr const char* kScenarioHelp = "Scenario JSON file to load";
constexpr const char* kNoAudioHelp = "Disable audio sonification";
constexpr const char* kIpcPortHelp = "TCP port for newline-delimited JSON-RPC (optional, UDS always active)";
constexpr const char* kIpcBindHelp = "TCP bind host (default: 127.0.0.1; use 0.0.0.0 for Docker/network)";
constexpr const char* kIpcSocketHelp = "Unix domain socket path override (or set `ORVANE_SOCKET` env var)";

// A usage error found after CLI11 has matched the arguments.
struct UsageError {
  // Becomes the text after "error: " in usage_error, so it carries no prefix and no line end of
  // its own.
  std::string message;
};

template <class T>
CLI::Validator unsigned_validator() {
  // CLI11 takes an empty result as "valid" and a non-empty one as the error text. The parse itself
  // decides; the scan below it runs after a failure and picks between two messages. For a 16-bit
  // number, "70000" is all digits and gives "70000 is not in 0..=65535", while "-1" and "12x" give
  // "invalid digit found in string".
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (core::env::parse_unsigned<T>(value)) return {};
        bool digits = !value.empty();
        std::string_view rest = value;
        // One leading "+" does not count as a bad digit, so an oversized "+70000" is still
        // reported as out of range. A lone "+" leaves nothing behind it and is reported as an
        // invalid digit.
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        if (rest.empty()) digits = false;
        for (char c : rest) digits = digits && c >= '0' && c <= '9';
        if (!digits) return fmt::format("invalid value '{}': invalid digit found in string", value);
        return fmt::format("invalid value '{}': {} is not in 0..={}", value, value, std::numeric_limits<T>::max());
      },
      "", "");
}

// One option whose value CLI11 keeps as text; the conversions are ours, so that numbers are
// plain decimal and flags from the environment take exactly "true" or "false".
struct TextOpt {
  // Owned by the CLI::App that created it, so the pointer is valid for as long as that App lives.
  // It is null until add_text has run, and given() must not be called before then.
  CLI::Option* opt = nullptr;
  // CLI11 holds a reference to this string and writes the matched text into it. With a default it
  // is filled before parsing, so it can hold text although given() is false.
  std::string value;
  // Counts values from the command line and from the option's environment variable, but not a
  // default. That is why convert reads options with a default through value, and the others
  // through optional() or number().
  bool given() const { return opt->count() > 0; }
  std::optional<std::string> optional() const { return given() ? std::optional<std::string>(value) : std::nullopt; }
  template <class T>
  std::optional<T> number() const {
    // An empty result normally means the option was absent, because unsigned_validator has already
    // refused text that does not parse as T.
    return given() ? core::env::parse_unsigned<T>(value) : std::nullopt;
  }
};

struct FlagOpt {
  CLI::Option* opt = nullptr;
  // Null when the flag has no variable. CLI11 is not told about this name; resolve_flag reads the
  // variable itself, because CLI11 would also accept words other than "true" and "false".
  const char* env = nullptr;
  // Resolved after matching.
  bool value = false;
};

struct ListOpt {
  CLI::Option* opt = nullptr;
  // One entry per occurrence of the option, still with its commas; convert splits them.
  std::vector<std::string> values;
};

// Values from the environment are checked like arguments.
const CLI::Validator kUtf8(
    [](std::string& value) -> std::string {
      return core::env::is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8 in the value");
    },
    "", "");

TextOpt& add_text(CLI::App& app, TextOpt& o, const char* name, const char* value_name, const char* help,
                  const char* env = nullptr, const char* default_value = nullptr) {
  // Binds o.value by reference, so o must not be moved or destroyed while app can still parse.
  o.opt = app.add_option(name, o.value, help)->type_name(value_name);
  // The UTF-8 check is attached just to options with a variable: try_parse has checked the
  // arguments before CLI11 sees them, but not the environment.
  if (env) o.opt->envname(env)->check(kUtf8);
  if (default_value) {
    // default_str only sets what the help shows. The value used when the option is absent is the
    // one stored here, so both must be set to the same text.
    o.value = default_value;
    o.opt->default_str(default_value);
  }
  return o;
}

template <class T>
TextOpt& add_number(CLI::App& app, TextOpt& o, const char* name, const char* value_name, const char* help,
                    const char* env = nullptr, const char* default_value = nullptr) {
  add_text(app, o, name, value_name, help, env, default_value);
  // The default is not run through this validator here, so it has to be a valid T by itself:
  // convert dereferences the parsed result of such options without a test.
  o.opt->check(unsigned_validator<T>());
  return o;
}

FlagOpt& add_flag(CLI::App& app, FlagOpt& o, const char* name, const char* help, const char* env = nullptr) {
  // CLI11 adds "(Env:NAME)" to the help of options that have an envname. Flags are registered
  // without one, so the note is written into the description by hand.
  const std::string description = env ? fmt::format("{} (Env:{})", help, env) : std::string(help);
  // A flag takes no value: "--spa=false" must not count as the flag.
  o.opt = app.add_flag(name, description)->disable_flag_override();
  o.env = env;
  return o;
}

// Settles the flag after matching: one occurrence on the command line wins over the variable, two
// or more are an error, and none leaves the decision to the variable. convert calls it just for
// the flags of the selected subcommand, so a bad ORVANE_SPA stops `web` but not `status`.
void resolve_flag(FlagOpt& f) {
  if (f.opt->count() > 1) {
    throw UsageError{fmt::format("the argument '{}' cannot be used multiple times", f.opt->get_name())};
  }
  // Returning here means the variable is not even read, so a malformed one does no harm when the
  // flag is given.
  if (f.opt->count() == 1) {
    f.value = true;
    return;
  }
  f.value = false;
  if (!f.env) return;
  const char* raw = std::getenv(f.env);
  if (!raw || !*raw) return;  // an empty variable counts as unset, as for the other options
  std::string_view v = raw;
  if (v == "true") f.value = true;
  else if (v == "false") f.value = false;
  else {
    throw UsageError{fmt::format("invalid value '{}' for '{}' (from {}): expected 'true' or 'false'", v,
                                 f.opt->get_name(), f.env)};
  }
}

// The whole command line: the root App, the subcommands it owns, and the fields their values land
// in. The App pointers are borrowed from root. Options refer to the members by address, so an
// instance is used where it was built and is meant for one parse.
struct Definition {
  CLI::App root;
  TextOpt log_level, log_format, family_id, socket, port;

  CLI::App* ui = nullptr;
  TextOpt ui_scenario;
  FlagOpt ui_no_audio;

  CLI::App* tui = nullptr;
  TextOpt tui_scenario, tui_refresh_rate;

  CLI::App* web = nullptr;
  TextOpt web_port, web_bind, web_scenario, web_docroot, web_backend, web_ipc_port, web_workers, web_cache_ttl;
  FlagOpt web_ipc, web_strip_sources, web_spa;
  ListOpt web_allowed_origins;

  CLI::App* headless = nullptr;
  TextOpt headless_port, headless_bind, headless_workers;

  CLI::App* server = nullptr;
  TextOpt server_port, server_bind, server_socket;

  CLI::App* live = nullptr;
  TextOpt live_scenario, live_port, live_bind, live_socket;
  FlagOpt live_no_audio;

  CLI::App* status = nullptr;
  FlagOpt status_verbose;
  TextOpt status_format;

  CLI::App* help = nullptr;
  // A list, so that extra words after `help` still match; try_parse looks up the first one and
  // ignores the rest.
  std::vector<std::string> help_names;

  // The long about texts replace the short ones only in the help of their own command.
  void use_long_about(const CLI::App* shown) {
    // Changes the description inside the App, so it has to run before the help text is formatted.
    // Commands without a long text keep their short one.
    if (shown == &root) root.description(kLongAbout);
    if (shown == web) web->description(kWebLongAbout);
    if (shown == server) server->description(kServerLongAbout);
  }

  explicit Definition(const std::string& program) : root(kAbout, program) {
    CLI::App& r = root;
    r.set_help_flag("-h,--help", "Print help (see more with '--help')");
    r.set_version_flag("-V,--version", std::string("orvane ") + kVersion, "Print version");
    // Options of the root come before the subcommand on the command line. Names such as --port and
    // --socket exist again on some subcommands, with fields of their own.
    add_text(r, log_level, "--log-level", "LOG_LEVEL", "Log level (trace, debug, info, warn, error)", nullptr, "info");
    add_text(r, log_format, "--log-format", "LOG_FORMAT", "Log format (json, pretty, compact)", nullptr, "pretty");
    add_text(r, family_id, "--family-id", "FAMILY_ID",
             "Family namespace for multi-gate deployments (also settable via `FAMILY_ID` env)", "FAMILY_ID");
    add_text(r, socket, "--socket", "SOCKET", "Unix domain socket path (global; subcommand --socket takes precedence)",
             "ORVANE_SOCKET");
    add_number<std::uint16_t>(r, port, "--port", "PORT", "TCP port (global; subcommand --port takes precedence)");

    ui = r.add_subcommand("ui", "Launch native desktop display");
    ui->alias("gui");
    add_text(*ui, ui_scenario, "--scenario", "SCENARIO", kScenarioHelp);
    add_flag(*ui, ui_no_audio, "--no-audio", kNoAudioHelp);

    tui = r.add_subcommand("tui", "Launch terminal user interface (Pure Tessik! ✅)");
    add_text(*tui, tui_scenario, "--scenario", "SCENARIO", kScenarioHelp);
    add_number<std::uint32_t>(*tui, tui_refresh_rate, "--refresh-rate", "REFRESH_RATE", "Refresh rate in Hz", nullptr,
                              "60");

    web = r.add_subcommand("web", kWebAbout);
    // No default is given, so an absent port stays distinguishable from a given one and reaches
    // the command as an empty optional.
    add_number<std::uint16_t>(*web, web_port, "--port", "PORT", kListenPortHelp);
    add_text(*web, web_bind, "--bind", "BIND", kBindHelp);
    add_text(*web, web_scenario, "--scenario", "SCENARIO", kScenarioHelp);
    add_text(*web, web_docroot, "--docroot", "DOCROOT",
             "Static file document root for catch-all serving (e.g., Zola build output)", "ORVANE_DOCROOT");
    add_text(*web, web_backend, "--backend", "BACKEND",
             "Content backend: \"filesystem\" (default) or \"content-provider\"", "ORVANE_WEB_BACKEND", "filesystem");
    add_flag(*web, web_ipc, "--ipc", "Also start UDS JSON-RPC IPC server alongside HTTP (SORVENNE dual-port mode)");
    add_number<std::uint16_t>(*web, web_ipc_port, "--ipc-port", "IPC_PORT",
                              "TCP port for IPC JSON-RPC when --ipc is active (optional, UDS always active)");
    add_number<std::size_t>(*web, web_workers, "--workers", "WORKERS",
                            "Number of worker threads (configures ostrun runtime)", nullptr, "4");
    add_flag(*web, web_strip_sources, "--strip-sources", "Hide code cells when rendering .ipynb notebooks (outputs only)",
             "ORVANE_STRIP_SOURCES");
    // Without a default, "not given" and an explicit 0 stay two different results: an empty
    // optional and an optional holding 0.
    add_number<std::uint64_t>(*web, web_cache_ttl, "--cache-ttl", "CACHE_TTL",
                              "Cache-Control max-age in seconds for static files (0 = no cache header)",
                              "ORVANE_CACHE_TTL");
    add_flag(*web, web_spa, "--spa", "SPA mode: serve index.html for missing paths (client-side routing)", "ORVANE_SPA");
    web_allowed_origins.opt = web->add_option("--allowed-origins", web_allowed_origins.values,
                                              "CORS allowed origins (comma-separated, or \"*\" for all)");
    // Each occurrence takes exactly one value, so in `--allowed-origins a b` the word b is not
    // swallowed as a second origin. TakeAll keeps the values of repeated occurrences instead of
    // refusing them.
    web_allowed_origins.opt->type_name("ALLOWED_ORIGINS")
        ->type_size(1)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->envname("ORVANE_ALLOWED_ORIGINS")
        ->check(kUtf8);

    headless = r.add_subcommand("headless", "Run headless API server (Pure Tessik! ✅)");
    add_number<std::uint16_t>(*headless, headless_port, "--port", "PORT", kListenPortHelp);
    add_text(*headless, headless_bind, "--bind", "BIND", kBindHelp);
    add_number<std::size_t>(*headless, headless_workers, "--workers", "WORKERS", "Number of worker threads", nullptr,
                            "4");

    server = r.add_subcommand("server", kServerAbout);
    add_number<std::uint16_t>(*server, server_port, "--port", "PORT", kIpcPortHelp);
    add_text(*server, server_bind, "--bind", "BIND", kIpcBindHelp, "ORVANE_IPC_HOST");
    add_text(*server, server_socket, "--socket", "SOCKET", kIpcSocketHelp, "ORVANE_SOCKET");

    live = r.add_subcommand("live", "Launch native desktop display with IPC server (SORVENNE interactive mode)");
    add_text(*live, live_scenario, "--scenario", "SCENARIO", kScenarioHelp);
    add_flag(*live, live_no_audio, "--no-audio", kNoAudioHelp);
    add_number<std::uint16_t>(*live, live_port, "--port", "PORT", kIpcPortHelp);
    add_text(*live, live_bind, "--bind", "BIND", kIpcBindHelp, "ORVANE_IPC_HOST");
    add_text(*live, live_socket, "--socket", "SOCKET", kIpcSocketHelp, "ORVANE_SOCKET");

    status = r.add_subcommand("status", "Show status and system info (Pure Tessik! ✅)");
    add_flag(*status, status_verbose, "--verbose", "Show detailed information");
    add_text(*status, status_format, "--format", "FORMAT", "Output format (text, json)", nullptr, "text");

    help = r.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("subcommand", help_names, "The subcommand whose help to print")->type_name("COMMAND");

    // A new subcommand has to join this list as well, or it would miss both the help wording and
    // the effect of the callback.
    for (CLI::App* sub : {ui, tui, web, headless, server, live, status, help}) {
      sub->set_help_flag("-h,--help", "Print help (see more with '--help')");
      // With a completion callback CLI11 reads a subcommand's variables and checks its values
      // only when that subcommand is the one given: a bad ORVANE_CACHE_TTL must not break `status`.
      sub->parse_complete_callback([] {});
    }
    // Exactly one subcommand. The upper limit matters too: once `help` is taken, the "web" in
    // `help web` is no longer matched as a subcommand and reaches the positional argument of
    // `help`.
    r.require_subcommand(1);
  }
};

// "-h" asks for the short help, "--help" for the long one.
bool wants_long_help(const std::vector<std::string>& args) {
  // Starts behind the program name; the first help flag found decides, so `web -h --help` gives
  // the short text. Words after "--" are plain values and are not considered.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--help") return true;
    if (args[i] == "-h") return false;
  }
  return false;
}

std::string usage_block(const CLI::App& app) {
  const CLI::App* shown = &app;
  // Without a filter this returns the subcommands matched so far. After a failure inside `web` the
  // usage line is therefore that of "orvane web"; with none matched it is that of the root.
  auto selected = app.get_subcommands();
  if (!selected.empty()) shown = selected.front();
  std::string name = shown->get_parent() ? app.get_name() + " " + shown->get_name() : app.get_name();
  CLI::Formatter formatter;
  return formatter.make_usage(shown, name);
}

ParseExit usage_error(const CLI::App& app, const std::string& message) {
  // Status 2 with nothing for standard output; the message, the usage line and the hint go to
  // standard error.
  return ParseExit{2, {}, fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message, usage_block(app))};
}

bool env_given(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, the same rule as in resolve_flag.
  return v && *v;
}

// Copies the matched texts into typed values. It expects a successful parse and the two range
// checks to have run, and throws UsageError when a flag is repeated or its variable is malformed.
// Global and subcommand values are kept side by side; no precedence between them is applied here.
Cli convert(Definition& d) {
  Cli cli;
  cli.log_level = d.log_level.value;
  cli.log_format = d.log_format.value;
  cli.family_id = d.family_id.optional();
  cli.socket = d.socket.optional();
  cli.port = d.port.number<std::uint16_t>();

  if (d.ui->parsed()) {
    resolve_flag(d.ui_no_audio);
    cli.command = commands::Ui{d.ui_scenario.optional(), d.ui_no_audio.value};
  } else if (d.tui->parsed()) {
    // The dereference relies on the text being either the default "60" or input that
    // unsigned_validator accepted.
    cli.command = commands::Tui{d.tui_scenario.optional(), *core::env::parse_unsigned<std::uint32_t>(d.tui_refresh_rate.value)};
  } else if (d.web->parsed()) {
    for (FlagOpt* f : {&d.web_ipc, &d.web_strip_sources, &d.web_spa}) resolve_flag(*f);
    commands::Web w;
    w.port = d.web_port.number<std::uint16_t>();
    w.bind = d.web_bind.optional();
    w.scenario = d.web_scenario.optional();
    w.docroot = d.web_docroot.optional();
    w.backend = d.web_backend.value;
    w.ipc = d.web_ipc.value;
    w.ipc_port = d.web_ipc_port.number<std::uint16_t>();
    // Holds a number for the same reason as the refresh rate: a valid default, or text that passed
    // the validator. Zero has been refused by check_workers.
    w.workers = *core::env::parse_unsigned<std::size_t>(d.web_workers.value);
    w.strip_sources = d.web_strip_sources.value;
    w.cache_ttl = d.web_cache_ttl.number<std::uint64_t>();
    w.spa = d.web_spa.value;
    // Every value splits at ","; empty pieces stay as empty texts.
    for (const auto& value : d.web_allowed_origins.values) {
      std::size_t start = 0;
      while (true) {
        std::size_t comma = value.find(',', start);
        // For "a,,b" the pieces are "a", "" and "b". For "a," the second round starts at 2, the
        // length of the text, where substr is still allowed and gives an empty piece. An empty
        // value gives one empty piece.
        w.allowed_origins.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    cli.command = std::move(w);
  } else if (d.headless->parsed()) {
    cli.command = commands::Headless{d.headless_port.number<std::uint16_t>(), d.headless_bind.optional(),
                                     *core::env::parse_unsigned<std::size_t>(d.headless_workers.value)};
  } else if (d.server->parsed()) {
    cli.command = commands::Server{d.server_port.number<std::uint16_t>(), d.server_bind.optional(),
                                   d.server_socket.optional()};
  } else if (d.live->parsed()) {
    resolve_flag(d.live_no_audio);
    cli.command = commands::Live{d.live_scenario.optional(), d.live_no_audio.value, d.live_port.number<std::uint16_t>(),
                                 d.live_bind.optional(), d.live_socket.optional()};
  } else if (d.status->parsed()) {
    resolve_flag(d.status_verbose);
    cli.command = commands::Status{d.status_verbose.value, d.status_format.value};
  } else {
    throw UsageError{"a subcommand is required but one was not provided"};
  }
  return cli;
}

// The tick period is 1000 ms divided by the rate: 0 has none, and above 1000 it would be 0 ms.
void check_refresh_rate(const Definition& d) {
  const auto rate = core::env::parse_unsigned<std::uint32_t>(d.tui_refresh_rate.value);
  // Rates of 1 and 1000 are both accepted, giving periods of 1000 ms and 1 ms. The test on the
  // subcommand keeps this check away from the other commands.
  if (d.tui->parsed() && rate && (*rate < 1 || *rate > 1000)) {
    throw UsageError{fmt::format("invalid value '{}' for '--refresh-rate <REFRESH_RATE>': must be 1 to 1000",
                                 d.tui_refresh_rate.value)};
  }
}

// The runtime needs at least one worker thread.
void check_workers(const Definition& d) {
  for (const TextOpt* w : {&d.web_workers, &d.headless_workers}) {
    // given() is false for defaults and for a subcommand that was not selected, so both fields can
    // be tested without asking which command ran. An empty optional never equals 0, so only a
    // parsed zero is refused.
    if (w->given() && core::env::parse_unsigned<std::size_t>(w->value) == std::size_t{0}) {
      throw UsageError{fmt::format("invalid value '{}' for '--workers <WORKERS>': at least 1 worker is needed", w->value)};
    }
  }
}

}  // namespace

// Does not print or exit itself; a request for help or the version also comes back as a ParseExit,
// with status 0 and its text in out. Order matters: encoding first, then the call without
// arguments, then matching, then the `help` command, and last the range checks and conversion.
std::variant<Cli, ParseExit> Cli::try_parse(const std::vector<std::string>& args) {
  // The directory is dropped, so "/usr/bin/orvane" appears as "orvane" in usage lines.
  const std::string program = args.empty() ? "orvane" : std::filesystem::path(args.front()).filename().string();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!core::env::is_valid_utf8(args[i])) {
      // Nothing has been matched in this fresh definition, so the usage shown is that of the root
      // command.
      Definition d(program);
      return usage_error(d.root, "invalid UTF-8 was detected in one or more arguments");
    }
  }
  auto d = std::make_unique<Definition>(program);
  // Worked out from the raw arguments, because CLI11 raises the same CallForHelp for "-h" and
  // "--help".
  const bool long_help = wants_long_help(args);

  // A bare call prints the full help, but to standard error and with status 2. FAMILY_ID and
  // ORVANE_SOCKET are the variables the root options read; if either is set, parsing goes ahead
  // and ends in the shorter error about the missing subcommand.
  if (args.size() <= 1 && !env_given("FAMILY_ID") && !env_given("ORVANE_SOCKET")) {
    return ParseExit{2, {}, d->root.help()};
  }

  // CLI11 takes the arguments last first.
  std::vector<std::string> rest;
  // Skips the program name and reverses the rest: "orvane web --spa" becomes "--spa", "web".
  for (std::size_t i = args.size(); i > 1; --i) rest.push_back(args[i - 1]);
  try {
    // The help and version requests arrive as exceptions derived from CLI::ParseError, so their
    // handlers must stand before the general one or they would be reported as errors with status
    // 2.
    d->root.parse(rest);
  } catch (const CLI::CallForHelp&) {
    const auto selected = d->root.get_subcommands();
    if (long_help) d->use_long_about(selected.empty() ? &d->root : selected.front());
    return ParseExit{0, d->root.help(), {}};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, d->root.help("", CLI::AppFormatMode::All), {}};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, std::string(e.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    // A word where the subcommand belongs is reported as what it is.
    const auto extra = d->root.remaining();
    // With no subcommand matched, CLI11 complains that one is required even if a word was there.
    // For `orvane foo` the leftover word is "foo", and the message names it instead.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && d->root.get_subcommands().empty() && !extra.empty()) {
      return usage_error(d->root, fmt::format("unrecognized subcommand '{}'", extra.front()));
    }
    return usage_error(d->root, e.what());
  }

  try {
    // Handled before the checks and convert, since convert has no branch for `help` and would
    // report a missing subcommand.
    if (d->help->parsed()) {
      if (d->help_names.empty()) {
        d->use_long_about(&d->root);
        // App::help would show the help of the selected `help` subcommand itself.
        return ParseExit{0, d->root.get_formatter()->make_help(&d->root, program, CLI::AppFormatMode::Normal), {}};
      }
      CLI::App* target = nullptr;
      // The empty filter asks for all defined subcommands; the call without an argument would
      // return just the matched one, `help` itself. check_name also accepts aliases, so `help gui`
      // finds `ui`.
      for (CLI::App* sub : d->root.get_subcommands(std::function<bool(CLI::App*)>{})) {
        if (sub->check_name(d->help_names.front())) target = sub;
      }
      if (!target) throw UsageError{fmt::format("unrecognized subcommand '{}'", d->help_names.front())};
      d->use_long_about(target);
      return ParseExit{0, target->help(program), {}};
    }
    // Both checks must come before convert, which passes the numbers on without looking at their
    // range.
    check_workers(*d);
    check_refresh_rate(*d);
    return convert(*d);
  } catch (const UsageError& e) {
    return usage_error(d->root, e.message);
  }
}

// Returns only on success. Otherwise it writes both texts, of which an unused one is empty, and
// ends the process with the status from try_parse.
Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = try_parse(args);
  if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);
  const auto& exit = std::get<ParseExit>(result);
  std::fputs(exit.out.c_str(), stdout);
  std::fputs(exit.err.c_str(), stderr);
  std::fflush(stdout);
  std::exit(exit.status);
}

namespace {

// Collects "name: value" pairs; an empty out marks the first pair, which opens the brace. Adding
// "no_audio" with "true" and finishing with "Ui" gives "Ui { no_audio: true }", and without pairs
// the bare variant name remains.
struct Members {
  std::string out;
  void add(const char* name, const std::string& value) {
    out += out.empty() ? " { " : ", ";
    out += name;
    out += ": ";
    out += value;
  }
  std::string finish(const char* variant) const { return std::string(variant) + out + (out.empty() ? "" : " }"); }
};

using debug_form::of;

}  // namespace

// Picks the branch at compile time by the type held in the variant. Fields appear in the order of
// the add calls, so a field added to a command shows up here only once it gets its own line.
std::string debug(const Commands& command) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        Members m;
        if constexpr (std::is_same_v<T, commands::Ui>) {
          m.add("scenario", of(c.scenario));
          m.add("no_audio", of(c.no_audio));
          return m.finish("Ui");
        } else if constexpr (std::is_same_v<T, commands::Tui>) {
          m.add("scenario", of(c.scenario));
          m.add("refresh_rate", of(c.refresh_rate));
          return m.finish("Tui");
        } else if constexpr (std::is_same_v<T, commands::Web>) {
          m.add("port", of(c.port));
          m.add("bind", of(c.bind));
          m.add("scenario", of(c.scenario));
          m.add("docroot", of(c.docroot));
          m.add("backend", of(c.backend));
          m.add("ipc", of(c.ipc));
          m.add("ipc_port", of(c.ipc_port));
          m.add("workers", of(c.workers));
          m.add("strip_sources", of(c.strip_sources));
          m.add("cache_ttl", of(c.cache_ttl));
          m.add("spa", of(c.spa));
          m.add("allowed_origins", of(c.allowed_origins));
          return m.finish("Web");
        } else if constexpr (std::is_same_v<T, commands::Headless>) {
          m.add("port", of(c.port));
          m.add("bind", of(c.bind));
          m.add("workers", of(c.workers));
          return m.finish("Headless");
        } else if constexpr (std::is_same_v<T, commands::Server>) {
          m.add("port", of(c.port));
          m.add("bind", of(c.bind));
          m.add("socket", of(c.socket));
          return m.finish("Server");
        } else if constexpr (std::is_same_v<T, commands::Live>) {
          m.add("scenario", of(c.scenario));
          m.add("no_audio", of(c.no_audio));
          m.add("port", of(c.port));
          m.add("bind", of(c.bind));
          m.add("socket", of(c.socket));
          return m.finish("Live");
        } else {
          // Takes whatever type the branches above did not match, which is meant to be Status. A
          // new command type needs its own branch above, since this one reads verbose and format.
          m.add("verbose", of(c.verbose));
          m.add("format", of(c.format));
          return m.finish("Status");
        }
      },
      command);
}

}  // namespace orvane::cli
