/*
 * Feeds single lines to the request parser and checks whether each becomes a request, a
 * notification or a ready-made refusal. A large table pins the refusal's code and the start of its
 * message, down to the column where reading stopped. Further tests cover how params and ids are
 * kept, the size limit for structured ids and the peak memory that a 16 MiB line may cost. The
 * last test goes the other way and turns results and errors into response lines, including the cap
 * on their size.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "orvane/server/responses.hpp"
#include "peak_growth.hpp"

namespace orvane::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = ParsedLine::Kind;
using testing::peak_growth;

// `inner` inside `depth` arrays, closed.
std::string deep_around(std::string_view inner, std::size_t depth) {
  // The inner text starts at column depth + 1, which is how the expected columns in the table are
  // worked out.
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// An id that is present but null still makes a request, while a missing id makes a notification.
// The version text is not compared, since "1.0" is accepted, and a four-element array is read as a
// request too.
TEST(RequestLine, ReadsRequestsAndRefusesEverythingElseWithNullId) {
  struct Case {
    std::string line;
    Kind kind;
    // Stays 0 for accepted lines, where the loop never looks at it.
    int code;              // of the refusal
    // Compared as a prefix, so a row may stop before the part of the message it does not want to
    // pin.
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
      {" [ {\"jsonrpc\":\"2.0\"}]", Kind::Refused, kInvalidRequest,
       "Invalid Request: batch requests are not supported"},
      // Nesting past the limit: refused from the first read, however deep the rest goes.
      {R"({"jsonrpc":"2.0","method":"health.check","params":)" + std::string(200000, '[') +
           std::string(200000, ']') + "}",
       Kind::Refused, kInvalidRequest, "Invalid Request: recursion limit exceeded at line 1 column "},
      // Nested past the limit: complete JSON is no request, text that never closes is no JSON.
      {std::string(200000, '[') + std::string(200000, ']') + "\n", Kind::Refused, kInvalidRequest,
       "Invalid Request: invalid type: sequence, expected a string at line 1 column 1"},
      {std::string(200000, '[') + "\n", Kind::Refused, kParseError, "Parse error: EOF while parsing a list at line 2 column 0"},
      {std::string(1000000, '['), Kind::Refused, kParseError, "Parse error: EOF while parsing a list at line 1 column 1000000"},
      {deep_around("1,,", 200), Kind::Refused, kParseError, "Parse error: expected value at line 1 column 203"},
      {deep_around("[1,]", 200), Kind::Refused, kParseError, "Parse error: trailing comma at line 1 column 204"},
      {deep_around("1 2", 200), Kind::Refused, kParseError, "Parse error: expected `,` or `]` at line 1 column 203"},
      {deep_around(R"({"a" 1})", 200), Kind::Refused, kParseError, "Parse error: expected `:` at line 1 column 206"},
      {deep_around(R"({"a":1,})", 200), Kind::Refused, kParseError, "Parse error: trailing comma at line 1 column 208"},
      {deep_around("{1:2}", 200), Kind::Refused, kParseError, "Parse error: key must be a string at line 1 column 202"},
      {deep_around(R"("x\q")", 200), Kind::Refused, kParseError, "Parse error: invalid escape at line 1 column "},
      {deep_around("tru", 200), Kind::Refused, kParseError, "Parse error: expected ident at line 1 column "},
      {deep_around(R"({"a":[{},{"b":null}],"c":-1.5e3})", 200) + " x", Kind::Refused, kParseError,
       "Parse error: trailing characters at line 1 column "},
      {deep_around(R"({"a":[{},{"b":null}],"c":-1.5e3})", 200), Kind::Refused, kInvalidRequest,
       "Invalid Request: invalid type: sequence, expected a string at line 1 column 1"},
      {R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(300, '{') , Kind::Refused, kParseError,
       "Parse error: key must be a string at line 1 column 41"},
      {R"({"jsonrpc":"2.0","method":"ping","params":[1,2)", Kind::Refused, kParseError, "Parse error: EOF while parsing"},
      {R"({"jsonrpc":"2.0","method":"ping","id":1} x)", Kind::Refused, kParseError, "Parse error: trailing characters"},
      // Text that is no JSON is a parse error even when its first value already has the wrong
      // shape; JSON that is no request is an invalid request (the JSON-RPC 2.0 examples first).
      {R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])", Kind::Refused, kParseError, "Parse error: "},
      {R"([
  {"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},
  {"jsonrpc": "2.0", "method"
])", Kind::Refused, kParseError, "Parse error: expected `:` at line 4 column 1"},
      {"[]", Kind::Refused, kInvalidRequest, "Invalid Request: invalid length 0"},
      {"[1]", Kind::Refused, kInvalidRequest, "Invalid Request: invalid type: integer `1`, expected a string"},
      {"[1,2,3]", Kind::Refused, kInvalidRequest, "Invalid Request: invalid type: integer `1`"},
      {R"({"jsonrpc": "2.0", "method": 1, "params": "bar"})", Kind::Refused, kInvalidRequest,
       "Invalid Request: invalid type: integer `1`"},
      {"[1,2", Kind::Refused, kParseError, "Parse error: EOF while parsing a list at line 1 column 4"},
      {"[1,]", Kind::Refused, kParseError, "Parse error: trailing comma"},
      {R"({"jsonrpc":"2.0","method":5,"id":1)", Kind::Refused, kParseError, "Parse error: EOF while parsing an object"},
      {R"("ping" x)", Kind::Refused, kParseError, "Parse error: trailing characters at line 1 column 8"},
      {"1 2", Kind::Refused, kParseError, "Parse error: trailing characters"},
      {R"([{"jsonrpc":"2.0","method":"ping","id":1}, {])", Kind::Refused, kParseError, "Parse error: "},
  };
  for (const Case& c : cases) {
    const ParsedLine p = parse_request_line(c.line);
    EXPECT_EQ(p.kind, c.kind) << c.line;
    // Only refusals carry an error to inspect; for requests and notifications the kind is the
    // whole check.
    if (c.kind != Kind::Refused) continue;
    // Stops the test before the checks below would dereference an empty refusal or error.
    ASSERT_TRUE(p.refusal && p.refusal->error) << c.line;
    EXPECT_EQ(p.refusal->error->code, c.code) << c.line;
    EXPECT_THAT(p.refusal->error->message, StartsWith(c.message)) << c.line;
    // The id is null for every refusal, even when the line held a readable one such as "id":1.
    EXPECT_TRUE(p.refusal->id.is_null());
  }
}

TEST(RequestLine, KeepsParamsAndIdAsSent) {
  const ParsedLine absent = parse_request_line(R"({"jsonrpc":"2.0","method":"m","id":"x"})");
  // Missing params read as null, which keeps them apart from the empty array checked below.
  EXPECT_TRUE(absent.request.params.is_null());
  EXPECT_EQ(absent.request.id, "x");
  const ParsedLine empty = parse_request_line(R"({"jsonrpc":"2.0","method":"m","params":[],"id":{"a":1}})");
  EXPECT_EQ(empty.request.params, nlohmann::json::array());
  // The id may be any JSON value here, and an object is kept whole so that it can be returned
  // unchanged.
  EXPECT_EQ(empty.request.id, (nlohmann::json{{"a", 1}}));
}

TEST(RequestLine, ArrayAndObjectIdsAreBuiltOnlyUpToTheirBound) {
  // Closing brackets inside a text close nothing: the first id is just within the bound.
  for (const std::size_t size : {kMaxIdBytes, kMaxIdBytes + 1}) {
    // The opening {"a":" takes 6 bytes and the closing "} takes 2, so size - 8 filler characters
    // make the id exactly size bytes long. The filler is closing braces, so a scan that ignored
    // strings would end the id too early and measure it too short.
    const std::string id = R"({"a":")" + std::string(size - 8, '}') + R"("})";
    const ParsedLine p = parse_request_line(R"({"jsonrpc":"2.0","method":"m","id":)" + id + "}");
    if (size <= kMaxIdBytes) {
      ASSERT_EQ(p.kind, Kind::Request);
      // The id was written without spaces, so the compact dump must give back the same text byte
      // for byte.
      EXPECT_EQ(p.request.id.dump(), id);
      // Ends the round for the id of exactly kMaxIdBytes; the checks below are for the one that is
      // a byte longer.
      continue;
    }
    ASSERT_EQ(p.kind, Kind::Refused);
    EXPECT_EQ(p.refusal->error->code, kInvalidRequest);
    EXPECT_THAT(p.refusal->error->message,
                StartsWith("Invalid Request: invalid value: an array or object id longer than 4096 bytes at line 1"));
    EXPECT_TRUE(p.refusal->id.is_null());
  }
  // A broken text past an id that is too long is still no JSON.
  std::string ones;
  // 3000 times two bytes gives 6000, well over the 4096 allowed, and the last comma leaves the
  // array broken.
  for (int i = 0; i < 3000; ++i) ones += "1,";
  const ParsedLine broken = parse_request_line(R"({"jsonrpc":"2.0","method":"m","id":[)" + ones + "]}");
  ASSERT_EQ(broken.kind, Kind::Refused);
  // The parser has to read on to the end of the text after finding the id too long, because the
  // syntax error outranks the size refusal.
  EXPECT_THAT(broken.refusal->error->message, StartsWith("Parse error: trailing comma"));
}

// Each line is built before the measurement starts, so the growth counts what parsing adds and not
// the text itself.
TEST(RequestLine, LargeLinesCostAFewTimesTheirSize) {
  constexpr std::size_t kLine = 16u << 20;
  // Repeats item until the line reaches kLine and then closes it with tail, giving valid JSON made
  // of very many tiny values, which cost far more as a tree than as text.
  const auto fill = [](std::string head, std::string_view item, std::string tail) {
    std::string line = std::move(head);
    line.reserve(kLine + tail.size());
    while (line.size() < kLine) line += item;
    // Every item ends in a comma; left in place, the last one would turn the line into a parse
    // error.
    line.pop_back();  // the last separator
    return line + tail;
  };
  struct Case {
    const char* name;
    std::string line;
    // Rows that are valid JSON keep this default; the open brackets never close and so set
    // kParseError.
    int code = kInvalidRequest;  // when refused
  };
  const Case cases[] = {
      {"open brackets", std::string(kLine, '['), kParseError},
      {"zeros", fill(R"({"jsonrpc":"2.0","method":"m","params":[)", "0,", R"(],"id":1})")},
      {"empty objects", fill(R"({"jsonrpc":"2.0","method":"m","params":[)", "{},", R"(],"id":1})")},
      {"empty arrays in the id", fill(R"({"jsonrpc":"2.0","method":"m","id":[)", "[],", "]}")},
  };
  for (const Case& c : cases) {
    ParsedLine p;
    // The result is assigned to p outside the lambda, so a tree that was built is still alive when
    // the peak is read.
    const std::size_t growth = peak_growth([&] { p = parse_request_line(c.line); });
    // Eight times the text, the tree's allowance of 16 MiB, and room for the allocator.
    EXPECT_LE(growth, 8 * c.line.size() + (24u << 20)) << c.name;
    // Both outcomes are allowed: a line may be parsed or refused as long as memory stays within
    // the bound, but a refusal must carry the right code.
    if (p.kind == Kind::Refused) {
      EXPECT_EQ(p.refusal->error->code, c.code) << c.name;
    }
  }
}

TEST(RequestLine, ResponsesAreCompactWithOnlyTheirOwnMembers) {
  // Members of the result come out sorted by name, because nlohmann::json keeps objects ordered by
  // key, so "authenticated" precedes "mode" although it was given second.
  EXPECT_EQ(response_line(success(7, nlohmann::json{{"mode", "x"}, {"authenticated", false}})),
            "{\"jsonrpc\":\"2.0\",\"result\":{\"authenticated\":false,\"mode\":\"x\"},\"id\":7}\n");
  EXPECT_EQ(response_line(error_response(nullptr, kParseError, "Parse error: x")),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Parse error: x\"},\"id\":null}\n");
  EXPECT_EQ(response_line(error_with_data("a", kPermissionDenied, "no", nlohmann::json{{"method", "m"}})),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"no\",\"data\":{\"method\":\"m\"}},\"id\":\"a\"}\n");
  // One answer past the cap is that error instead, under the request's id.
  const std::string big = response_line(success(9, std::string(kMaxAnswerBytes, 'x')));
  // The envelope {"jsonrpc":"2.0","result":"","id":9} is 36 bytes long, so a text of
  // kMaxAnswerBytes gives an answer of kMaxAnswerBytes + 36. The newline is not part of the
  // reported size.
  EXPECT_EQ(big, "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32603,\"message\":\"Output too large: " +
                     std::to_string(kMaxAnswerBytes + 36) + " bytes (at most " + std::to_string(kMaxAnswerBytes) +
                     ")\"},\"id\":9}\n");
  // With 36 characters fewer the answer is exactly at the cap and is still sent; the one byte
  // above it is the newline.
  EXPECT_EQ(response_line(success(9, std::string(kMaxAnswerBytes - 36, 'x'))).size(), kMaxAnswerBytes + 1);
}

}  // namespace
}  // namespace orvane::server
