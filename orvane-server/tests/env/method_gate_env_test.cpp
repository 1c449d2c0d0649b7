/*
 * Checks how MethodGate::from_env turns environment variables into an enforcement mode for each
 * caller origin and into the accepted token. Each test sets the variables first and then builds
 * the gate, because the gate keeps what it read at that moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "orvane/server/method_gate.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::server {
namespace {

// Null removes the variable, so that a value from an earlier case cannot leak into the next one.
void set(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

TEST(MethodGateEnv, ModesPerOriginFromTheSetting) {
  struct Case {
    const char* orvane_mode;
    const char* auth_mode;
    EnforcementMode unix_mode, tcp_mode;
  };
  using M = EnforcementMode;
  // ORVANE_AUTH_MODE wins over AUTH_MODE, as the third row shows, and letter case is ignored.
  // Blanks are not trimmed: "enforced " counts as unknown, which leaves the defaults of Permissive
  // for Unix and Enforced for the other origins.
  const Case cases[] = {
      {nullptr, nullptr, M::Permissive, M::Enforced},
      {"Enforced", nullptr, M::Enforced, M::Enforced},
      {"permissive", "enforced", M::Permissive, M::Permissive},
      {nullptr, "enforced ", M::Permissive, M::Enforced},
      {nullptr, "ENFORCED", M::Enforced, M::Enforced},
      {"PERMISSIVE", nullptr, M::Permissive, M::Permissive},
      {"other", nullptr, M::Permissive, M::Enforced},
  };
  for (const Case& c : cases) {
    set("ORVANE_AUTH_MODE", c.orvane_mode);
    set("AUTH_MODE", c.auth_mode);
    const MethodGate gate = MethodGate::from_env();
    EXPECT_EQ(gate.mode_for(CallerOrigin::Unix), c.unix_mode) << (c.orvane_mode ? c.orvane_mode : "-");
    EXPECT_EQ(gate.mode_for(CallerOrigin::Loopback), c.tcp_mode) << (c.orvane_mode ? c.orvane_mode : "-");
    EXPECT_EQ(gate.mode_for(CallerOrigin::Remote), c.tcp_mode);
  }
}

TEST(MethodGateEnv, OnlyTheConfiguredTokenAuthenticates) {
  set("ORVANE_AUTH_MODE", "enforced");
  set("ORVANE_AUTH_TOKEN", nullptr);
  const MethodGate none = MethodGate::from_env();
  EXPECT_FALSE(none.is_valid_token(std::string("anything")));
  // With no token configured, an empty one must not pass as equal to it.
  EXPECT_FALSE(none.is_valid_token(std::string("")));

  set("ORVANE_AUTH_TOKEN", "s3cret");
  const MethodGate gate = MethodGate::from_env();
  set("ORVANE_AUTH_TOKEN", "changed later");
  EXPECT_TRUE(gate.is_valid_token(std::string("s3cret")));
  // A prefix of the token is not enough.
  EXPECT_FALSE(gate.is_valid_token(std::string("s3cre")));
  EXPECT_FALSE(gate.is_valid_token(std::string("changed later")));
  EXPECT_FALSE(gate.is_valid_token(std::nullopt));
}

}  // namespace
}  // namespace orvane::server
