#pragma once
// The command line: root options, then one subcommand with its own options.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::cli {

namespace commands {

struct Ui {
  std::optional<std::string> scenario;
  bool no_audio = false;
};

struct Tui {
  std::optional<std::string> scenario;
  std::uint32_t refresh_rate = 60;
};

struct Web {
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  std::optional<std::string> scenario;
  std::optional<std::string> docroot;
  std::string backend = "filesystem";
  bool ipc = false;
  std::optional<std::uint16_t> ipc_port;
  std::size_t workers = 4;
  bool strip_sources = false;
  std::optional<std::uint64_t> cache_ttl;
  bool spa = false;
  std::vector<std::string> allowed_origins;
};

struct Headless {
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  std::size_t workers = 4;
};

struct Server {
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  std::optional<std::string> socket;
};

struct Live {
  std::optional<std::string> scenario;
  bool no_audio = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  std::optional<std::string> socket;
};

struct Status {
  bool verbose = false;
  std::string format = "text";
};

}  // namespace commands

/// The subcommand with its options, in the order ui, tui, web, headless, server, live, status.
using Commands = std::variant<commands::Ui, commands::Tui, commands::Web, commands::Headless, commands::Server,
                              commands::Live, commands::Status>;

/// `Status { verbose: true, format: "text" }`: the variant name and its members in order.
std::string debug(const Commands& command);

/// How the process ends when the command line is not run: help, version or a usage error.
struct ParseExit {
  int status = 0;       // 0 for help and version, 2 for usage errors
  std::string out;      // for standard output
  std::string err;      // for standard error
};

inline constexpr const char* kVersion = "1.7.0";

struct Cli {
  std::string log_level = "info";
  std::string log_format = "pretty";
  std::optional<std::string> family_id;
  std::optional<std::string> socket;
  std::optional<std::uint16_t> port;
  Commands command;

  /// Parses the argument list (the first element is the program's path), reading the option
  /// fallbacks from the environment.
  static std::variant<Cli, ParseExit> try_parse(const std::vector<std::string>& args);
  /// As `try_parse`, but writes the help, version or error and ends the process.
  static Cli parse(int argc, char** argv);
};

}  // namespace orvane::cli
