#pragma once
// Running a piece of a test in a forked child process with an environment of its own: tests that
// read or set environment variables never touch the test program's environment, and process-wide
// values set once (resolved network defaults, the bind address, the log output) start fresh in
// every child.
//
//   ORVANE_EXPECT_ISOLATED(({{"DISCOVERY_SOCKET", "/tmp/x.sock"}}), [] {
//     EXPECT_EQ(RegistrationClient().socket_path(), "/tmp/x.sock");
//   });
//   EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", "/r"}}, [] { return runtime_dir().string(); }), "/r/orvane");
//
// ORVANE_EXPECT_ISOLATED's child starts from an environment holding PATH, HOME, XDG_RUNTIME_DIR,
// XDG_DATA_HOME, XDG_CONFIG_HOME and ORVANE_CONFIG under a fresh temporary directory (created,
// mode 0700); expectations inside it print as usual and its exit status tells the parent whether
// any failed. `in_child`'s child starts from an empty environment and hands back the text its
// code produced. Both then set the given variables (a null value removes a variable).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::testing {

using EnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// What the child starts from before the given variables are set.
enum class BaseEnv : std::uint8_t {
  Empty,        // nothing at all
  PrivateDirs,  // PATH, and HOME, the XDG directories and ORVANE_CONFIG under a fresh directory
};

struct ChildResult {
  int status = -1;  // the exit status, -1 when the child did not exit normally
  std::string text;  // what the child handed back
};

/// Forks; the child prepares its environment, changes to `cwd` when given, runs `body` (which
/// returns its exit status and may fill the text), and exits.
ChildResult run_child(BaseEnv base, const EnvVars& env, const std::function<int(std::string& text)>& body,
                      const std::filesystem::path& cwd = {});

/// Runs `body` in a child with private directories; returns its exit status (-1 when it did
/// not exit normally). `body` returns the exit status.
int run_isolated(const EnvVars& env, const std::function<int()>& body);

/// Runs `body` in a child whose environment holds only `vars`, and returns the text it produced
/// ("exception: <what>" when it threw, "<child died, status N>" when the child did not end well).
std::string in_child(const EnvVars& vars, const std::function<std::string()>& body,
                     const std::filesystem::path& cwd = {});

/// Runs `fn` with the log output (JSON lines at `level` and above) on a temporary file in place
/// of standard error, and returns what was logged; then puts standard error and the output that
/// was installed before back.
std::string capture_log(const std::function<void()>& fn, const char* level = "debug");

}  // namespace orvane::testing

#define ORVANE_EXPECT_ISOLATED(env, ...)                                                        \
  EXPECT_EQ(::orvane::testing::run_isolated(                                                    \
                ::orvane::testing::EnvVars env,                                                 \
                [&]() -> int {                                                                  \
                  (__VA_ARGS__)();                                                              \
                  return ::testing::Test::HasFailure() ? 1 : 0;                                 \
                }),                                                                             \
            0)                                                                                  \
      << "the isolated part of the test failed (its messages are above)"
