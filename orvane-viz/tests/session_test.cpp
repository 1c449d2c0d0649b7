// The session engine end to end: params JSON through the record and the state operation to the
// result JSON, with the real compilers and a clock advanced by hand.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/testing/isolated.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/shared_state.hpp"
#include "orvane/viz/state.hpp"

namespace orvane::viz {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using DB = types::DataBinding;

// Drives the visualization state from request JSON to result JSON and checks sessions, compiled
// scenes, streaming, exports and caps. The fixture's helpers build the params, read them into a
// record, call the state and turn the answer back into JSON, so that a test reads as a series of
// requests. Time moves only when a test advances the clock, whose copies share one instant with
// the function given to the state. Further tests leave the fixture for a shared state with two
// threads, for budgets, and for peak memory under requests that expand into large scenes.
struct ManualClock {
  std::shared_ptr<MonotonicInstant> t = std::make_shared<MonotonicInstant>(MonotonicInstant{} + 100s);
  // The returned function holds its own share of the instant, so it sees later advances and stays
  // valid after this object is gone.
  MonotonicClock fn() const {
    return [t = t] { return *t; };
  }
  void advance(std::chrono::nanoseconds d) const { *t += d; }
};

// The y values are twice the x values, so series of different lengths differ in content as well.
// The point count is what tests vary to tell two channels apart or to make a scene large.
std::string series(const std::string& id, int points = 3) {
  json xs = json::array(), ys = json::array();
  for (int i = 0; i < points; ++i) {
    xs.push_back(i);
    ys.push_back(i * 2.0);
  }
  return json{{"channel_type", "timeseries"}, {"id", id}, {"label", "L"}, {"x_label", "t"}, {"y_label", "v"},
              {"unit", "u"}, {"x_values", xs}, {"y_values", ys}}.dump();
}
// The id goes into the text as it is, so it must not contain quotes or backslashes; series builds
// its text through json and escapes them.
std::string gauge(const std::string& id) {
  return R"({"channel_type":"gauge","id":")" + id +
         R"(","label":"G","value":1,"min":0,"max":10,"unit":"u","normal_range":[0,5],"warning_range":[5,8]})";
}
constexpr const char* kGrammar =
    R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
    R"("geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})";

// The members are built in the order declared: the clock must come before the state, which takes
// its time function from it. Each test gets a fresh pair, so no session carries over from one test
// to the next.
class Engine : public ::testing::Test {
 protected:
  ManualClock clock;
  VisualizationState state{clock.fn()};

  json render(const std::string& params) {
    return to_value(state.handle_render(read_request<VisualizationRenderRequest>(json::parse(params))));
  }
  // Takes bindings as finished JSON texts and joins them with commas; an empty list gives
  // "bindings":[] and still makes a session.
  json render_session(const std::string& id, const std::vector<std::string>& bindings) {
    std::string list;
    for (const auto& b : bindings) list += (list.empty() ? "" : ",") + b;
    return render(R"({"session_id":")" + id + R"(","title":"T","bindings":[)" + list + "]}");
  }
  // The extra text goes inside the request object after data, so it has to begin with a comma, as
  // in ,"modality":"braille". Without it the modality is svg and the Tufte check runs.
  json grammar(const std::string& id, const std::string& extra = "") {
    return to_value(state.handle_grammar_render(read_request<GrammarRenderRequest>(json::parse(
        R"({"session_id":")" + id + R"(","grammar":)" + kGrammar + R"(,"data":[{"x":1,"y":2},{"x":2,"y":3}])" + extra +
        "}"))));
  }
  // The operation is raw JSON text put straight into the request, so the helper can send any
  // variant, including ones that do not suit the binding.
  json stream(const std::string& id, const std::string& binding, const std::string& op) {
    return to_value(state.handle_stream_update(read_request<StreamUpdateRequest>(
        json::parse(R"({"session_id":")" + id + R"(","binding_id":")" + binding + R"(","operation":)" + op + "}"))));
  }
  json status(const std::string& id) { return to_value(state.handle_session_status(id)); }
  json dismiss(const std::string& id) {
    return to_value(state.handle_dismiss(read_request<DismissRequest>(json{{"session_id", id}}).session_id));
  }
  json exported(const std::string& id, const std::string& format) {
    return to_value(state.handle_export(read_request<ExportRequest>(json{{"session_id", id}, {"format", format}})));
  }
};

TEST_F(Engine, RenderStatusAndSceneKeys) {
  EXPECT_TRUE(state.all_bindings().empty());
  EXPECT_FALSE(state.session_bindings("s"));
  EXPECT_FALSE(state.grammar_scene("s"));

  EXPECT_EQ(render_session("s", {series("a"), series("b")}).dump(),
            R"({"bindings_accepted":2,"session_id":"s","status":"rendering"})");
  EXPECT_TRUE(state.binding_scene("s", "a"));
  EXPECT_FALSE(state.grammar_scene("s"));
  EXPECT_EQ(state.all_bindings().size(), 2u);
  // Time passes without a stream update, so last_update_secs shows 1.5, the time since the render.
  clock.advance(1500ms);
  const json st = status("s");
  EXPECT_EQ(st["exists"], true);
  EXPECT_EQ(st["binding_count"], 2);
  EXPECT_DOUBLE_EQ(st["last_update_secs"].get<double>(), 1.5);
  EXPECT_FALSE(st.contains("domain"));
  EXPECT_EQ(status("nobody").dump(),
            R"({"backpressure_active":false,"binding_count":0,"exists":false,"frame_count":0,"last_update_secs":0.0,"session_id":"nobody"})");

  // Grammar, dashboard and submitted scenes share the bare id; the latest wins.
  grammar("s");
  ASSERT_TRUE(state.compiled_scene("s"));
  EXPECT_EQ(state.compiled_scene("s")->grammar.data_source, "d");
  state.handle_dashboard_render(read_request<DashboardRenderRequest>(
      json::parse(R"({"session_id":"s","title":"D","bindings":[)" + series("a") + "]}")));
  EXPECT_EQ(state.compiled_scene("s")->grammar.data_source, "dashboard");
  // The two channels a and b have a scene each, and the grammar and dashboard renders share one
  // more under the bare id: three, not four.
  EXPECT_EQ(state.scene_count(), 3u);
  // Storing replaces the shared scene, which is why the count below is unchanged and the data
  // source is now the empty one of a default entry.
  state.store_scene("s", CompiledBinding{});
  EXPECT_EQ(state.compiled_scene("s")->grammar.data_source, "");
  EXPECT_EQ(state.scene_count(), 3u);
}

TEST_F(Engine, RerenderStartsAfreshAndDropsScenesOfMissingChannels) {
  // A session with no channels still exists, so existence cannot be judged by the binding count.
  EXPECT_EQ(render_session("e", {})["bindings_accepted"], 0);
  EXPECT_EQ(status("e")["exists"], true);

  render_session("s", {series("a"), series("b")});
  // Sets the frame count to 1, so that the return to 0 after the next render shows the session was
  // built anew.
  stream("s", "a", R"({"type":"append","x_values":[9],"y_values":[9]})");
  EXPECT_EQ(status("s")["frame_count"], 1);
  render_session("s", {series("a")});
  EXPECT_EQ(status("s")["frame_count"], 0);
  EXPECT_EQ(status("s")["binding_count"], 1);
  EXPECT_FALSE(state.binding_scene("s", "b"));

  // Two channels with one id: both kept, the later one compiled.
  render_session("d", {series("x", 2), series("x", 5)});
  // The session list and the scene table treat a repeated id differently: the list holds both
  // channels, while the table has one entry per id, which ends up with the five-point series.
  EXPECT_EQ(state.session_bindings("d")->size(), 2u);
  EXPECT_EQ(std::get<DB::TimeSeries>(state.compiled_binding("d", "x")->binding->variant).x_values.size(), 5u);
}

// Joined with a colon, session "a" with channel "b:x" and session "a:b" with channel "x" would
// both be "a:b:x". The test keeps the two side by side, dismisses the first and expects the second
// to be untouched, along with the grammar scene of "a:b".
TEST_F(Engine, SessionIdsWithColonsStayApart) {
  render_session("a", {series("b:x")});
  render_session("a:b", {series("x")});
  grammar("a:b");
  EXPECT_EQ(state.scene_count(), 3u);
  EXPECT_EQ(dismiss("a").dump(), R"({"dismissed":true,"session_id":"a"})");
  EXPECT_TRUE(state.binding_scene("a:b", "x"));
  EXPECT_TRUE(state.grammar_scene("a:b"));
  EXPECT_TRUE(state.session("a:b"));
  EXPECT_FALSE(state.binding_scene("a", "b:x"));
  EXPECT_EQ(state.scene_count(), 2u);

  EXPECT_EQ(dismiss("never")["dismissed"], false);
  // A grammar render makes a scene but no session. Dismissing its id still counts as having
  // removed something the first time, and not the second.
  grammar("only-grammar");
  EXPECT_EQ(dismiss("only-grammar")["dismissed"], true);
  EXPECT_EQ(dismiss("only-grammar")["dismissed"], false);
  // Declarative scenes and textures stay.
  state.put_declarative_scene("a:b", DeclarativeScene{"g", JsonValue(), "json", false});
  dismiss("a:b");
  EXPECT_EQ(state.declarative_scenes().size(), 1u);
}

// Follows the flag through its whole course: 130 updates inside one second pass, the next one sets
// it, a cool-down of 200 ms holds it, and an update after a quiet spell clears it. The update is
// still accepted while the flag is set; it is a signal to the sender and not a refusal.
TEST_F(Engine, BackpressureBoundaryAndCooldown) {
  render_session("s", {series("b")});
  const std::string op = R"({"type":"append","x_values":[1],"y_values":[2]})";
  // These run from 0 to 129 ms, so they all lie within one second when the next update arrives at
  // 130 ms.
  for (int i = 0; i < 130; ++i) {
    const json r = stream("s", "b", op);
    ASSERT_EQ(r["accepted"], true) << i;
    ASSERT_FALSE(r.contains("backpressure_active")) << i;
    clock.advance(1ms);
  }
  json r = stream("s", "b", op);  // 131st within the second
  EXPECT_EQ(r["accepted"], true);
  EXPECT_EQ(r["backpressure_active"], true);
  // The steps end 199 ms after the flag was set, one short of the 200 ms cool-down.
  for (int i = 0; i < 199; ++i) {
    clock.advance(1ms);
    r = stream("s", "b", op);
    ASSERT_EQ(r["backpressure_active"], true) << i;
    ASSERT_EQ(r["accepted"], true);
  }
  EXPECT_EQ(state.session("s")->update_times.size(), 131u);  // the cool-down records nothing
  // The frames go on counting during the cool-down, although the window does not: 130 + 1 + 199 =
  // 330.
  EXPECT_EQ(status("s")["frame_count"], 330);
  // Sending nothing leaves the flag set.
  clock.advance(5s);
  EXPECT_EQ(status("s")["backpressure_active"], true);
  r = stream("s", "b", op);
  EXPECT_FALSE(r.contains("backpressure_active"));
  EXPECT_EQ(status("s")["backpressure_active"], false);

  // Past the cool-down, a window still holding 130 updates flags again at once.
  for (int i = 0; i < 129; ++i) stream("s", "b", op);
  EXPECT_EQ(stream("s", "b", op)["backpressure_active"], true);
  // The cool-down is over after exactly 200 ms, but the updates are still less than a second old,
  // so the flag is set again.
  clock.advance(200ms);
  EXPECT_EQ(stream("s", "b", op)["backpressure_active"], true);
}

TEST_F(Engine, StreamOperations) {
  render_session("s", {series("ts"), gauge("g")});
  // An unknown session is turned down without being created, and the answer repeats the ids as
  // they were sent.
  EXPECT_EQ(stream("none", "ts", R"({"type":"set_value","value":1})").dump(),
            R"({"accepted":false,"binding_id":"ts","session_id":"none"})");
  EXPECT_EQ(stream("s", "zz", R"({"type":"set_value","value":1})")["accepted"], false);
  EXPECT_EQ(state.session("s")->update_times.size(), 1u);  // counted in the window all the same
  EXPECT_EQ(status("s")["frame_count"], 0);

  // Operations that do not suit their target: a single value for a series, points for a gauge, and
  // lists of unequal length, three x against two y. None of them may raise the frame count.
  struct Mismatch {
    const char* binding;
    const char* op;
  } mismatches[] = {
      {"ts", R"({"type":"set_value","value":1})"},
      {"g", R"({"type":"append","x_values":[1],"y_values":[1]})"},
      {"ts", R"({"type":"append","x_values":[1,2,3],"y_values":[1,2]})"},
  };
  // A copy, not a reference, so the comparison after the refused operations would show even a
  // partial append.
  const DB before = state.session_bindings("s")->at(0);
  for (const auto& m : mismatches) {
    EXPECT_EQ(stream("s", m.binding, m.op)["accepted"], false) << m.op;
    EXPECT_EQ(status("s")["frame_count"], 0) << m.op;
  }
  EXPECT_EQ(state.session_bindings("s")->at(0), before);

  EXPECT_EQ(stream("s", "g", R"({"type":"set_value","value":7.5})")["accepted"], true);
  EXPECT_EQ(std::get<DB::Gauge>(state.session_bindings("s")->at(1).variant).value, 7.5);

  stream("s", "ts", R"({"type":"append","x_values":[10],"y_values":[20]})");
  // Copied out because the next append compiles a new scene for this channel; the copy is compared
  // with the one kept as previous_scene.
  const scene::SceneGraph first = *state.binding_scene("s", "ts");
  stream("s", "ts", R"({"type":"append","x_values":[11],"y_values":[21]})");
  const auto* entry = state.compiled_binding("s", "ts");
  ASSERT_TRUE(entry->previous_scene);
  EXPECT_EQ(*entry->previous_scene, first);
  EXPECT_EQ(std::get<DB::TimeSeries>(entry->binding->variant).y_values.back(), 21.0);
  // One set_value on the gauge and two appends on the series make three; the refused operations
  // added none.
  EXPECT_EQ(status("s")["frame_count"], 3);

  // A replacement under another id moves the scene to the new id's entry.
  const scene::SceneGraph old_scene = *state.binding_scene("s", "ts");
  EXPECT_EQ(stream("s", "ts", R"({"type":"replace","binding":)" + series("ts2", 6) + "}")["accepted"], true);
  EXPECT_FALSE(state.binding_scene("s", "ts"));
  ASSERT_TRUE(state.compiled_binding("s", "ts2"));
  EXPECT_EQ(*state.compiled_binding("s", "ts2")->previous_scene, old_scene);
  // The old id no longer names a channel, so the update is refused, while the new id takes appends
  // at once.
  EXPECT_EQ(stream("s", "ts", R"({"type":"set_value","value":1})")["accepted"], false);
  EXPECT_EQ(stream("s", "ts2", R"({"type":"append","x_values":[1],"y_values":[1]})")["accepted"], true);
  EXPECT_EQ(exported("s", "svg")["format"], "svg");
}

TEST(VizStream, AppendKeepsTheNewestValuesAtTheCap) {
  DB b = DB::TimeSeries{"ts", "L", "x", "y", "u", std::vector<double>(kMaxStreamedValues, 1.0),
                        std::vector<double>(kMaxStreamedValues, 1.0)};
  ASSERT_TRUE(apply_operation(b, StreamOperation{StreamOperation::Append{{2.0, 3.0}, {4.0, 5.0}}}));
  const auto& ts = std::get<DB::TimeSeries>(b.variant);
  EXPECT_EQ(ts.x_values.size(), kMaxStreamedValues);
  EXPECT_EQ(ts.y_values.size(), kMaxStreamedValues);
  EXPECT_EQ(ts.x_values.back(), 3.0);
  EXPECT_EQ(ts.y_values[kMaxStreamedValues - 2], 4.0);

  // A spectrum takes an append as well: the y values go to its amplitudes, which become 2.0 and
  // 4.0.
  DB sp = DB::Spectrum{"sp", "L", {1.0}, {2.0}, "Hz"};
  ASSERT_TRUE(apply_operation(sp, StreamOperation{StreamOperation::Append{{3.0}, {4.0}}}));
  EXPECT_EQ(std::get<DB::Spectrum>(sp.variant).amplitudes, (std::vector<double>{2.0, 4.0}));
}

TEST_F(Engine, GrammarDashboardAndValidate) {
  EXPECT_FALSE(grammar("g", R"(,"validate_tufte":false)").contains("tufte_report"));
  const json g = grammar("g");
  // The render's report has one result, while handle_validate further down returns two
  // constraints, DataInkRatio and then ChartjunkDetection.
  EXPECT_EQ(g["tufte_report"]["results"].size(), 1u);
  EXPECT_EQ(g["modality"], "svg");
  EXPECT_TRUE(g["output"].get<std::string>().starts_with("<svg"));
  EXPECT_GT(g["scene_nodes"].get<int>(), 0);
  EXPECT_GT(g["total_primitives"].get<int>(), 0);
  const json b = grammar("g", R"(,"modality":"braille")");
  EXPECT_EQ(b["modality"], "braille");
  EXPECT_EQ(b["output"].size(), 25u);
  EXPECT_EQ(grammar("g", R"(,"modality":"xyz")")["modality"], "svg");
  EXPECT_FALSE(status("g")["exists"]);  // renders on request make no session

  // The grid is worked out from the panel count: three panels in two columns need two rows, a
  // maximum of 0 is taken as one column and gives three rows, and no panels give 0 by 0. The
  // maximum is text because it is put straight into the request.
  struct DashCase {
    int bindings;
    const char* max_columns;
    int columns, rows;
  } dash[] = {{3, "2", 2, 2}, {3, "0", 1, 3}, {0, "3", 0, 0}};
  for (const auto& c : dash) {
    std::string list;
    for (int i = 0; i < c.bindings; ++i) list += (i ? "," : "") + series("p" + std::to_string(i));
    const json d = to_value(state.handle_dashboard_render(read_request<DashboardRenderRequest>(json::parse(
        R"({"session_id":"d","title":"T","bindings":[)" + list + R"(],"max_columns":)" + c.max_columns + "}"))));
    EXPECT_EQ(d["panel_count"], c.bindings) << c.max_columns;
    EXPECT_EQ(d["columns"], c.columns) << c.max_columns;
    EXPECT_EQ(d["rows"], c.rows) << c.max_columns;
  }

  const json v = to_value(handle_validate(read_request<ValidateRequest>(
      json::parse(std::string("[") + kGrammar + R"(,[{"x":1,"y":2}]])"))));
  ASSERT_EQ(v["constraints"].size(), 2u);
  EXPECT_EQ(v["constraints"][0]["name"], "DataInkRatio");
  EXPECT_EQ(v["constraints"][1]["name"], "ChartjunkDetection");
  // Compares the verdict with the score it came from, at the threshold of 0.5, so the test does
  // not depend on what the constraints give this chart.
  EXPECT_EQ(v["passed"], v["score"].get<double>() >= 0.5);
}

TEST_F(Engine, Export) {
  // Exporting an unknown session is not an error: the content is empty and the format comes back
  // as asked. For a known session the format names what was produced, so "accessibility" becomes
  // "description" and "xyz" becomes "svg".
  EXPECT_EQ(exported("nobody", "pdf").dump(), R"({"content":"","format":"pdf","session_id":"nobody"})");
  render_session("s", {series("a")});
  const json acc = exported("s", "accessibility");
  EXPECT_EQ(acc["format"], "description");
  EXPECT_FALSE(acc["content"].get<std::string>().empty());
  const json fallback = exported("s", "xyz");
  EXPECT_EQ(fallback["format"], "svg");
  EXPECT_TRUE(fallback["content"].get<std::string>().starts_with("<svg"));
  // The content is a string in the answer whatever the modality, so a braille export is JSON text
  // that has to be parsed again to count its 25 rows.
  EXPECT_EQ(json::parse(exported("s", "braille")["content"].get<std::string>()).size(), 25u);

  // The session's first channel wins over a grammar scene of the same id.
  grammar("s", R"(,"modality":"svg")");
  EXPECT_EQ(exported("s", "svg")["content"], to_value(state.handle_export({"s", "svg"}))["content"]);
  // Both are SVG for the same id, so just their text can show which scene was exported. The last
  // check runs the other way: an id with a grammar scene and no session exports that scene.
  const std::string session_svg = exported("s", "svg")["content"];
  const std::string grammar_svg = grammar("s")["output"];
  EXPECT_NE(session_svg, grammar_svg);
  grammar("g");
  EXPECT_EQ(exported("g", "svg")["content"], grammar_svg);

  // A game scene has to go through the description, audio and haptic writers too; its audio
  // content must parse as an array.
  render_session("game", {R"({"channel_type":"game_scene","id":"gs","label":"Game","scene":{"entities":[{"x":1,"y":2}]}})"});
  EXPECT_EQ(exported("game", "description")["format"], "description");
  const json audio = exported("game", "audio");
  EXPECT_EQ(audio["format"], "audio");
  EXPECT_TRUE(json::parse(audio["content"].get<std::string>()).is_array());
  EXPECT_EQ(exported("game", "haptic")["format"], "haptic");
}

// Fills the id table exactly and then stores id0 again, which makes it the newest without adding
// an entry. The new id therefore pushes out id1. The declarative scenes have a cap of their own:
// one more than it allows is put in, and d0 goes.
TEST(VizCaps, OldestGoesAtEveryTableCap) {
  ManualClock clock;
  VisualizationState state(clock.fn());
  CompiledBinding scene;
  for (std::size_t i = 0; i < kMaxSessionIds; ++i) state.store_scene("id" + std::to_string(i), scene);
  state.store_scene("id0", scene);  // changed again: id1 is now the least recently changed
  state.store_scene("new", scene);
  EXPECT_EQ(state.entries().size(), kMaxSessionIds);
  EXPECT_TRUE(state.grammar_scene("id0"));
  EXPECT_FALSE(state.grammar_scene("id1"));
  EXPECT_TRUE(state.grammar_scene("new"));

  for (std::size_t i = 0; i <= kMaxDeclarativeScenes; ++i)
    state.put_declarative_scene("d" + std::to_string(i), DeclarativeScene{});
  EXPECT_EQ(state.declarative_scenes().size(), kMaxDeclarativeScenes);
  EXPECT_FALSE(state.declarative_scenes().contains("d0"));
  EXPECT_TRUE(state.declarative_scenes().contains("d256"));
}

// The scenes of all ids together stay under the byte cap: the least recently changed ids go, with
// one INFO line each; the id just stored stays even when it alone is over.
TEST_F(Engine, ScenesOfAllSessionsShareOneByteCap) {
  render_session("probe", {series("a", 2000)});
  // Measures what one such session costs, so the caps below can be set in relation to it instead
  // of as fixed byte counts.
  const std::uint64_t one = state.entries().at("probe").bytes;
  // Two doubles per point are 16 bytes, so 2000 points need more than 32000; a count that left out
  // the marks would fall below that.
  EXPECT_GT(one, 2000u * 16);
  EXPECT_EQ(one, scene_bytes(state.binding_scene("probe", "a") ? *state.binding_scene("probe", "a") : scene::SceneGraph{}));
  state.handle_dismiss("probe");

  // Room for two and a half sessions: s1 and s2 fit, and s3 brings the total to three, so s1 goes
  // and the total is two again.
  state.max_scene_bytes = one * 5 / 2;
  const std::string log = orvane::testing::capture_log([&] {
    for (const char* id : {"s1", "s2", "s3"}) render_session(id, {series("a", 2000)});
  }, "info");
  EXPECT_FALSE(state.session("s1"));
  EXPECT_TRUE(state.session("s2"));
  EXPECT_TRUE(state.session("s3"));
  EXPECT_NE(log.find("evicted session s1 ("), std::string::npos) << log;
  EXPECT_EQ(log.find("evicted session s2"), std::string::npos) << log;

  // Now even one scene is over the cap. Rendering s2 again removes s3 and keeps s2, because the id
  // just stored is never its own victim.
  state.max_scene_bytes = 1;
  render_session("s2", {series("a", 2000)});
  EXPECT_EQ(state.entries().size(), 1u);
  EXPECT_TRUE(state.session("s2"));
}

// The limit is included: 100 of 100 passes and 101 does not. Scene and output are added together,
// so 60 and 41 fail although neither does alone. The message speaks of the scene alone while there
// is no output size yet.
TEST(VizCaps, RenderBudgetCountsSceneAndOutput) {
  struct Case {
    std::uint64_t scene;
    std::optional<std::uint64_t> output;
    const char* error;  // null: within the budget
  };
  const Case cases[] = {
      {100, std::nullopt, nullptr},
      {100, 0, nullptr},
      {101, std::nullopt, "Render budget exceeded: scene of 101 bytes (at most 100)"},
      {60, 41, "Render budget exceeded: scene and output of 101 bytes (at most 100)"},
      {0, 100, nullptr},
  };
  for (const Case& c : cases) {
    try {
      check_render_budget(c.scene, c.output, 100);
      // Reached when the check did not throw, which is right just for the rows without an error
      // text.
      EXPECT_EQ(c.error, nullptr) << c.scene;
    } catch (const RenderBudgetExceeded& e) {
      // A throw where none was expected compares the message with "(none)" and so fails with the
      // message shown.
      EXPECT_STREQ(e.what(), c.error ? c.error : "(none)");
    }
  }
  // Without a third argument the limit is kMaxRenderBytes, so a scene of exactly that size passes
  // and one byte of output more does not.
  EXPECT_NO_THROW(check_render_budget(kMaxRenderBytes, std::nullopt));
  EXPECT_THROW(check_render_budget(kMaxRenderBytes, 1), RenderBudgetExceeded);
  try {
    // An output has its own cap beside the budget, with its own message, and it applies even when
    // the scene takes nothing.
    check_render_budget(0, kMaxOutputBytes + 1);
    ADD_FAILURE() << "an output over the answer cap passed";
  } catch (const RenderBudgetExceeded& e) {
    EXPECT_EQ(std::string(e.what()), "Output too large: " + std::to_string(kMaxOutputBytes + 1) + " bytes (at most " +
                                         std::to_string(kMaxOutputBytes) + ")");
  }
}

// Renders a small session first, then compiles a chart of 20000 rows on a second thread while this
// one asks for the small session's status. After the join the large scene must be stored and
// exportable, and the small session must still take updates.
TEST(VizSharedState, StatusAnswersWhileARenderCompiles) {
  const auto shared = make_shared_state();
  render(*shared, read_request<VisualizationRenderRequest>(
                      json::parse(R"({"session_id":"s","title":"t","bindings":[)" + series("a") + "]}")));
  std::string rows = "[";
  for (int i = 0; i < 20000; ++i) rows += (i ? "," : "") + json{{"x", i}, {"y", i % 7}}.dump();
  rows += "]";
  auto request = read_request<GrammarRenderRequest>(
      json::parse(R"({"session_id":"big","grammar":)" + std::string(kGrammar) + R"(,"data":)" + rows + "}"));
  // The lambda holds references to the request and the shared state, so both must live until the
  // join below; the request is moved from on the other thread and not touched here again.
  std::thread t([&] { render_grammar(*shared, std::move(request)); });
  EXPECT_TRUE(session_status(*shared, "s").exists);
  t.join();
  EXPECT_TRUE(shared->read().into_inner()->grammar_scene("big"));
  EXPECT_EQ(export_session(*shared, {"big", "svg"}).format, "svg");
  EXPECT_TRUE(dismiss(*shared, "big").dismissed);
  EXPECT_TRUE(stream_update(*shared, read_request<StreamUpdateRequest>(json::parse(
                                         R"(["s","a",["append",[1],[2]]])")))
                  .accepted);
}

// A grammar with facets draws one small chart per facet value, each named.
TEST(VizGrammar, FacetsGiveSmallMultiples) {
  auto request = read_request<GrammarRenderRequest>(json::parse(
      R"({"session_id":"f","modality":"svg","grammar":{"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},)"
      R"({"name":"y","field":"y","role":"Y"}],"geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[],)"
      R"("facets":{"variable":"site","layout":{"Wrap":{"columns":3}}}},)"
      R"("data":[{"x":1,"y":2,"site":"north"},{"x":2,"y":3,"site":"south"},{"x":3,"y":1,"site":"west"}]})"));
  // Prepares the render without any state, so the response can be checked without storing a scene.
  const auto prepared = prepare_grammar_render(std::move(request));
  const std::string svg = prepared.response.output.get().get<std::string>();
  for (const char* site : {"north", "south", "west"}) EXPECT_NE(svg.find(site), std::string::npos) << site;
  EXPECT_GE(prepared.response.scene_nodes, 7u);  // root, and a chart and a label per facet
}

// Long labels, a large document of few marks: the budget counts their text as the output will
// take it, so plain labels are drawn as far as the answer holds them (with the warning). Labels
// that escape to four times their size ('<' becomes "&lt;") outgrow that estimate: the writer
// stops at the answer's cap and the render fails with the output cap's error, storing nothing.
TEST(VizCaps, OutputCapReachedByARender) {
  for (const char c : {'l', '<'}) {
    SCOPED_TRACE(c);
    GrammarRenderRequest request;
    request.session_id = "huge";
    request.modality = "svg";
    request.grammar = compiler::read_grammar_json(kGrammar);
    request.grammar.geometry = compiler::GeometryType::Text;
    // 250000 labels of 400 characters are 100 MB of plain text. With '<' written as four
    // characters the same labels come to 400 MB.
    const std::string label(400, c);
    request.data.reserve(250000);
    for (int i = 0; i < 250000; ++i) request.data.push_back(json{{"x", i}, {"y", i % 97}, {"label", label}});
    try {
      const auto prepared = prepare_grammar_render(std::move(request));
      // Getting here without a throw is right for the plain letter alone; the catch below makes
      // the opposite check for '<'.
      EXPECT_EQ(c, 'l') << "an output over the answer cap passed";
      EXPECT_LE(prepared.response.output.get().get_ref<const std::string&>().size(), kMaxOutputBytes);
      ASSERT_EQ(prepared.response.warnings.size(), 1u);
      EXPECT_NE(prepared.response.warnings[0].find("bytes of output)"), std::string::npos) << prepared.response.warnings[0];
    } catch (const RenderBudgetExceeded& e) {
      EXPECT_EQ(c, '<') << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Output too large: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane::viz

namespace orvane::viz {
namespace {

// Growth of this process's peak resident size while `f` runs, from /proc.
std::size_t peak_growth(const std::function<void()>& f) {
  const auto bytes = [](const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      // A line such as "VmRSS:   2048 kB" has its name cut off; stoull skips the blanks and stops
      // at the unit, and 2048 times 1024 gives bytes. A field that is not found gives 0.
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024u;
    }
    return 0ull;
  };
  malloc_trim(0);  // what earlier cases freed leaves the resident set, so that it cannot hide growth
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current set
  const std::size_t before = bytes("VmRSS:");
  f();
  const std::size_t peak = bytes("VmHWM:");
  // The sizes are unsigned, so a peak not above the start has to give 0 and not wrap round to a
  // huge number.
  return peak > before ? peak - before : 0;
}

// A JSON list of the numbers as strings, so texts(3) is ["0","1","2"]. The labels differ from one
// another, and n = 0 gives an empty list.
std::string texts(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  return out + "]";
}

// The same list without quotes: numbers(3) is [0,1,2].
std::string numbers(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
  return out + "]";
}

// Sends just the labels and an empty values list. The cells come from the two label counts
// multiplied, so 1024 + 1024 short labels describe 1048576 cells.
std::string heatmap(std::size_t cols, std::size_t rows) {
  return R"({"channel_type":"heatmap","id":"h","label":"Heat","x_labels":)" + texts(cols) + R"(,"y_labels":)" +
         texts(rows) + R"(,"values":[],"unit":"u"})";
}

// Builds a grammar request around the part that varies. The tail follows a comma inside the
// grammar object, so it must not begin with one, and it has to supply the geometry and aesthetics.
// The rows are made by calling row with 0 to n - 1.
std::string grammar_request(const std::string& tail, std::size_t n, const std::function<std::string(std::size_t)>& row,
                            const std::string& modality = "svg") {
  std::string out = R"({"session_id":"g","modality":")" + modality +
                    R"(","grammar":{"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},)"
                    R"({"name":"y","field":"y","role":"Y"}],"scales":[],"coordinate":"Cartesian",)" +
                    tail + R"(},"data":[)";
  for (std::size_t i = 0; i < n; ++i) (out += i ? "," : "") += row(i);
  return out + "]}";
}

// A peer's small requests that expand into large scenes: each is answered capped, with the
// warning that names the cap, or refused before its output is written; either way the render
// raises the peak resident size by no more than ten times the request and the render budget,
// and no answer is past the answer cap.
TEST(VizCaps, ExpandingRequestsAreCappedOrRefusedWithinTheRenderBudget) {
  // Says which calls a case makes: one grammar render, one dashboard render, or a session render
  // followed by an export.
  enum class Kind { Grammar, Dashboard, RenderAndExport };
  struct Case {
    const char* name;
    Kind kind;
    std::string params;
    std::string format;  // of the export
    const char* refusal;  // null: answered, capped with a warning
  };
  // Rows with y from 0 to 96 and v from 0 to 12, so a fill by v has few distinct values however
  // many points there are.
  const auto point = [](std::size_t i) {
    return R"({"x":)" + std::to_string(i) + R"(,"y":)" + std::to_string(i % 97) + R"(,"v":)" + std::to_string(i % 13) + "}";
  };
  const auto session = [](const std::string& binding) {
    return R"({"session_id":"s","title":"t","bindings":[)" + binding + "]}";
  };
  const std::string bar = R"({"channel_type":"bar","id":"b","label":"B","categories":["a","b"],"values":[1,2],"unit":"u"})";
  const std::vector<Case> cases = {
      {"10^6 points with a Fill value each", Kind::Grammar,
       grammar_request(R"("geometry":"Point","aesthetics":[{"Fill":"v"}])", 1'000'000, point), "", nullptr},
      {"10^6 points as audio", Kind::Grammar, grammar_request(R"("geometry":"Point","aesthetics":[])", 1'000'000, point, "audio"),
       "", nullptr},
      {"10^5 facets", Kind::Grammar,
       grammar_request(R"("geometry":"Point","aesthetics":[],"facets":{"variable":"f","layout":{"Wrap":{"columns":300}}})",
                       100'000, [](std::size_t i) { return R"({"x":1,"y":2,"f":")" + std::to_string(i) + "\"}"; }),
       "", nullptr},
      {"a dashboard of a 1024 x 1024 heat map and a bar", Kind::Dashboard,
       R"({"session_id":"d","title":"D","bindings":[)" + heatmap(1024, 1024) + "," + bar + "]}", "", nullptr},
      {"a 1024 x 1024 heat map exported as SVG", Kind::RenderAndExport, session(heatmap(1024, 1024)), "svg", nullptr},
      // Reduced to blocks of cells within the scene's budget, it is no longer past the answer's.
      {"a 700 x 700 heat map exported as GPU commands", Kind::RenderAndExport, session(heatmap(700, 700)), "gpu", nullptr},
      {"a 4096 x 256 field map exported as HTML", Kind::RenderAndExport,
       session(R"({"channel_type":"fieldmap","id":"f","label":"F","grid_x":)" + numbers(4096) +
               R"(,"grid_y":)" + numbers(256) + R"(,"values":[],"unit":"u"})"),
       "html", nullptr},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the checks below are the same for each of them.
    SCOPED_TRACE(c.name);
    // The request is read first: what its reading takes is the request line's, not the render's.
    const json params = json::parse(c.params);
    // One of the three is filled, according to the kind, and the measured function below picks its
    // branch by which one that is.
    std::optional<GrammarRenderRequest> grammar;
    std::optional<DashboardRenderRequest> dashboard;
    std::optional<VisualizationRenderRequest> render;
    if (c.kind == Kind::Grammar) grammar = read_request<GrammarRenderRequest>(params);
    if (c.kind == Kind::Dashboard) dashboard = read_request<DashboardRenderRequest>(params);
    if (c.kind == Kind::RenderAndExport) render = read_request<VisualizationRenderRequest>(params);
    // A fresh state for each case, so scenes stored by an earlier one take no room and cannot be
    // evicted during the measurement.
    VisualizationState state;
    std::vector<std::string> warnings;
    std::string refusal;
    std::size_t answer = 0;
    const auto started = std::chrono::steady_clock::now();
    // The measurement covers the render and the writing of its answer as text. A budget error is
    // caught inside, so the peak is still read after a refused render.
    const std::size_t grown = peak_growth([&] {
      try {
        if (grammar) {
          GrammarRenderResponse r = state.handle_grammar_render(std::move(*grammar));
          // Copied before the response is moved into to_value on the next line.
          warnings = r.warnings;
          answer = to_value(std::move(r)).dump().size();
        } else if (dashboard) {
          DashboardRenderResponse r = state.handle_dashboard_render(std::move(*dashboard));
          warnings = r.warnings;
          answer = to_value(std::move(r)).dump().size();
        } else {
          // The render's answer for a session holds counts and a status but no picture, so the
          // size that matters comes from the export that follows.
          state.handle_render(std::move(*render));
          answer = to_value(state.handle_export(read_request<ExportRequest>(json{{"session_id", "s"}, {"format", c.format}})))
                       .dump()
                       .size();
        }
      } catch (const RenderBudgetExceeded& e) {
        refusal = e.what();
      }
    });
    // Recorded for the report, not asserted: the machine's load decides it.
    RecordProperty(std::string(c.name) + ": ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    // The allowance grows with the request: ten bytes for each byte of its text, plus one render
    // budget.
    EXPECT_LE(grown, 10 * c.params.size() + kMaxRenderBytes) << "peak grew by " << (grown >> 20) << " MiB";
    RecordProperty(std::string(c.name) + ": peak growth MiB", std::to_string(grown >> 20));
    EXPECT_LE(answer, kMaxOutputBytes);
    if (c.refusal != nullptr) {
      EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
      continue;
    }
    EXPECT_EQ(refusal, "");
    if (c.kind == Kind::RenderAndExport) continue;  // a session's cap is logged; its export has no warnings
    // Exactly one warning, so a capped render can neither pass in silence nor report the same cap
    // twice.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("capped at"), std::string::npos) << warnings[0];
    // The grammar's warning counts every row it was given and names the cap it reached.
    if (c.kind == Kind::Grammar) {
      // For the case of a million points the warning must contain " of 1000000 rows drawn (cap: ",
      // so it counts the rows received and not the smaller number drawn.
      EXPECT_NE(warnings[0].find(" of " + std::to_string(params["data"].size()) + " rows drawn (cap: "), std::string::npos)
          << warnings[0];
    }
  }
}

}  // namespace
}  // namespace orvane::viz
