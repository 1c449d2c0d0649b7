#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "orvane/server/responses.hpp"

namespace orvane::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = ParsedLine::Kind;

TEST(RequestLine, ReadsRequestsAndRefusesEverythingElseWithNullId) {
  struct Case {
    std::string line;
    Kind kind;
    int code;              // of the refusal
    std::string message;   // start of the refusal's message
  };
  const Case cases[] = {
      {R"({"jsonrpc":"1.0","method":"ping","id":1})" "\n", Kind::Request, 0, ""},
      {R"({"jsonrpc":"2.0","method":"ping","id":null,"extra":{"x":[1,2]}})", Kind::Request, 0, ""},
      {R"(["2.0","ping",null,7])", Kind::Request, 0, ""},
      {R"({"jsonrpc":"2.0","method":"ping"})", Kind::Notification, 0, ""},
      {"\n", Kind::Refused, kParseError, "Parse error: "},
      {"{\"jsonrpc\":", Kind::Refused, kParseError, "Parse error: "},
      {"not json\n", Kind::Refused, kParseError, "Parse error: "},
      {R"({"jsonrpc":"2.0","method":"a","method":"b","id":1})", Kind::Refused, kInvalidRequest,
       "Invalid Request: duplicate field `method`"},
      {R"({"jsonrpc":"2.0","method":5,"id":1})", Kind::Refused, kInvalidRequest, "Invalid Request: invalid type"},
      {R"({"method":"ping","id":1})", Kind::Refused, kInvalidRequest, "Invalid Request: missing field `jsonrpc`"},
      {R"(["2.0","ping"])", Kind::Refused, kInvalidRequest,
       "Invalid Request: invalid length 3, expected struct JsonRpcRequest with 4 elements"},
      {R"([{"jsonrpc":"2.0","method":"ping","id":1}])", Kind::Refused, kInvalidRequest,
       "Invalid Request: batch requests are not supported"},
      {"42", Kind::Refused, kInvalidRequest, "Invalid Request: "},
  };
  for (const Case& c : cases) {
    const ParsedLine p = parse_request_line(c.line);
    EXPECT_EQ(p.kind, c.kind) << c.line;
    if (c.kind != Kind::Refused) continue;
    ASSERT_TRUE(p.refusal && p.refusal->error) << c.line;
    EXPECT_EQ(p.refusal->error->code, c.code) << c.line;
    EXPECT_THAT(p.refusal->error->message, StartsWith(c.message)) << c.line;
    EXPECT_TRUE(p.refusal->id.is_null());
  }
}

TEST(RequestLine, KeepsParamsAndIdAsSent) {
  const ParsedLine absent = parse_request_line(R"({"jsonrpc":"2.0","method":"m","id":"x"})");
  EXPECT_TRUE(absent.request.params.is_null());
  EXPECT_EQ(absent.request.id, "x");
  const ParsedLine empty = parse_request_line(R"({"jsonrpc":"2.0","method":"m","params":[],"id":{"a":1}})");
  EXPECT_EQ(empty.request.params, nlohmann::json::array());
  EXPECT_EQ(empty.request.id, (nlohmann::json{{"a", 1}}));
}

TEST(RequestLine, ResponsesAreCompactWithOnlyTheirOwnMembers) {
  EXPECT_EQ(response_line(success(7, nlohmann::json{{"mode", "x"}, {"authenticated", false}})),
            "{\"jsonrpc\":\"2.0\",\"result\":{\"authenticated\":false,\"mode\":\"x\"},\"id\":7}\n");
  EXPECT_EQ(response_line(error_response(nullptr, kParseError, "Parse error: x")),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Parse error: x\"},\"id\":null}\n");
  EXPECT_EQ(response_line(error_with_data("a", kPermissionDenied, "no", nlohmann::json{{"method", "m"}})),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"no\",\"data\":{\"method\":\"m\"}},\"id\":\"a\"}\n");
}

}  // namespace
}  // namespace orvane::server
