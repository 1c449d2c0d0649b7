/*
 * Sends named JSON-RPC calls through the handler table and checks what comes back: the gate rules
 * on the caller first, the name is looked up next, and the handler's result or error returns under
 * the request's id. Refusals are compared through outcome, which gives a code and message as text,
 * or ok. Calls made on one Fixture share its state, so a session rendered early in a test is there
 * for later calls, while the gate test builds a new Fixture for each case because the mode is set
 * at construction.
 */
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "handler_fixture.hpp"

namespace orvane::handlers::testing {
namespace {

using server::EnforcementMode;

TEST(Dispatch, TableHoldsSixtySixDistinctNamesAndAnswersEach) {
  const auto& names = RpcHandlers::method_names();
  EXPECT_EQ(names.size(), 66u);
  // The set drops repeats, so this fails when a name is listed twice; the size check above would
  // still pass if one name were doubled and another lost.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 66u);
  Fixture f;
  for (auto name : names) {
    auto r = f.call(std::string(name), json::object(), "x");
    EXPECT_EQ(r.id, "x") << name;
    if (r.error) {
      // Empty params make some methods refuse, and that is accepted here: any code but -32601
      // shows that the name reached a handler. Only a listed name without a handler fails.
      EXPECT_NE(r.error->code, -32601) << name << ": " << r.error->message;
    }
  }
}

// Every method answers with its request's id, on its success path, on its refusals after the
// params were read, and on its refusal of unreadable params; params that read for each record
// method reach its answer.
TEST(Dispatch, EveryAnswerCarriesItsRequestsId) {
  const json series = {{"channel_type", "timeseries"}, {"id", "a"},       {"label", "L"},
                       {"x_label", "t"},               {"y_label", "v"},  {"unit", "u"},
                       {"x_values", {1.0, 2.0}},       {"y_values", {3.0, 4.0}}};
  const json grammar = json::parse(
      R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
      R"("geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})");
  const json texture = {{"texture_id", "t"}, {"width", 1}, {"height", 1}, {"format", "rgba8"}, {"data", "AAAAAA=="}};
  // Takes the base by value, so each variant differs from the shared texture in the patched key
  // alone: with(texture, {{"width", 2}}) keeps the height, format and data and changes only the
  // width.
  const auto with = [](json j, const json& patch) {
    j.update(patch);
    return j;
  };
  // Keyed by method, each with the params tried ahead of the two generic ones below. The order of
  // the calls comes from method_names(), not from this map.
  const std::map<std::string_view, std::vector<json>> readable = {
      {"visualization.render", {{{"session_id", "s"}, {"title", "T"}, {"bindings", {series}}}}},
      {"visualization.render.stream",
       {{{"session_id", "s"}, {"binding_id", "a"}, {"operation", {{"type", "append"}, {"x_values", {5.0}}}}}}},
      {"visualization.render.grammar", {{{"session_id", "g"}, {"grammar", grammar}, {"data", {{{"x", 1}, {"y", 2}}}}}}},
      {"visualization.render.dashboard", {{{"session_id", "d"}, {"title", "D"}, {"bindings", {series}}}}},
      {"visualization.validate", {{{"grammar", grammar}, {"data", {{{"x", 1}, {"y", 2}}}}}}},
      {"visualization.export", {{{"session_id", "g"}, {"format", "svg"}}, {{"session_id", "none"}, {"format", "svg"}}}},
      {"visualization.session.status", {{{"session_id", "s"}}}},
      {"visualization.texture.attach",
       {{{"texture_id", "t"}, {"source", "cam"}, {"width", 1}, {"height", 1}},
        {{"texture_id", "t"}, {"source", "cam"}, {"width", 1}, {"height", 1}, {"format", "bgra"}}}},
      {"visualization.texture.upload",
       {texture, with(texture, {{"format", "bgra"}}), with(texture, {{"data", "!"}}), with(texture, {{"width", 2}})}},
      {"visualization.interact.apply", {{{"intent", "select"}, {"targets", {"n1"}}}}},
      {"visualization.dismiss", {{{"session_id", "s"}}}},
  };
  Fixture f;
  int n = 0;
  for (auto name : RpcHandlers::method_names()) {
    std::vector<json> params = {json::object(), json::array({1})};
    // Put in front, so a method's own params run before the empty object and the list, whose
    // answers are mostly refusals. A method without an entry gets just those two.
    if (auto it = readable.find(name); it != readable.end())
      params.insert(params.begin(), it->second.begin(), it->second.end());
    for (const json& p : params) {
      // The ids alternate in kind and never repeat: the first call sends "req-1", the second 2,
      // the third "req-3". An answer that kept the id of an earlier call, or turned a number into
      // text, would not match.
      const json id = ++n % 2 ? json("req-" + std::to_string(n)) : json(n);
      const auto r = f.call(std::string(name), p, id);
      EXPECT_EQ(r.id, id) << name << " " << p.dump() << " -> " << outcome(r);
    }
  }
}

TEST(Dispatch, AliasesAnswerAsTheirPrimary) {
  Fixture f;
  const std::pair<const char*, const char*> aliases[] = {
      {"check", "health.check"},           {"health", "health.check"},       {"status", "health.check"},
      {"ping", "health.liveness"},         {"capability.list", "capabilities.list"},
      {"veltan.capabilities", "capabilities.list"}, {"veltan.announce", "capability.announce"}};
  // Both calls go to the same fixture and the whole results are compared, so this holds only while
  // the primary's answer does not change from one call to the next, as a running clock in it would
  // make it do.
  for (auto [alias, primary] : aliases) EXPECT_EQ(f.result(alias), f.result(primary)) << alias;
}

TEST(Dispatch, GateThenLookup) {
  struct Case {
    EnforcementMode mode;
    const char* method;
    std::optional<std::string> token;
    std::string expected;
  };
  // The enforced rows show the order: no.such is refused with -32001 although no such method
  // exists, so the gate speaks before the lookup. health.nope passes the gate and fails the
  // lookup, while HEALTH.CHECK passes neither, so letter case counts in both. With the right token
  // motor.set_zoom gets as far as its handler, which fails for want of a motor channel.
  const Case cases[] = {
      {EnforcementMode::Permissive, "HEALTH.CHECK", {}, "-32601 Method not found: HEALTH.CHECK"},
      {EnforcementMode::Enforced, "HEALTH.CHECK", {}, "-32001 Permission denied: HEALTH.CHECK requires authentication"},
      {EnforcementMode::Enforced, "health.nope", {}, "-32601 Method not found: health.nope"},
      {EnforcementMode::Enforced, "motor.set_zoom", {}, "-32001 Permission denied: motor.set_zoom requires authentication"},
      {EnforcementMode::Enforced, "motor.set_zoom", "wrong", "-32001 Permission denied: motor.set_zoom requires authentication"},
      {EnforcementMode::Enforced, "motor.set_zoom", "s3cret", "-32603 Motor channel not connected"},
      {EnforcementMode::Enforced, "auth.check", {}, "ok"},
      {EnforcementMode::Enforced, "no.such", {}, "-32001 Permission denied: no.such requires authentication"},
      {EnforcementMode::Permissive, "no.such", {}, "-32601 Method not found: no.such"},
  };
  for (const auto& c : cases) {
    Fixture f(c.mode);
    server::CallerContext caller;
    caller.token = c.token;
    auto r = f.call(c.method, nullptr, 7, caller);
    EXPECT_EQ(outcome(r), c.expected) << c.method;
    // A gate refusal also names the method in its data, so a client need not take it out of the
    // message.
    if (r.error && r.error->code == -32001) {
      EXPECT_EQ(r.error->data, (json{{"method", c.method}}));
    }
  }
}

TEST(Dispatch, AuthMethodsReportTheCallersMode) {
  Fixture f;
  server::CallerContext tcp;
  // The origin changes the mode reported: this caller is told enforced, while the default caller
  // at the end of the test is told permissive by the same fixture.
  tcp.origin = server::CallerOrigin::Loopback;
  tcp.token = "wrong";
  auto r = f.call("auth.check", nullptr, 1, tcp);
  EXPECT_EQ(*r.result, (json{{"authenticated", false}, {"mode", "enforced"}}));
  // has_token says only that a token was sent; it is true here for the wrong one, which auth.check
  // has just reported as not authenticated.
  EXPECT_EQ(*f.call("auth.peer_info", nullptr, 1, tcp).result, (json{{"has_token", true}, {"origin", "loopback"}}));
  tcp.token = "s3cret";
  EXPECT_EQ(f.call("auth.check", nullptr, 1, tcp).result->at("authenticated"), true);
  EXPECT_EQ(*f.call("auth.mode").result, (json{{"mode", "permissive"}}));
}

TEST(Dispatch, EchoesEveryKindOfId) {
  Fixture f;
  // The object goes beyond the strings, numbers and null that JSON-RPC allows as ids, and it too
  // must come back unchanged.
  for (const json& id : {json(nullptr), json("abc"), json(42), json(-1.5), json{{"k", 1}}})
    EXPECT_EQ(f.call("ping", nullptr, id).id, id);
}

TEST(Dispatch, ThrowingHandlerIsAnsweredInternalError) {
  Fixture f;
  f.probe_throws = true;
  // The answer is the fixed text with nothing of the exception in it, and the ping after it shows
  // that the same fixture still answers.
  EXPECT_EQ(outcome(f.call("health.check", nullptr, 3)), "-32603 Internal error");
  EXPECT_EQ(outcome(f.call("ping")), "ok");
}

}  // namespace
}  // namespace orvane::handlers::testing
