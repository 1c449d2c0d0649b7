/*
 * Checks which method names need a token, when a call is refused and what the auth queries answer.
 * A gate holds one mode for Unix callers, one for loopback callers and the expected token. For
 * each call the caller's origin picks the mode, and in enforced mode a protected method passes
 * only with the matching token. A refusal comes back as a finished response, while an empty result
 * lets the call go on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/server/method_gate.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::server {
namespace {

using M = EnforcementMode;

TEST(MethodGate, PublicNamesAreExactApartFromTheHealthPrefix) {
  for (const char* m : {"health.check", "health.liveness", "health.anything", "ping", "status", "check", "health",
                        "identity.get", "capabilities.list", "capability.list", "veltan.capabilities",
                        "veltan.announce", "capability.announce", "mirl.capabilities", "lifecycle.status",
                        "auth.check", "auth.mode", "auth.peer_info"}) {
    // An empty result means public. The health prefix includes its dot, so "health.anything" is
    // public while "healthz" in the list below is protected.
    EXPECT_FALSE(classify_method(m)) << m;
  }
  for (const char* m : {"Ping", "healthz", "HEALTH.check", "visualization.render", "motor.set_zoom", "auth.other", ""}) {
    // Unknown names and the empty name count as protected, and a different letter case already
    // makes a name unknown.
    EXPECT_TRUE(classify_method(m)) << m;
  }
}

TEST(MethodGate, EnforcedRefusesProtectedCallsWithoutAValidToken) {
  const MethodGate gate(M::Enforced, M::Enforced, std::string("tok"));
  const CallerContext anonymous{std::nullopt, CallerOrigin::Unix};
  const auto refused = gate.check("visualization.render", 9, anonymous);
  ASSERT_TRUE(refused);
  EXPECT_EQ(response_line(*refused),
            R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Permission denied: visualization.render requires )"
            R"(authentication","data":{"method":"visualization.render"}},"id":9})" "\n");
  // A wrong token is refused just like a missing one.
  EXPECT_TRUE(gate.check("visualization.render", 1, CallerContext{std::string("wrong"), CallerOrigin::Unix}));
  EXPECT_FALSE(gate.check("visualization.render", 1, CallerContext{std::string("tok"), CallerOrigin::Unix}));
  EXPECT_FALSE(gate.check("ping", 1, anonymous));

  // The same anonymous call passes over Unix and is refused over loopback, even though this gate
  // has no token configured.
  const MethodGate permissive(M::Permissive, M::Enforced, std::nullopt);
  EXPECT_FALSE(permissive.check("visualization.render", 1, anonymous));
  EXPECT_TRUE(permissive.check("visualization.render", 1, CallerContext{std::nullopt, CallerOrigin::Loopback}));
}

TEST(MethodGate, AuthQueriesReportTheCallersMode) {
  const MethodGate gate(M::Permissive, M::Enforced, std::string("tok"));
  const CallerContext tcp{std::string("bad"), CallerOrigin::Loopback};
  EXPECT_EQ(*gate.handle_auth_mode(1, tcp).result, (nlohmann::json{{"mode", "enforced"}}));
  EXPECT_EQ(*gate.handle_auth_check(1, tcp).result, (nlohmann::json{{"authenticated", false}, {"mode", "enforced"}}));
  EXPECT_EQ(*gate.handle_auth_check(1, CallerContext{std::string("tok"), CallerOrigin::Unix}).result,
            (nlohmann::json{{"authenticated", true}, {"mode", "permissive"}}));
  // This reports only that a token was sent, not that it is valid: "bad" still gives has_token
  // true.
  EXPECT_EQ(*MethodGate::handle_auth_peer_info(1, tcp).result,
            (nlohmann::json{{"has_token", true}, {"origin", "loopback"}}));
}

TEST(MethodGate, TokenComesFromEachRequestsParamsOnly) {
  const CallerContext base{std::nullopt, CallerOrigin::Unix};
  EXPECT_EQ(base.with_token_from_params(nlohmann::json{{"_bearer_token", "t"}}).token, "t");
  // A token that is not a string counts as absent and raises no error, as do params that are an
  // array or null.
  EXPECT_FALSE(base.with_token_from_params(nlohmann::json{{"_bearer_token", 42}}).token);
  EXPECT_FALSE(base.with_token_from_params(nlohmann::json::array({"t"})).token);
  EXPECT_FALSE(base.with_token_from_params(nullptr).token);
}

}  // namespace
}  // namespace orvane::server
