// Grammar renders whose params are read straight from the request text answer byte for byte as
// the same lines read through the generic value do, and every other shape of params is left to
// the generic read.
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "orvane/compiler/flat_rows.hpp"
#include "orvane/handlers/grammar_line.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/rpc_handlers.hpp"

namespace orvane::handlers::testing {
namespace {

// Builds text and not a json value, so that spelling and order reach the readers untouched. The
// scales are spliced in as raw JSON, while geometry and coordinate land between quotes.
std::string grammar_of(const std::string& geometry, const std::string& scales = "[]",
                       const std::string& coordinate = "Cartesian") {
  return R"({"data_source":"t","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
         R"("geometry":")" + geometry + R"(","scales":)" + scales + R"(,"coordinate":")" + coordinate +
         R"(","aesthetics":[],"title":"t"})";
}

// The rows and the extra members are pasted in unchecked, which is how the malformed cases are
// made. Extra members go right before the closing brace, so they must begin with a comma, as in
// ,"domain":null.
std::string params_of(const std::string& geometry, const std::string& rows, const std::string& more = "") {
  return R"({"session_id":"s","grammar":)" + grammar_of(geometry) + R"(,"data":)" + rows + more + "}";
}

// The id is raw JSON as well: a text id has to bring its own quotes, and 1.50 keeps its trailing
// zero. The newline at the end is part of the line, which the cases that cut or extend it count
// on.
std::string line_of(const std::string& params, const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","method":"visualization.render.grammar","id":)" + id + R"(,"params":)" + params + "}\n";
}

// One handler state behind two server tables: one as the server installs it, one whose grammar
// method only ever reads the generic value.
struct Tables {
  // Must stay the first member: members are initialised in order, and handlers and both tables are
  // made from it.
  Fixture f;
  // The deleter does nothing because the fixture keeps ownership; without it the handler would be
  // destroyed twice. Copies of this pointer are held by the tables, so none may be used after the
  // Tables object is gone.
  std::shared_ptr<const RpcHandlers> handlers{f.h.get(), [](const RpcHandlers*) {}};
  server::RpcHandlers text{f.graph, "kez0", nullptr};
  server::RpcHandlers generic{f.graph, "kez0", nullptr};
  Tables() {
    install_into(text, handlers);
    // Registers the method without a text reader, so its params always arrive as a generic value.
    // It ends in the same handler state as the other table, which leaves the way the params are
    // read as the difference between the two.
    generic.register_method("visualization.render.grammar",
                            [h = handlers](const server::RpcHandlers&,
                                           ipc::JsonRpcRequest r) -> boost::asio::awaitable<ipc::JsonRpcResponse> {
                              co_return co_await h->call_method(std::move(r));
                            });
  }
  static std::string answer(const server::RpcHandlers& table, const std::string& line) {
    // A notification has no answer, so the optional is empty and both tables must give "(none)".
    return orvane::testing::run_async(server::serve_line(table, line, server::CallerContext{})).value_or("(none)");
  }
};

TEST(GrammarText, AnswersMatchTheGenericReadByteForByte) {
  Tables t;
  std::string wide = "[{";
  // Counts from 0 to 64 inclusive, which makes one row of 65 fields.
  for (int i = 0; i <= 64; ++i) wide += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":1";
  wide += "}]";
  const std::string one = line_of(params_of("Point", R"([{"x":1,"y":2}])"));
  // The 130 lists are closed properly, so the depth is what a parser can object to, not a missing
  // bracket.
  const std::string deep = "[{\"x\":" + std::string(130, '[') + std::string(130, ']') + "}]";
  struct Case {
    const char* name;
    std::string line;
    // Whether the table takes the params straight from the text; false means that the line goes to
    // the generic read.
    bool read_from_text;
  };
  // A false entry is not always a bad request. Params written as a list are left to the generic
  // read for an answer, while a syntax error is left to it for the wording of the refusal.
  const Case cases[] = {
      // Rows the text reader keeps column by column.
      {"integers and floats", line_of(params_of("Point", R"([{"x":1,"y":2.5},{"x":2,"y":-3},{"x":3,"y":1e2}])")), true},
      {"fields reordered, missing, extra and repeated",
       line_of(params_of("Bar", R"([{"y":1,"x":0},{"x":1},{"label":"a","x":2,"y":null,"ok":true},{"x":3,"y":4,"y":5}])")),
       true},
      {"numbers written as text",
       line_of(params_of("Point", R"([{"x":"1.5","y":"inf"},{"x":"-2","y":"-NaN"},{"x":"abc","y":"1e3"},{"x":"","y":" 1"}])")),
       true},
      {"integers past 64 bits, negative zero, underflow",
       line_of(params_of("Line", R"([{"x":18446744073709551616,"y":-0.0},{"x":-9223372036854775808,"y":1E-400},{"x":2,"y":-1e308}])")),
       true},
      {"own data ids", line_of(params_of("Point", R"([{"x":1,"y":1,"data_id":"a<&>"},{"x":2,"y":2,"data_id":""},{"x":3,"y":3,"data_id":7}])")),
       true},
      {"escaped keys and texts", line_of(params_of("Bar", R"([{"\u0078":1,"y":2,"data_id":"\"q\u00e9\n\\"}])")), true},
      {"band names from texts",
       line_of(R"({"session_id":"s","grammar":)" +
               grammar_of("Bar", R"([{"variable":"x","scale_type":"Categorical"}])") +
               R"(,"data":[{"x":0,"y":1,"x_label":"a"},{"x":1,"y":2,"label":"b"},{"x":2,"y":3}]})"),
       true},
      {"text marks", line_of(params_of("Text", R"([{"x":1,"y":2,"label":"one"},{"x":2,"y":3,"text":"two"}])")), true},
      {"texts the answer escapes", line_of(params_of("Text", R"([{"x":1,"y":2,"label":"a\"b\\c\td\ne\u0001f é"}])")), true},
      {"error bars", line_of(params_of("ErrorBar", R"([{"x":1,"y":2,"ymin":1,"ymax":3},{"x":2,"y":3}])")), true},
      {"arcs in polar coordinates",
       line_of(R"({"session_id":"s","grammar":)" + grammar_of("Arc", "[]", "Polar") +
               R"(,"data":[{"x":10,"y":1,"value":30},{"x":90,"y":2}]})"),
       true},
      {"no design check, braille", line_of(params_of("Point", R"([{"x":1,"y":2}])", R"(,"validate_tufte":false,"modality":"braille")")),
       true},
      {"an unknown modality and a null domain", line_of(params_of("Line", R"([{"x":1,"y":2},{"x":2,"y":1}])", R"(,"modality":"xyz","domain":null)")),
       true},
      {"no rows", line_of(params_of("Point", "[]")), true},
      {"empty rows", line_of(params_of("Bar", "[{},{}]")), true},
      {"a fractional id", line_of(params_of("Point", R"([{"x":1,"y":2}])"), "1.50"), true},
      {"a text id", line_of(params_of("Point", R"([{"x":1,"y":2}])"), R"("abc")"), true},
      {"params before the method",
       R"({"params":)" + params_of("Point", R"([{"x":1,"y":2}])") + R"(,"id":7,"method":"visualization.render.grammar","jsonrpc":"2.0"})" "\n",
       true},
      {"white space everywhere", " { \"jsonrpc\" : \"2.0\" , \"method\" : \"visualization.render.grammar\" , \"id\" : 2 , \"params\" : "
                                 "{ \"session_id\" : \"s\" , \"grammar\" : " + grammar_of("Point") +
                                 " , \"data\" : [ { \"x\" : 1 , \"y\" : 2 } ] } } \n",
       true},
      {"a notification", R"({"jsonrpc":"2.0","method":"visualization.render.grammar","params":)" +
                             params_of("Point", R"([{"x":1,"y":2}])") + "}\n",
       true},
      {"a request written as the list of its fields",
       R"(["2.0","visualization.render.grammar",)" + params_of("Point", R"([{"x":1,"y":2}])") + ",3]\n", true},
      // Params left to the generic read, for its answer or its refusal.
      {"a batch", "[" + one.substr(0, one.size() - 1) + "]\n", false},
      {"a row holding a list", line_of(params_of("Point", R"([{"x":[1],"y":2}])")), false},
      {"a row that is not an object", line_of(params_of("Point", R"([1,{"x":1,"y":2}])")), false},
      {"more fields than the columns kept", line_of(params_of("Point", wide)), false},
      {"a key the record does not list", line_of(params_of("Point", R"([{"x":1,"y":2}])", R"(,"theme":"dark")")), false},
      {"a bearer token", line_of(params_of("Point", R"([{"x":1,"y":2}])", R"(,"_bearer_token":"abc")")), false},
      {"rows given twice", line_of(params_of("Point", R"([{"x":1,"y":2}])", R"(,"data":[{"x":5,"y":5},{"x":6,"y":7}])")), false},
      {"params as a list", line_of(R"(["s",)" + grammar_of("Point") + R"(,[{"x":1,"y":2}]])"), false},
      {"rows that are not a list", line_of(params_of("Point", R"({"x":1})")), false},
      {"no session id", line_of(R"({"grammar":)" + grammar_of("Point") + R"(,"data":[]})"), false},
      {"a null design check", line_of(params_of("Point", "[]", R"(,"validate_tufte":null)")), false},
      {"a wrong type in the grammar", line_of(params_of("Spiral", R"([{"x":1,"y":2}])")), false},
      {"a syntax error in the rows", line_of(params_of("Point", R"([{"x":1,}])")), false},
      {"nesting past the limit", line_of(params_of("Point", deep)), false},
      {"text cut short", line_of(params_of("Point", R"([{"x":1,"y":2}])")).substr(0, 120), false},
      {"the method name escaped",
       R"({"jsonrpc":"2.0","method":"visualization.render.gr\u0061mmar","id":1,"params":)" +
           params_of("Point", R"([{"x":1,"y":2}])") + "}\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pins which path was taken. Without it, a text reader that handed every line back would pass
    // the comparison below, since both sides would then be the generic read.
    EXPECT_EQ(t.text.read_text_params(c.line).has_value(), c.read_from_text);
    // Both tables render into the same session of the same state, one after the other, so an
    // answer that depended on earlier renders would show up here as a difference.
    const std::string expected = Tables::answer(t.generic, c.line);
    EXPECT_EQ(Tables::answer(t.text, c.line), expected);
  }
}

// The quick scan of the line reads what the strict reader reads from the same text, or hands the
// line back to it.
// Rows of numbers of every length the scanner reads in one pass: doubles of any bits in their
// shortest form, and integers of every size and sign.
std::string random_number_rows() {
  // The seed is fixed and the generator's sequence is set by the standard, so a failure comes back
  // with the same rows on the next run.
  std::mt19937_64 rng(9);
  std::string rows = "[";
  char buf[64];
  for (int i = 0; i < 4000; ++i) {
    const std::uint64_t bits = rng();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    // Bits with every exponent bit set are an infinity or a NaN, which JSON cannot write. The top
    // 53 bits take their place, scaled by 2^-40: they fit a double exactly and give a finite value
    // below 8192.
    if (!std::isfinite(d)) d = static_cast<double>(bits >> 11) * 0x1p-40;
    // The random shift of 0 to 63 spreads the lengths: a plain 64-bit draw would nearly always
    // have 19 or 20 digits, while a shift of 60 leaves a value from 0 to 15.
    const auto integer = static_cast<std::int64_t>(rng() >> (rng() % 64));
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // so one wrong bit in the scanner shows. It adds no terminating zero, hence the strings built
    // from buf and end.
    char* end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    rows += std::string(i ? "," : "") + R"({"x":)" + std::string(buf, end);
    end = std::to_chars(buf, buf + sizeof buf, i % 2 ? -integer : integer).ptr;
    rows += R"(,"y":)" + std::string(buf, end) + "}";
  }
  return rows + "]";
}

TEST(GrammarText, TheQuickReadReadsAsTheStrictReaderOrHandsBack) {
  Tables t;
  const std::string rows = R"([{"x":1,"y":2}])";
  const std::string params = params_of("Point", rows);
  // Grows by two bytes until it reaches the bound, so the array id built from it, with its
  // brackets and last 0 added, is certain to be longer than the bound.
  std::string zeros;
  while (zeros.size() < server::kMaxIdBytes) zeros += "0,";
  // Fixes only the version and the method, so that a case can leave out the id, give it twice or
  // add a member of its own, which line_of does not allow.
  const auto head = [](const std::string& members) {
    return R"({"jsonrpc":"2.0","method":"visualization.render.grammar",)" + members + "}\n";
  };
  struct Case {
    const char* name;
    std::string line;
    bool quick;  // read by the quick scan, not handed back
  };
  // The numbers sit on the borders where a reader changes kind or rounds. 18446744073709551615 is
  // the largest unsigned 64-bit integer and the next value no longer fits; 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so reading it as one would change it. Being handed back
  // is no refusal either: an escaped key is false here, yet the test above expects such a line to
  // be read from its text.
  const Case cases[] = {
      {"plain rows", line_of(params), true},
      {"a repeated field in a row: the last counts",
       line_of(params_of("Point", R"([{"x":1,"y":2,"y":3},{"y":4,"x":5,"x":6}])")), true},
      {"integers at the edges",
       line_of(params_of("Point", R"([{"x":18446744073709551615,"y":-9223372036854775808},)"
                                  R"({"x":18446744073709551616,"y":-9223372036854775809},{"x":-0,"y":0}])")),
       true},
      {"floats at the edges", line_of(params_of("Line", R"([{"x":-0.0,"y":1E-400},{"x":-1e-400,"y":1.7976931348623157e308},)"
                                                       R"({"x":4.9e-324,"y":123456789012345678901234567890.5e-3}])")),
       true},
      {"floats the scanner reads: huge, subnormal, many digits, exponent forms",
       line_of(params_of("Line", R"([{"x":1e308,"y":1e-320},{"x":-1.7976931348623157E+308,"y":2.2250738585072011e-308},)"
                                 R"({"x":0.1,"y":0.30000000000000004},{"x":0.1000000000000000055511151231257827,"y":-0.0e0},)"
                                 R"({"x":9007199254740993.0,"y":1.5e+2},{"x":123456789012345678901234567890e-25,"y":5E-324},)"
                                 R"({"x":4.9406564584124654e-324,"y":2.4703282292062328e-324},{"x":7.3177701707893310e+15,"y":1e-7}])")),
       true},
      {"random doubles and integers", line_of(params_of("Point", random_number_rows())), true},
      {"integers past 2^53", line_of(params_of("Point", R"([{"x":9007199254740993,"y":-9007199254740993},)"
                                                       R"({"x":12345678901234567890,"y":-0}])")),
       true},
      {"texts, booleans, null and UTF-8", line_of(params_of("Point", "[{\"x\":1,\"y\":2,\"label\":\"caf\xC3\xA9 \xF0\x9F\x8C\xB8\","
                                                                     "\"ok\":true,\"no\":false,\"z\":null}]")),
       true},
      {"a fractional id", line_of(params, "1.50"), true},
      {"an id that is an object", line_of(params, R"({"a":[1,{"b":null}]})"), true},
      {"a notification", head(R"("params":)" + params), true},
      {"every member of the params",
       line_of(params_of("Bar", rows, R"(,"modality":"braille","validate_tufte":false,"domain":"finance")")), true},
      {"white space around the line", " \t" + line_of(params) + "  \r\n", true},
      // Handed back.
      {"a float past the range", line_of(params_of("Point", R"([{"x":1e400,"y":2}])")), false},
      {"a leading zero", line_of(params_of("Point", R"([{"x":01,"y":2}])")), false},
      {"a bare fraction", line_of(params_of("Point", R"([{"x":.5,"y":2}])")), false},
      {"a plus sign", line_of(params_of("Point", R"([{"x":+1,"y":2}])")), false},
      {"an exponent without digits", line_of(params_of("Point", R"([{"x":1e,"y":2}])")), false},
      {"a point without digits", line_of(params_of("Point", R"([{"x":1.,"y":2}])")), false},
      {"a word cut short", line_of(params_of("Point", R"([{"x":1,"y":tru}])")), false},
      {"an escaped key", line_of(params_of("Point", R"([{"\u0078":1,"y":2}])")), false},
      {"an escaped text", line_of(params_of("Point", R"([{"x":1,"y":2,"label":"a\nb"}])")), false},
      {"a raw control byte in a text", line_of(params_of("Point", "[{\"x\":1,\"y\":2,\"label\":\"a\tb\"}]")), false},
      {"invalid UTF-8", line_of(params_of("Point", "[{\"x\":1,\"y\":2,\"label\":\"\xFF\"}]")), false},
      {"an overlong UTF-8 form", line_of(params_of("Point", "[{\"x\":1,\"y\":2,\"label\":\"\xC0\xAF\"}]")), false},
      {"a byte-order mark", "\xEF\xBB\xBF" + line_of(params), false},
      {"the id given twice", head(R"("id":1,"id":2,"params":)" + params), false},
      {"the session given twice", line_of(params_of("Point", rows, R"(,"session_id":"t")")), false},
      {"a member the request does not list", head(R"("id":1,"extra":0,"params":)" + params), false},
      {"no jsonrpc", R"({"method":"visualization.render.grammar","id":1,"params":)" + params + "}\n", false},
      {"an id nested deep", line_of(params, std::string(120, '[') + std::string(120, ']')), false},
      {"an array id past its bound", line_of(params, "[" + zeros + "0]"), false},
      {"a row holding an object", line_of(params_of("Point", R"([{"x":{"v":1},"y":2}])")), false},
      {"trailing characters", line_of(params) + "x", false},
      {"a second value", line_of(params) + "{}", false},
      {"a zero byte after the line", line_of(params) + std::string(1, '\0'), false},
      {"a request written as the list of its fields",
       R"(["2.0","visualization.render.grammar",)" + params + ",3]\n", false},
      {"a line cut before its last brace", line_of(params).substr(0, line_of(params).size() - 2), false},
  };
  // Bytes after a line held in the server's read buffer, which would close a cut line.
  const std::string after(server::line_padding, '}');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::RequestHead quick_head;
    // The result carries the params and is null when the line is handed back; the method, the id
    // and the notification flag go into the head.
    const auto quick = read_grammar_line(c.line, quick_head);
    EXPECT_EQ(quick != nullptr, c.quick);
    // Read where it lies, the bytes after it untouched: the same request.
    const std::string held = c.line + after;
    server::RequestHead held_head;
    // The view ends where the line ends, and the last argument tells how many bytes lie beyond it.
    // In the case cut before its last brace, the next byte in the buffer is a brace that would
    // complete the request, so a scan that took it as part of the line would wrongly accept it.
    const auto in_place = read_grammar_line(std::string_view(held).substr(0, c.line.size()), held_head, after.size());
    EXPECT_EQ(in_place != nullptr, c.quick);
    // Expectations do not stop the test, so both pointers are checked again before use; a wrong
    // result above is then reported instead of crashing here.
    if (quick && in_place) {
      EXPECT_EQ(held_head.id.dump(), quick_head.id.dump());
      EXPECT_EQ(nlohmann::json(in_place->flat_data->json()).dump(), nlohmann::json(quick->flat_data->json()).dump());
    }
    if (quick) {
      // The strict reader reads the same line to the same request.
      viz::GrammarRenderRequest strict;
      server::RequestHead strict_head;
      // The callback runs where the params stand in the line and fills strict from there. The
      // assertion inside leaves only the callback, while the outer one ends the whole test, so the
      // comparisons below never run on a head that was not read.
      ASSERT_TRUE(server::read_request_head(
          c.line, [&](core::serial::Source& s) { ASSERT_TRUE(viz::read_grammar_text(s, strict)); }, strict_head));
      EXPECT_EQ(quick_head.method, strict_head.method);
      EXPECT_EQ(quick_head.id.dump(), strict_head.id.dump());
      EXPECT_EQ(quick_head.notification, strict_head.notification);
      EXPECT_EQ(quick->session_id, strict.session_id);
      EXPECT_EQ(quick->modality, strict.modality);
      EXPECT_EQ(quick->validate_tufte, strict.validate_tufte);
      EXPECT_EQ(quick->domain, strict.domain);
      // Dumped, so that number kinds and the sign of zero count.
      EXPECT_EQ(nlohmann::json(quick->flat_data->json()).dump(), nlohmann::json(strict.flat_data->json()).dump());
    }
    // Stands outside the check on quick because handed-back lines matter as much: whichever reader
    // took the line in the end, the answer must be the generic one, refusals and their wording
    // included.
    EXPECT_EQ(Tables::answer(t.text, c.line), Tables::answer(t.generic, c.line));
  }
}

TEST(GrammarText, TheReadMethodRunsAsTheTableRunsIt) {
  Tables t;
  int ran = 0, woken = 0;
  // Replaces the hook on the handler state that the tables share. It counts the job and runs it on
  // the spot, so the answer is still a real render.
  t.f.h->blocking = [&ran](std::function<ipc::JsonRpcResponse()> job) -> boost::asio::awaitable<ipc::JsonRpcResponse> {
    ++ran;
    co_return job();
  };
  // A table of its own, because the one in Tables was installed without a watcher.
  server::RpcHandlers watched{t.f.graph, "kez0", nullptr};
  // The predicate names the methods to watch and the callback is what runs for them, here counting
  // one call for each watched render.
  install_into(watched, t.handlers, [](std::string_view m) { return m == "visualization.render.grammar"; },
               [&woken] { ++woken; });
  const std::string line = line_of(params_of("Point", R"([{"x":1,"y":2}])"));
  // Makes sure that the line can take the text path; otherwise the counts below could come from
  // the generic one and prove nothing about it. Since ran is 1 after this and the answer, reading
  // the params alone does not run the method.
  ASSERT_TRUE(watched.read_text_params(line));
  // Looks for a field of a finished render, as a refusal could also come back without failing the
  // helper.
  EXPECT_NE(Tables::answer(watched, line).find(R"("scene_nodes":)"), std::string::npos);
  EXPECT_EQ(ran, 1);  // on the blocking pool, as the method's table entry says
  EXPECT_EQ(woken, 1);  // and the window that shows grammar renders learns of it
}

}  // namespace
}  // namespace orvane::handlers::testing
