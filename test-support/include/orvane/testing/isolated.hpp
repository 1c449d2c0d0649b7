#pragma once
// Running a piece of a test in a child process with an environment of its own: tests that read or
// set environment variables never touch the test program's environment.
//
//   ORVANE_EXPECT_ISOLATED(({{"DISCOVERY_SOCKET", "/tmp/x.sock"}}), [] {
//     EXPECT_EQ(RegistrationClient().socket_path(), "/tmp/x.sock");
//   });
//
// The child starts from an empty environment holding PATH, HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME,
// XDG_CONFIG_HOME and ORVANE_CONFIG under a fresh temporary directory (created, mode 0700), then
// the given variables (a null value removes a variable). Expectations inside the child print as
// usual; the child's exit status tells the parent whether any failed.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::testing {

using EnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// Forks, prepares the environment, runs `body`, and returns the child's exit status
/// (-1 when it did not exit normally). `body` returns the exit status.
int run_isolated(const EnvVars& env, const std::function<int()>& body);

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
