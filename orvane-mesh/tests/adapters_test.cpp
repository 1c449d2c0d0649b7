/*
 * Pins down what the telemetry and morvit adapters accept, skip, default and reject. The telemetry
 * tests parse small texts or temporary files and compare events and bindings exactly. The morvit
 * tests send JSON through the local adapt and failure helpers, and call single adapters directly
 * where an error has to be provoked past format detection.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/mesh/morvit_adapter.hpp"
#include "orvane/mesh/telemetry_adapter.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"

namespace {
using namespace orvane::mesh;
using orvane::types::DataBinding;
using orvane::types::JsonValue;
using Json = nlohmann::json;
using V = std::vector<double>;
using S = std::vector<std::string>;

// ---- telemetry ----

TEST(TelemetryAdapter, ReadsNarrowAndWideLines) {
  // Only three of these lines yield events. The line with just "t" is valid but has no other
  // number to record, and the final one has no line feed, which shows that the last line is still
  // read.
  const auto a = TelemetryAdapter::parse(
      "\n   \r\n"
      "{\"t\":\"1\",\"x\":1}\n"                              // "t" must be a number
      "{\"x\":1}\n"                                          // no "t"
      "[1,2]\n"                                              // not an object
      "{\"t\":1,\n"                                          // not JSON
      "{\"t\":0,\"section\":5,\"b\":2,\"a\":1.5,\"s\":\"x\",\"n\":null}\r\n"  // wide, keys sorted
      "  {\"t\":1,\"section\":\"core\",\"obs\":\"temp\",\"val\":20,\"other\":9}  \n"  // narrow only
      "{\"t\":2,\"section\":\"core\",\"val\":7,\"obs\":3}\n"  // numeric "val" without a usable "obs"
      "{\"t\":3}\n"
      "{\"t\":4,\"section\":\"core\",\"obs\":\"temp\",\"val\":21,\"val\":22}");  // last of two keys
  // The wide line gives "a" before "b" although the text has them the other way round, and its
  // section falls back to "default" because 5 is not a string. The line with numeric "obs" is read
  // as wide, so "obs" and "val" each become an observable of "core".
  const std::vector<TelemetryEvent> want{
      {"default", "a", 0, 1.5}, {"default", "b", 0, 2},   {"core", "temp", 1, 20},
      {"core", "obs", 2, 3},    {"core", "val", 2, 7},     {"core", "temp", 4, 22},
  };
  EXPECT_EQ(a.events(), want);
  // Both lists follow first appearance; "core" would come before "default" if they were sorted.
  EXPECT_EQ(a.sections(), (S{"default", "core"}));
  EXPECT_EQ(a.observables("core"), (S{"temp", "obs", "val"}));
  // The two "temp" readings lie on either side of other "core" events and are still joined into
  // one series.
  EXPECT_EQ(a.time_series("core", "temp"), (std::pair<V, V>{{1, 4}, {20, 22}}));
  EXPECT_EQ(a.time_series("core", "none"), (std::pair<V, V>{}));

  // A byte-order mark is not white space: that line is not JSON.
  EXPECT_TRUE(TelemetryAdapter::parse("\xEF\xBB\xBF{\"t\":1,\"x\":1}").events().empty());
  // Text made only of blank lines has to give an adapter that is empty but usable.
  const auto empty = TelemetryAdapter::parse(" \n\n");
  EXPECT_TRUE(empty.sections().empty());
  EXPECT_TRUE(empty.to_data_bindings().empty());
}

TEST(TelemetryAdapter, Channels) {
  // Section "b2" arrives first, and "b.x" is spread over two lines with falling times, so both the
  // ordering and the grouping are put to the test.
  const auto a = TelemetryAdapter::parse(
      "{\"t\":0,\"section\":\"b2\",\"a\":1}\n"
      "{\"t\":1,\"section\":\"b\",\"x\":2,\"y\":3}\n"
      "{\"t\":0.5,\"section\":\"b\",\"x\":4}\n");
  const auto all = a.to_data_bindings();
  // An assertion rather than an expectation, since the lines below index into the list.
  ASSERT_EQ(all.size(), 3u);
  // "b.x" before "b2.a": the full stop sorts before the digit.
  EXPECT_EQ(all[0].id(), "b.x");
  EXPECT_EQ(all[1].id(), "b.y");
  EXPECT_EQ(all[2].id(), "b2.a");
  // The times stay as 1, 0.5: samples keep arrival order and are not sorted.
  EXPECT_EQ(all[0], DataBinding(DataBinding::TimeSeries{"b.x", "b / x", "Time (s)", "x", "", {1, 0.5}, {2, 4}}));

  const auto section = a.section_to_bindings("b");
  ASSERT_EQ(section.size(), 2u);
  // Both routes to a channel must build the same binding, including its label and samples.
  EXPECT_EQ(section[0], all[0]);
  EXPECT_EQ(section[1].id(), "b.y");
  EXPECT_TRUE(a.section_to_bindings("none").empty());
}

TEST(TelemetryAdapter, Files) {
  orvane::testing::TempDir dir;
  // The byte 0xff can occur in no valid UTF-8 text. The good line after it shows that reading goes
  // on, and it lacks a line feed on purpose.
  std::ofstream(dir.file("t.jsonl"), std::ios::binary) << "{\"t\":1,\"x\":\xff}\n"  // not UTF-8: skipped
                                                       << "{\"t\":2,\"x\":5}";
  const auto a = TelemetryAdapter::from_file(dir.file("t.jsonl"));
  EXPECT_EQ(a.events(), (std::vector<TelemetryEvent>{{"default", "x", 2, 5}}));
  EXPECT_THROW(TelemetryAdapter::from_file(dir.file("missing.jsonl")), std::system_error);
  // On Linux a directory can be opened for reading and only the first read fails, so this reaches
  // the error check after the loop, while the missing file above fails at fopen.
  EXPECT_THROW(TelemetryAdapter::from_file(dir.path()), std::system_error);  // a read that fails
}

// ---- morvit payloads ----

std::vector<DataBinding> adapt(const char* text) { return MorvitDataAdapter::adapt(Json::parse(text)); }

// If the payload is accepted, the test is marked as failed and a kind is returned that the caller
// does not expect, so the comparison there fails as well.
MorvitAdapterError::Kind failure(const char* text) {
  const auto e = orvane::testing::catch_error<MorvitAdapterError>([&] { adapt(text); }, true);
  if (!e) ADD_FAILURE() << "accepted: " << text;
  return e ? e->kind() : MorvitAdapterError::Kind::MissingField;
}

TEST(MorvitAdapter, DetectsForms) {
  using F = MorvitPayloadFormat;
  // The cases fix the precedence: the known schema beats "bindings", and "channel" with "data"
  // beats "channel_type". Presence is enough for those keys, since null values still select a
  // form. The schema text is case sensitive, which is why the lower-case one falls through to the
  // envelope.
  const std::vector<std::pair<const char*, F>> cases{
      {R"({"schema":"Kelvaro/time-series/v1","bindings":[]})", F::KelvaroTimeSeries},
      {R"({"schema":"kelvaro/time-series/v1","bindings":null})", F::BindingsEnvelope},
      {R"({"data":1,"channel":null,"channel_type":"game_scene"})", F::GameChannel},
      {R"({"channel_type":"game_scene"})", F::GameScene},
      {R"({"channel_type":"soundscape","data":1})", F::Soundscape},
      {R"({"channel_type":"timeseries"})", F::Unrecognized},
      {R"({})", F::Unrecognized},
      {R"([{"bindings":[]}])", F::Unrecognized},
      {R"("bindings")", F::Unrecognized},
  };
  // Streaming the payload names the failing case, as the loop itself gives no hint.
  for (const auto& [text, want] : cases) EXPECT_EQ(MorvitDataAdapter::detect_format(Json::parse(text)), want) << text;
}

TEST(MorvitAdapter, TimeSeriesAndBindings) {
  // Series "a" has two timestamps and one value, and the adapter keeps the uneven lengths. Series
  // "b" carries an unknown key, which is ignored.
  const auto ts = adapt(R"({"schema":"Kelvaro/time-series/v1","series":[
      {"id":"a","timestamps":[0,1.5],"values":[3]},
      {"id":"b","label":"B","unit":"m","x_label":"","y_label":"","timestamps":[],"values":[],"extra":1},
      {"id":"c","x_label":"Day","y_label":"Yield","timestamps":[1],"values":[2]}]})");
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts[0], DataBinding(DataBinding::TimeSeries{"a", "", "Time", "", "", {0, 1.5}, {3}}));
  // An empty x_label is replaced by "Time", just like a missing one, while an empty y_label stays
  // empty.
  EXPECT_EQ(ts[1], DataBinding(DataBinding::TimeSeries{"b", "B", "Time", "", "m", {}, {}}));
  EXPECT_EQ(ts[2], DataBinding(DataBinding::TimeSeries{"c", "", "Day", "Yield", "", {1}, {2}}));
  EXPECT_TRUE(adapt(R"({"schema":"Kelvaro/time-series/v1","series":[]})").empty());

  // The thresholds entry is not a valid threshold, yet the payload is accepted: only the bindings
  // are read.
  const auto env = adapt(R"({"bindings":[{"channel_type":"bar","id":"x","label":"X","categories":["a"],
      "values":[1],"unit":""}],"thresholds":[1]})");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0], DataBinding(DataBinding::Bar{"x", "X", {"a"}, {1}, ""}));
  EXPECT_TRUE(adapt(R"({"bindings":[]})").empty());

  // A list of channels is accepted, a single channel on its own is not.
  const char* one = R"({"channel_type":"timeseries","id":"t","label":"","x_label":"","y_label":"","unit":"",
      "x_values":[1],"y_values":[2]})";
  // Wrapping the same channel in a list makes it acceptable; on its own it appears among the
  // rejected payloads below.
  EXPECT_EQ(adapt((std::string("[") + one + "]").c_str()).size(), 1u);
  EXPECT_TRUE(adapt("[]").empty());

  using K = MorvitAdapterError::Kind;
  // Time series are read strictly: a string or null among the numbers, a null label or a missing
  // id rejects the payload. Each failure here has the Deserialize kind, including the misspelt
  // channel name and the missing id, which is not reported as MissingField.
  for (const char* bad : {
           R"({"bindings":null})",
           R"({"bindings":[{"channel_type":"nope"}]})",
           R"({"schema":"Kelvaro/time-series/v1","series":[{"id":"a","timestamps":[1,"2"],"values":[]}]})",
           R"({"schema":"Kelvaro/time-series/v1","series":[{"id":"a","timestamps":[1,null],"values":[]}]})",
           R"({"schema":"Kelvaro/time-series/v1","series":[{"id":"a","label":null,"timestamps":[],"values":[]}]})",
           R"({"schema":"Kelvaro/time-series/v1","series":[{"timestamps":[],"values":[]}]})",
           R"({"schema":"Kelvaro/time-series/v1"})",
           R"({"channel":"Engagement_Curve","data":{}})",
           one,
           "{}",
           R"("text")",
           "null",
       })
    EXPECT_EQ(failure(bad), K::Deserialize) << bad;
  if (const auto e = orvane::testing::catch_error<MorvitAdapterError>([&] { adapt(R"({"bindings":null})"); }, true)) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(std::string(e->what()).rfind("failed to deserialize morvit payload: ", 0), 0u) << e->what();
  }
  // Calls the adapter directly. Through adapt, an unknown object such as {} gives Deserialize
  // instead, so this kind needs the direct route.
  if (const auto e = orvane::testing::catch_error<MorvitAdapterError>(
          [&] { kelvaro_timeseries::adapt_kelvaro_timeseries(Json::parse(R"({"schema":"other","series":[]})")); })) {
    EXPECT_EQ(e->kind(), K::UnrecognizedFormat);
    EXPECT_STREQ(e->what(), "unrecognized morvit payload format");
  }
}

TEST(MorvitAdapter, GameChannelsAndScenes) {
  // Pairs a payload with the one binding it must become.
  struct Case {
    const char* payload;
    DataBinding want;
  };
  // Game channels are read leniently. A missing or non-string id becomes "unknown", but an empty
  // one is kept. Entries of the wrong type are dropped, so [1,"2",null,3.5,true] leaves 1 and 3.5.
  // An alternative key is used only if the preferred one is not an array: "y_values":"no" gives
  // way to "values", whereas an empty "categories" still wins over "labels". Scenes and
  // soundscapes fall back to their own default ids and labels, as with the id 3 and null label in
  // the last case.
  const std::vector<Case> cases{
      {R"({"channel":"ui_analysis","data":5})", DataBinding::Bar{"unknown", "", {}, {}, ""}},
      {R"({"channel":"engagement_curve","data":{}})",
       DataBinding::TimeSeries{"unknown", "", "Time", "Value", "", {}, {}}},
      {R"({"channel":"difficulty_profile","data":{"id":"","label":"L","unit":"u","x_label":"","timestamps":[1,2],
          "y_values":"no","values":[1,"2",null,3.5,true]}})",
       DataBinding::TimeSeries{"", "L", "", "Value", "u", {1, 2}, {1, 3.5}}},
      {R"({"channel":"flow_timeline","data":{"categories":[],"labels":["a"],"values":[1]}})",
       DataBinding::Bar{"unknown", "", {}, {1}, ""}},
      {R"({"channel":"flow_timeline","data":{"categories":"x","labels":["a",1]}})",
       DataBinding::Bar{"unknown", "", {"a"}, {}, ""}},
      {R"({"channel":"ui_analysis","data":{"id":7,"metrics":["m"],"values":[2]}})",
       DataBinding::Bar{"unknown", "", {"m"}, {2}, ""}},
      {R"({"channel":"interaction_cost_map","data":{"x_labels":["a","b"],"y_labels":["r"],"values":[1,2]}})",
       DataBinding::Heatmap{"unknown", "", {"a", "b"}, {"r"}, {1, 2}, ""}},
      {R"({"channel":"accessibility_report","data":[1]})", DataBinding::Heatmap{"unknown", "", {}, {}, {}, ""}},
      {R"({"channel":"generation_preview","data":{"x":[1,2,3],"y":[4,5],"point_labels":["p"],"x_label":"X"}})",
       DataBinding::Scatter{"unknown", "", {1, 2, 3}, {4, 5}, {"p"}, "X", "", ""}},
      {R"({"channel_type":"game_scene"})", DataBinding::GameScene{"game_scene", "Game Scene", JsonValue()}},
      {R"({"channel_type":"game_scene","id":"","label":"G","scene":{"a":[1]},"extra":2})",
       DataBinding::GameScene{"", "G", JsonValue(Json::parse(R"({"a":[1]})"))}},
      {R"({"channel_type":"soundscape","id":3,"label":null,"definition":[1]})",
       DataBinding::Soundscape{"soundscape", "Soundscape", JsonValue(Json::parse("[1]"))}},
  };
  for (const auto& c : cases) {
    const auto got = adapt(c.payload);
    // Guards the access to got[0] and ends the whole test on a mismatch, so later cases do not run
    // after it.
    ASSERT_EQ(got.size(), 1u) << c.payload;
    EXPECT_EQ(got[0], c.want) << c.payload;
  }
}

TEST(MorvitAdapter, ErrorTexts) {
  // The factories are called directly, which ties the exact wording to the arguments.
  EXPECT_STREQ(MorvitAdapterError::missing_field("id", "series").what(), "missing required field 'id' in series");
  EXPECT_STREQ(MorvitAdapterError::unsupported_channel_type("x").what(), "unsupported channel type: x");
  // Without "data" the channel adapter fails while reading the payload, so the kind is Deserialize
  // and not MissingField.
  if (const auto e = orvane::testing::catch_error<MorvitAdapterError>(
          [&] { game_channel::adapt_game_channel(Json::parse(R"({"channel":"ui_analysis"})")); })) {
    EXPECT_EQ(e->kind(), MorvitAdapterError::Kind::Deserialize);
    // Searches for the fragment only, since the message may hold other text around it.
    EXPECT_NE(std::string(e->what()).find("missing field `data`"), std::string::npos) << e->what();
  }
}

}  // namespace
