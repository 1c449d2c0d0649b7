/*
 * Sends JSON-RPC text through ipc_request of a started runtime and holds what comes back against
 * exact strings, parsed trees or the results of the direct calls. A readable request ends in an
 * answer, or in empty text when it is a notification, while unreadable text and a runtime that is
 * not Running end in a PlatformError. The fixture supplies a running runtime with stub metrics, so
 * answers stay predictable; cases that need other metrics build their own. The last test works on
 * its own and measures the size and memory cost of one large rendering through the process figures
 * in /proc.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/embed/embedded_runtime.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::embed {
namespace {

using core::platform_metrics::PlatformMetrics;
using core::platform_metrics::ResourceSnapshot;
using core::platform_metrics::StubMetrics;
using nlohmann::json;

// A source with fixed figures, for the narrowing of the metrics answer.
class FixedMetrics final : public PlatformMetrics {
 public:
  explicit FixedMetrics(ResourceSnapshot s) : s_(s) {}
  // Returns the same figures on each call, so an expected answer can be written out in advance.
  ResourceSnapshot snapshot() const override { return s_; }
  bool available() const override { return true; }
  // This text comes back as the `source` member of the metrics answer, which shows that the
  // injected object was asked.
  std::string_view source_id() const override { return "fixed"; }

 private:
  ResourceSnapshot s_;
};

// GoogleTest builds a new fixture for each TEST_F, so a test that pauses or stops `rt` leaves the
// others unaffected.
class DispatcherTest : public ::testing::Test {
 protected:
  // The start is needed here: ipc_request throws InvalidTransition from Created, before it looks
  // at the request.
  DispatcherTest() : rt(EmbedConfig(Platform::Desktop), std::make_unique<StubMetrics>()) { rt.start(); }

  // Builds the expected error answer with its members in sorted order, as the runtime writes them.
  // `id` is inserted as raw JSON, so a string id has to bring its own quotes, as in R"("x")"; the
  // default fits requests whose id is absent.
  std::string error(std::int64_t code, const std::string& message, const std::string& id = "null") {
    // Doubled braces are literal ones to fmt. The message goes through json::dump to get its
    // quotes and escapes, for example around the quoted scene name or the backticks of a parameter
    // name.
    return fmt::format(R"({{"error":{{"code":{},"message":{}}},"id":{},"jsonrpc":"2.0"}})", code, json(message).dump(),
                       id);
  }

  EmbeddedRuntime rt;
};

// Compares whole answers as text, so member order, spacing and number format are part of what is
// checked, not only the values.
TEST_F(DispatcherTest, AnswersByteForByte) {
  // The processor count depends on the host, so the expected metrics answer is formatted with it;
  // the other figures come from the stub as zeros.
  const auto cpus = core::platform_metrics::available_cpu_count();
  // A missing binding and a null one both end in this message. Column 0 means that the binding
  // text ended before its first character.
  const std::string eof = "invalid DataBinding JSON: EOF while parsing a value at line 1 column 0";
  // Column 21 is the closing quote of "pie" in {"channel_type":"pie". The case that sends `id`
  // ahead of `channel_type` expects 21 as well, though the quote stands at column 30 of the
  // binding as sent: the position counts in a text with sorted members.
  const std::string pie =
      "serialization error: invalid DataBinding JSON: unknown variant `pie`, expected one of `timeseries`, "
      "`distribution`, `bar`, `gauge`, `heatmap`, `scatter3d`, `scatter`, `fieldmap`, `game_scene`, "
      "`soundscape`, `spectrum`, `genome_track`, `circular_map`, `color_grid` at line 1 column 21";
  // Shared by the cases that vary everything except the method and the id 1, so a difference shows
  // that an ignored member had an effect.
  const std::string health = R"({"id":1,"jsonrpc":"2.0","result":{"state":"Running","status":"ok"}})";
  // An array of 1001 numbers, 5003 bytes long, used as an id: the answer must repeat it whole,
  // without a length limit at this size.
  std::string long_id = "[";
  for (int i = 0; i < 1000; ++i) long_id += "1234,";
  long_id += "5]";
  struct Case {
    std::string request;
    // Empty when the request is a notification, which gets no answer even if its method is
    // unknown.
    std::string answer;
  };
  const std::vector<Case> cases = {
      // Requests without "id" are notifications: they run and get no answer.
      {R"({"jsonrpc":"2.0","method":"health.check"})", ""},
      {R"({"method":"no.such"})", ""},
      {R"({"jsonrpc":"2.0","method":"health.check","id":1})",
       R"({"id":1,"jsonrpc":"2.0","result":{"state":"Running","status":"ok"}})"},
      {R"({"method":"health.check","id":null})", R"({"id":null,"jsonrpc":"2.0","result":{"state":"Running","status":"ok"}})"},
      {R"({"method":"ov.state","id":{"b":1,"a":[true]}})",
       R"({"id":{"a":[true],"b":1},"jsonrpc":"2.0","result":{"state":"Running"}})"},
      {R"({"method":"capabilities.list","id":"c"})",
       R"({"id":"c","jsonrpc":"2.0","result":{"capabilities":["ov.render_svg","ov.render_binding","ov.render_webgl",)"
       R"("ov.state","ov.scenarios","ov.metrics","health.check","capabilities.list"]}})"},
      {R"({"jsonrpc":"2.0","method":"ov.metrics","id":1})",
       fmt::format(R"({{"id":1,"jsonrpc":"2.0","result":{{"cpu_count":{},"cpu_percent":0.0,"memory_percent":0.0,)"
                   R"("memory_total":0,"memory_used":0,"source":"stub"}}}})",
                   cpus)},
      // Invalid requests, answered even without an id.
      {"[1,2]", error(-32600, "Invalid Request: batch requests are not supported")},
      {"[]", error(-32600, "Invalid Request: batch requests are not supported")},
      {R"([{"method":"health.check","id":1}])", error(-32600, "Invalid Request: batch requests are not supported")},
      {R"("health.check")", error(-32600, "Invalid Request: not an object")},
      {"7", error(-32600, "Invalid Request: not an object")},
      {"null", error(-32600, "Invalid Request: not an object")},
      {"{}", error(-32600, "Invalid Request: method must be a string")},
      {R"({"method":7})", error(-32600, "Invalid Request: method must be a string")},
      {R"({"method":null,"id":4})", error(-32600, "Invalid Request: method must be a string", "4")},
      {R"({"method":7,"id":"x"})", error(-32600, "Invalid Request: method must be a string", R"("x")")},
      {R"({"method":"","id":1})", error(-32601, "unknown method: ", "1")},
      {R"({"method":"Health.Check","id":1})", error(-32601, "unknown method: Health.Check", "1")},
      // Parameters.
      {R"({"method":"ov.render_svg","id":1,"params":{"builder_id":5}})",
       error(-32602, "invalid params: `builder_id` must be a string", "1")},
      {R"({"method":"ov.render_svg","id":1,"params":{"scene_name":["daily_et0"]}})",
       error(-32602, "invalid params: `scene_name` must be a string", "1")},
      {R"({"method":"ov.render_binding","id":1,"params":{"domain":7}})",
       error(-32602, "invalid params: `domain` must be a string", "1")},
      {R"({"method":"ov.render_svg","id":2,"params":{"builder_id":"nope"}})",
       error(-32000, "invalid configuration: unknown scenario builder: nope", "2")},
      {R"({"method":"ov.render_svg","id":2,"params":{"builder_id":"welmoor.et0","scene_name":"yearly"}})",
       error(-32000, "invalid configuration: unknown scene 'yearly' in builder 'welmoor.et0'", "2")},
      {R"({"method":"ov.render_binding","id":3})", error(-32000, "serialization error: " + eof, "3")},
      {R"({"method":"ov.render_webgl","id":3,"params":{"binding":null}})",
       error(-32000, "serialization error: " + eof, "3")},
      {R"({"method":"ov.render_binding","id":3,"params":{"binding":{"channel_type":"pie"}}})",
       error(-32000,
             "serialization error: invalid DataBinding JSON: unknown variant `pie`, expected one of `timeseries`, "
             "`distribution`, `bar`, `gauge`, `heatmap`, `scatter3d`, `scatter`, `fieldmap`, `game_scene`, "
             "`soundscape`, `spectrum`, `genome_track`, `circular_map`, `color_grid` at line 1 column 21",
             "3")},
      // Members and params of every shape: params that are no object read as none, a repeated
      // key counts as its last, a member of no use is passed over.
      {R"({"jsonrpc":"2.0","id":1,"method":"health.check","params":[1,{"a":2}]})", health},
      {R"({"jsonrpc":"2.0","id":1,"method":"health.check","params":"x"})", health},
      {R"({"jsonrpc":"2.0","id":1,"method":"health.check","params":null})", health},
      {R"({"params":{"x":[1,2,3]},"jsonrpc":"2.0","id":1,"method":"health.check"})", health},
      {R"({"jsonrpc":2,"method":"health.check","id":1})", health},
      {R"({"jsonrpc":"2.0","method":"health.check","id":1,"extra":{"a":[1]}})", health},
      {R"({"jsonrpc":"2.0","method":"no.such","method":"health.check","id":1})", health},
      {R"({"jsonrpc":"2.0","method":"health.check","id":2,"id":1})", health},
      {R"({"jsonrpc":"2.0","method":"health.check","id":1,"params":{},"params":{"x":1}})", health},
      {R"({"jsonrpc":"2.0","method":"health.liveness","params":{"x":[1]}})", ""},
      {R"({"jsonrpc":"2.0","method":"health.liveness","id":[1,{"b":2}],"params":{"x":[1]}})",
       error(-32601, "unknown method: health.liveness", R"([1,{"b":2}])")},
      {" \n\t" + std::string(R"({"jsonrpc":"2.0","method":"health.liveness","id":1})") + "\r\n",
       error(-32601, "unknown method: health.liveness", "1")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ov.render_svg","params":{"builder_id":5,"builder_id":"nope"}})",
       error(-32000, "invalid configuration: unknown scenario builder: nope", "1")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ov.render_svg","params":{"builder_id":"nope","builder_id":5}})",
       error(-32602, "invalid params: `builder_id` must be a string", "1")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ov.render_svg","params":{"bu\u0069lder_id":"nope","x":{"builder_id":5}}})",
       error(-32000, "invalid configuration: unknown scenario builder: nope", "1")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ov.render_svg","params":{"builder_id":5,"builder_id":null,"scene_name":"yearly"}})",
       error(-32000, "invalid configuration: unknown scene 'yearly' in builder 'welmoor.et0'", "1")},
      {R"({"jsonrpc":"2.0","id":3,"method":"ov.render_binding","params":{"binding":{"channel_type":"pie"},"domain":null}})",
       error(-32000, pie, "3")},
      {R"({"jsonrpc":"2.0","id":3,"method":"ov.render_binding","params":{"domain":"d","binding":{"channel_type":"bar","id":"b"},"binding":[1]}})",
       error(-32000,
             "serialization error: invalid DataBinding JSON: invalid type: integer `1`, expected variant identifier "
             "at line 1 column 2",
             "3")},
      {R"({"jsonrpc":"2.0","id":3,"method":"ov.render_binding","params":{"binding":{"id":"b","channel_type":"pie"}}})",
       error(-32000, pie, "3")},
      {R"({"jsonrpc":"2.0","id":1,"method":"health.check","params":)" + std::string(126, '[') + std::string(126, ']') + "}",
       health},
      {R"({"jsonrpc":"2.0","id":)" + long_id + R"(,"method":"health.check"})",
       R"({"id":)" + long_id + R"(,"jsonrpc":"2.0","result":{"state":"Running","status":"ok"}})"},
  };
  // All cases share one runtime, so a request that changed its state would break the ones after
  // it.
  for (const auto& c : cases) {
    // The assertion below is the same for each case; the trace tells which request failed.
    SCOPED_TRACE(c.request);
    EXPECT_EQ(rt.ipc_request(c.request), c.answer);
  }
}

// Params of megabytes that no method reads are answered as if they were not there, also where
// their value as a tree would hold many times their text.
TEST_F(DispatcherTest, LargeParamsAreAnsweredAsNone) {
  // About 2 MiB of text: 1,048,576 repetitions of a two-byte element inside one object member.
  std::string numbers = R"({"x":[)";
  for (int i = 0; i < (1 << 20); ++i) numbers += "7,";
  numbers += "7]}";
  // About 3 MiB of text. Each three-byte element is an array of its own, so a tree would need a
  // node for every one of them.
  std::string empties = "[";
  for (int i = 0; i < (1 << 20); ++i) empties += "[],";
  empties += "[]]";
  // The three cover a method that takes no parameters, an unknown one that ends in an error, and
  // one that does look for members but finds neither `builder_id` nor `scene_name` in these
  // values.
  for (const std::string method : {"health.check", "health.liveness", "ov.render_svg"}) {
    // The object is left open so that the lines below can close it with or without params.
    const std::string head = R"({"jsonrpc":"2.0","id":9,"method":")" + method + '"';
    // The answer without params is the reference; it may be a result or an error, as long as the
    // large values do not change it.
    const std::string answer = rt.ipc_request(head + "}");
    // Pointers keep the loop from copying megabytes of text for each method.
    for (const std::string* params : {&numbers, &empties}) {
      // Eight characters are enough to tell the two values apart: {"x":[7, and [[],[],[ .
      SCOPED_TRACE(method + " " + params->substr(0, 8));
      EXPECT_EQ(rt.ipc_request(head + R"(,"params":)" + *params + "}"), answer);
      // Here params come before the method, so they must be passed over while the method is still
      // unknown. Without an id the answer is empty, for the unknown method too.
      EXPECT_EQ(rt.ipc_request(R"({"jsonrpc":"2.0","params":)" + *params + R"(,"method":")" + method + R"("})"), "");
    }
  }
}

// Percentages are single precision and are widened only for output, so the expected digits are
// those of the nearest float.
TEST_F(DispatcherTest, MetricsNarrowToSinglePrecision) {
  struct Case {
    ResourceSnapshot snapshot;
    const char* result;
  };
  // JSON has no form for NaN, and the answer carries null in its place.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The snapshot holds processor load, total memory, used memory and processor count, in this
  // order. In the first case 1 of 3 gives 33.33333206176758, the float nearest to a third of 100.
  // In the second, a total of 0 gives 0.0 rather than a division by zero, and 0.1f shows its
  // widened digits. In the third, 8 of 8 gives 100.0.
  const std::vector<Case> cases = {
      {{12.5f, 3, 1, 4},
       R"({"cpu_count":4,"cpu_percent":12.5,"memory_percent":33.33333206176758,"memory_total":3,"memory_used":1,"source":"fixed"})"},
      {{0.1f, 0, 0, 1},
       R"({"cpu_count":1,"cpu_percent":0.10000000149011612,"memory_percent":0.0,"memory_total":0,"memory_used":0,"source":"fixed"})"},
      {{nan, 8, 8, 2},
       R"({"cpu_count":2,"cpu_percent":null,"memory_percent":100.0,"memory_total":8,"memory_used":8,"source":"fixed"})"},
  };
  for (const auto& c : cases) {
    // The metrics source is handed over at construction, so each case needs a runtime of its own,
    // started before it is asked.
    EmbeddedRuntime fixed(EmbedConfig(Platform::Desktop), std::make_unique<FixedMetrics>(c.snapshot));
    fixed.start();
    EXPECT_EQ(fixed.ipc_request(R"({"method":"ov.metrics","id":1})"),
              fmt::format(R"({{"id":1,"jsonrpc":"2.0","result":{}}})", c.result));
  }
}

// Leaves out the metrics argument, unlike the fixture, and so depends on a host with /proc.
TEST_F(DispatcherTest, TheDefaultMetricsSourceIsProcfs) {
  EmbeddedRuntime detected{EmbedConfig(Platform::Desktop)};
  detected.start();
  const json answer = json::parse(detected.ipc_request(R"({"method":"ov.metrics","id":1})"));
  EXPECT_EQ(answer["result"]["source"], "procfs");
  // The amount differs between hosts; above zero is enough to show that a real figure was read.
  EXPECT_GT(answer["result"]["memory_total"].get<std::uint64_t>(), 0u);
}

// The order of the list is checked too: positions 0, 4 and 7 in the answer and 1 in the direct
// call each have a fixed builder.
TEST_F(DispatcherTest, ScenariosListTheEightBuilders) {
  const json answer = json::parse(rt.ipc_request(R"({"method":"ov.scenarios","id":1})"));
  const json& list = answer["result"]["scenarios"];
  // Stops the test on a wrong size, since indexing a constant JSON array past its end is
  // undefined.
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0].dump(),
            R"({"domain":"agriculture","id":"welmoor.et0","name":"ET0 Reference Evapotranspiration","scenes":["daily_et0","monthly_et0"]})");
  EXPECT_EQ(list[7]["id"], "istrelle.spectral_reconstruction");
  EXPECT_EQ(list[4]["domain"], "measurement");
  // The direct call must report as many builders as the answer does.
  const auto infos = rt.list_scenarios();
  ASSERT_EQ(infos.size(), 8u);
  EXPECT_EQ(infos[1].name, "Richards PDE Soil Moisture");
}

// The request path must add nothing of its own: each rendering equals what the direct method
// returns for the same arguments.
TEST_F(DispatcherTest, RenderingsMatchTheDirectCalls) {
  const std::string binding =
      R"({"channel_type":"bar","id":"b","label":"Bars","categories":["a","b"],"values":[1,2],"unit":"kg"})";

  // Without params the default builder and scene are drawn, which the direct call below names in
  // full.
  const std::string svg_answer = rt.ipc_request(R"({"method":"ov.render_svg","id":[1,"a"]})");
  const json svg = json::parse(svg_answer);
  EXPECT_EQ(svg["result"]["svg"], rt.render_svg("welmoor.et0", "daily_et0"));
  // Parsing and dumping again gives the same text only if the answer is compact, has sorted keys
  // and escapes the SVG as json::dump does.
  EXPECT_EQ(svg_answer, svg.dump());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(svg["result"]["svg"].get<std::string>().rfind("<svg", 0), 0u);

  const json monthly = json::parse(rt.ipc_request(
      R"({"method":"ov.render_svg","id":1,"params":{"builder_id":"welmoor.et0","scene_name":"monthly_et0"}})"));
  EXPECT_EQ(monthly["result"]["svg"], rt.render_svg("welmoor.et0", "monthly_et0"));

  // The binding travels as a nested object here, while the direct call takes it as text; both must
  // give the same drawing.
  const json bar = json::parse(rt.ipc_request(
      fmt::format(R"({{"method":"ov.render_binding","id":1,"params":{{"binding":{},"domain":"x"}}}})", binding)));
  EXPECT_EQ(bar["result"]["svg"], rt.render_binding_svg(binding, std::string("x")));

  const json webgl = json::parse(
      rt.ipc_request(fmt::format(R"({{"method":"ov.render_webgl","id":1,"params":{{"binding":{}}}}})", binding)));
  ASSERT_TRUE(webgl["result"].is_object());
  // The direct call returns JSON text, and the answer holds the same document as an object rather
  // than as a quoted string. Comparing parsed values leaves formatting out.
  EXPECT_EQ(webgl["result"], json::parse(rt.render_binding_webgl(binding, std::nullopt)));
  EXPECT_TRUE(webgl["result"].contains("draw_calls"));

  // Each listed builder and scene must be one that render_svg accepts, so the list can be used to
  // form requests.
  for (const auto& info : rt.list_scenarios()) {
    for (const auto& scene : info.scenes) {
      SCOPED_TRACE(info.id + "/" + scene);
      EXPECT_FALSE(rt.render_svg(info.id, scene).empty());
    }
  }
}

TEST_F(DispatcherTest, RefusalsOutsideRunningAndUnreadableText) {
  // compile_scene is not tied to Running: it works here and again at the end on a runtime that was
  // not started.
  EXPECT_NO_THROW(rt.compile_scene("welmoor.et0", "daily_et0"));
  // Depth must be refused at a fixed limit. A parser that recursed through all 100,000 levels
  // could exhaust the stack instead of throwing.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // This head is 57 characters long, so a value placed after {"x": starts at column 63. The
  // expected columns follow from that: in 01 the fault is the second digit, at 64.
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"health.check","params":)";
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const auto bad = [](const std::string& fault) { return "serialization error: invalid JSON-RPC request: " + fault; };
  // Unreadable text throws and yields no error answer, unlike readable JSON that is not a valid
  // request. With 127 brackets after the head, the request object is level 1 and the last bracket
  // is level 128, at column 57 + 127 = 184. The 100,000 brackets fail at the same column, so the
  // depth beyond the limit is not read.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"", "serialization error: invalid JSON-RPC request: EOF while parsing a value at line 1 column 0"},
      {"{\"method\":", "serialization error: invalid JSON-RPC request: EOF while parsing a value at line 1 column 10"},
      {"not json", "serialization error: invalid JSON-RPC request: expected ident at line 1 column 2"},
      {"<html>", "serialization error: invalid JSON-RPC request: expected value at line 1 column 1"},
      {"{\"method\":\"health.check\",\"id\":1} x",
       "serialization error: invalid JSON-RPC request: trailing characters at line 1 column 34"},
      {"{\"method\":\"\xff\",\"id\":1}",
       "serialization error: invalid JSON-RPC request: invalid unicode code point at line 1 column 12"},
      {deep, "serialization error: invalid JSON-RPC request: recursion limit exceeded at line 1 column 128"},
      // Faults inside params, found as they are found in the rest of the request.
      {head + "{\"x\":\"\xff\"}}", bad("invalid unicode code point at line 1 column 64")},
      {head + R"({"x":"\ud800"}})", bad("unexpected end of hex escape at line 1 column 69")},
      {head + R"({"x":1e999}})", bad("number out of range at line 1 column 67")},
      {head + R"({"x":01}})", bad("invalid number at line 1 column 64")},
      {head + R"({"x":[1,]}})", bad("trailing comma at line 1 column 66")},
      {head + R"({"x":tru}})", bad("expected ident at line 1 column 66")},
      {head + R"({"x":1 2}})", bad("expected `,` or `}` at line 1 column 65")},
      {head + R"({"x":1,"x"}})", bad("expected `:` at line 1 column 68")},
      {head + R"({"x":1})", bad("EOF while parsing an object at line 1 column 64")},
      {head + nested(127) + "}", bad("recursion limit exceeded at line 1 column 184")},
      {head + nested(100000) + "}", bad("recursion limit exceeded at line 1 column 184")},
  };
  for (const auto& [text, message] : unreadable) {
    // Shortened because the deepest inputs are 200,000 characters and more.
    SCOPED_TRACE(text.substr(0, 40));
    try {
      (void)rt.ipc_request(text);
      // Reached only if no exception came; without it an answered request would pass unnoticed.
      ADD_FAILURE() << "answered";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Serialization);
      EXPECT_EQ(std::string(e.what()), message);
    }
  }

  rt.on_pause();
  // Returns the error text of a refused call, or "no error" when the call returns, so that a
  // missing refusal fails the comparison. Other exception types pass through and fail the test.
  const auto refused = [&](auto&& call) {
    try {
      call();
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::InvalidTransition);
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The state is checked before the text is parsed: invalid JSON gets the transition error here,
  // not the serialization error it got while Running.
  EXPECT_EQ(refused([&] { (void)rt.ipc_request("not even json"); }),
            "invalid state transition: cannot ipc_request from Paused");
  EXPECT_EQ(refused([&] { (void)rt.render_svg("welmoor.et0", "daily_et0"); }),
            "invalid state transition: cannot render_svg from Paused");
  EXPECT_EQ(refused([&] { (void)rt.render_binding_svg("", std::nullopt); }),
            "invalid state transition: cannot render_binding_svg from Paused");
  EXPECT_EQ(refused([&] { (void)rt.render_binding_webgl("", std::nullopt); }),
            "invalid state transition: cannot render_binding_webgl from Paused");
  // Stopping is allowed from Paused, so no resume is needed in between.
  rt.stop();
  EXPECT_EQ(refused([&] { (void)rt.ipc_request("{}"); }), "invalid state transition: cannot ipc_request from Stopped");
  EmbeddedRuntime created{EmbedConfig(Platform::Desktop)};
  EXPECT_EQ(refused([&] { (void)created.ipc_request("{}"); }),
            "invalid state transition: cannot ipc_request from Created");
  EXPECT_NO_THROW(created.compile_scene("welmoor.et0", "daily_et0"));
}

}  // namespace
}  // namespace orvane::embed

namespace orvane::embed {
namespace {

// Reads one figure of this process from /proc, in bytes. `field` is matched at the start of a line
// and should include its colon. stoull skips the blanks and stops at the unit, so "VmRSS:   2048
// kB" gives 2048 * 1024 = 2097152. A field that is not found gives 0.
std::size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024u;
  }
  return 0;
}

// A 100-byte request for a 1024 x 1024 colour grid as WebGL: the grid is drawn as far as its
// document fits an answer (64 MiB), and the render raises the peak resident size by no more than
// the render budget (256 MiB), instead of building the whole grid's document and then refusing it.
TEST(EmbedLimits, AWebGlGridIsDrawnAsFarAsItsAnswerFits) {
  EmbeddedRuntime rt(EmbedConfig(Platform::Desktop), std::make_unique<core::platform_metrics::StubMetrics>());
  rt.start();
  const std::string request =
      R"({"method":"ov.render_webgl","id":1,"params":{"binding":{"channel_type":"color_grid","id":"c","label":"C",)"
      R"("cols":1024,"rows":1024,"colors":[],"reveal_fraction":1}}})";
  // The temporary stream is destroyed at the end of this statement, which writes the text out
  // before the next line takes its reading.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current set
  const std::size_t before = status_bytes("VmRSS:");
  const std::string answer = rt.ipc_request(request);
  // Read before the answer is parsed below, as the parsed tree would otherwise count towards the
  // peak.
  const std::size_t peak = status_bytes("VmHWM:");
  EXPECT_LE(answer.size(), std::size_t{64} << 20);
  // The values are unsigned, so a peak below the starting figure is taken as 0 instead of wrapping
  // to a huge number.
  EXPECT_LE(peak > before ? peak - before : 0, std::size_t{256} << 20);
  const json doc = json::parse(answer);
  // An error answer has no `result`; the test stops here and shows only the first 300 characters
  // of what may be megabytes.
  ASSERT_TRUE(doc.contains("result")) << answer.substr(0, 300);
  const std::size_t cells = doc["result"]["draw_calls"].size();
  // Together the two bounds show a partial drawing: well past a token few cells, yet short of the
  // full 1,048,576.
  EXPECT_GT(cells, 10'000u);
  EXPECT_LT(cells, 1024u * 1024u);
}

}  // namespace
}  // namespace orvane::embed
