// Reading the method params (object and array forms, every error text) and writing results.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/source.hpp"
#include "orvane/viz/pipeline.hpp"
#include "orvane/viz/records.hpp"

namespace orvane::viz {
namespace {

using nlohmann::json;

// Feeds JSON text through read_request and compares the exact error message, or the values read,
// and then compares the exact JSON that to_value writes. The error table goes through reader,
// which fills in the long grammar and series texts with sub and then lets error_of parse and read
// the result. A record can arrive as an object with named keys or as an array by position, and the
// table covers both because their length and missing-field errors differ. Later tests check
// defaults, optional fields and which keys a result leaves out.
constexpr const char* kRecordGrammar =
    R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
    R"("geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})";
// This series has the id "b", which the replace operation further down is expected to carry
// through to the binding it reads.
constexpr const char* kSeries =
    R"({"channel_type":"timeseries","id":"b","label":"L","x_label":"t","y_label":"v","unit":"u",)"
    R"("x_values":[1,2],"y_values":[3,4]})";

// An empty string means that the params read without error. Only ReadError is turned into text; a
// mistake in the JSON text itself makes json::parse throw something else, which escapes and fails
// the test instead of looking like an expected message.
template <class T> std::string error_of(const std::string& params) {
  try {
    (void)read_request<T>(json::parse(params));
  } catch (const core::serial::ReadError& e) {
    return e.what();
  }
  return "";
}

// Replaces the words GRAMMAR and SERIES with the two JSON constants, so that a table row stays
// short. The placeholders stand unquoted, since what takes their place is a whole JSON object.
std::string sub(std::string text) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"GRAMMAR", kRecordGrammar}, {"SERIES", kSeries}}) {
    // The search starts again from the beginning after a replacement, so the loop ends only
    // because neither constant holds a placeholder. The match is by case: the "timeseries" inside
    // the series text is not SERIES. A constant that contained its own placeholder would make this
    // loop endless.
    for (auto p = text.find(from); p != std::string::npos; p = text.find(from)) text.replace(p, from.size(), to);
  }
  return text;
}

// One row of the table. The record type is hidden behind a plain function pointer, so rows for
// different requests can share one array.
struct ErrorCase {
  const char* what;
  std::string (*read)(const std::string&);
  const char* params;
  const char* error;  // "" when the params read
};

// Gives the readers of different record types one signature. The placeholders must be filled
// before error_of parses, because the text with them in it is not valid JSON.
template <class T> std::string reader(const std::string& p) { return error_of<T>(sub(p)); }

TEST(VizRecords, ReadingErrorsInObjectAndArrayForm) {
  // An array shorter than its required part reports the length it had and the number of elements
  // in the full record, as in length 2 of 6, while one too long has another message. Optional
  // elements at the end can be left out, so three of the six render elements suffice. An operation
  // in array form names its variant first, and its length counts what follows: ["append",[1]] has
  // length 1. The width 4294967296 is one more than a u32 holds.
  const ErrorCase cases[] = {
      {"render minimal", reader<VisualizationRenderRequest>, R"({"session_id":"s","title":"t","bindings":[]})", ""},
      {"render unknown keys skipped", reader<VisualizationRenderRequest>,
       R"({"session_id":"s","title":"t","bindings":[],"binding":5,"modality":"x"})", ""},
      {"render array of three", reader<VisualizationRenderRequest>, R"(["s","t",[SERIES]])", ""},
      {"render array of two", reader<VisualizationRenderRequest>, R"(["s","t"])",
       "invalid length 2, expected struct VisualizationRenderRequest with 6 elements"},
      {"render array too long", reader<VisualizationRenderRequest>, R"(["s","t",[],[],null,null,1])",
       "invalid length 7, expected fewer elements in array"},
      {"render panel not boolean", reader<VisualizationRenderRequest>,
       R"({"session_id":"s","title":"t","bindings":[],"ui_config":{"show_panels":{"graph":"yes"}}})",
       "invalid type: string \"yes\", expected a boolean"},
      {"render ui_config not a record", reader<VisualizationRenderRequest>,
       R"({"session_id":"s","title":"t","bindings":[],"ui_config":5})",
       "invalid type: integer `5`, expected struct UiConfig"},
      {"render missing title", reader<VisualizationRenderRequest>, R"({"session_id":"s","bindings":[]})",
       "missing field `title`"},
      // Wrong types are found in key order before missing fields.
      {"render wrong type before missing", reader<VisualizationRenderRequest>, R"({"title":5})",
       "invalid type: integer `5`, expected a string"},
      {"render null params", reader<VisualizationRenderRequest>, "null",
       "invalid type: null, expected struct VisualizationRenderRequest"},
      {"grammar defaults", reader<GrammarRenderRequest>, R"({"session_id":"s","grammar":GRAMMAR,"data":[]})", ""},
      {"grammar validate_tufte null", reader<GrammarRenderRequest>,
       R"({"session_id":"s","grammar":GRAMMAR,"data":[],"validate_tufte":null})",
       "invalid type: null, expected a boolean"},
      {"grammar modality null", reader<GrammarRenderRequest>,
       R"({"session_id":"s","grammar":GRAMMAR,"data":[],"modality":null})", "invalid type: null, expected a string"},
      {"grammar array of three", reader<GrammarRenderRequest>, R"(["s",GRAMMAR,[]])", ""},
      {"grammar array of one", reader<GrammarRenderRequest>, R"(["s"])",
       "invalid length 1, expected struct GrammarRenderRequest with 6 elements"},
      {"grammar data not a list", reader<GrammarRenderRequest>, R"({"session_id":"s","grammar":GRAMMAR,"data":{}})",
       "invalid type: map, expected a sequence"},
      {"grammar a string", reader<GrammarRenderRequest>, R"("x")",
       "invalid type: string \"x\", expected struct GrammarRenderRequest"},
      {"dashboard max_columns -1", reader<DashboardRenderRequest>,
       R"({"session_id":"s","title":"t","bindings":[],"max_columns":-1})",
       "invalid value: integer `-1`, expected usize"},
      {"dashboard max_columns 1.5", reader<DashboardRenderRequest>,
       R"({"session_id":"s","title":"t","bindings":[],"max_columns":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {"validate array of one", reader<ValidateRequest>, R"([GRAMMAR])",
       "invalid length 1, expected struct ValidateRequest with 2 elements"},
      {"export missing format", reader<ExportRequest>, R"({"session_id":"s"})", "missing field `format`"},
      {"export null", reader<ExportRequest>, "null", "invalid type: null, expected struct ExportRequest"},
      {"export array of one", reader<ExportRequest>, R"(["s"])",
       "invalid length 1, expected struct ExportRequest with 2 elements"},
      {"stream set_value integer", reader<StreamUpdateRequest>,
       R"({"session_id":"s","binding_id":"b","operation":{"type":"set_value","value":3}})", ""},
      {"stream append missing y", reader<StreamUpdateRequest>,
       R"({"session_id":"s","binding_id":"b","operation":{"type":"append","x_values":[1.0]}})",
       "missing field `y_values`"},
      {"stream unknown variant", reader<StreamUpdateRequest>,
       R"({"session_id":"s","binding_id":"b","operation":{"type":"clear"}})",
       "unknown variant `clear`, expected one of `append`, `set_value`, `replace`"},
      {"stream missing type", reader<StreamUpdateRequest>,
       R"({"session_id":"s","binding_id":"b","operation":{"value":1}})", "missing field `type`"},
      {"stream operation a number", reader<StreamUpdateRequest>,
       R"({"session_id":"s","binding_id":"b","operation":7})",
       "invalid type: integer `7`, expected internally tagged enum StreamOperation"},
      {"stream operation array", reader<StreamUpdateRequest>, R"(["s","b",["set_value",2.5]])", ""},
      {"stream operation array short", reader<StreamUpdateRequest>, R"(["s","b",["append",[1]]])",
       "invalid length 1, expected struct variant StreamOperation::Append with 2 elements"},
      {"stream operation array long", reader<StreamUpdateRequest>, R"(["s","b",["set_value",1,2]])",
       "invalid length 2, expected 1 elements in sequence"},
      {"stream replace short", reader<StreamUpdateRequest>, R"(["s","b",["replace"]])",
       "invalid length 0, expected struct variant StreamOperation::Replace with 1 element"},
      {"stream request short", reader<StreamUpdateRequest>, R"(["s","b"])",
       "invalid length 2, expected struct StreamUpdateRequest with 3 elements"},
      {"status empty object", reader<SessionStatusRequest>, "{}", "missing field `session_id`"},
      {"status empty array", reader<SessionStatusRequest>, "[]",
       "invalid length 0, expected struct SessionStatusRequest with 1 element"},
      {"dismiss empty array", reader<DismissRequest>, "[]",
       "invalid length 0, expected struct DismissRequest with 1 element"},
      {"attach width -1", reader<TextureAttachRequest>,
       R"({"texture_id":"t","source":"s","width":-1,"height":1})", "invalid value: integer `-1`, expected u32"},
      {"attach width 2^32", reader<TextureAttachRequest>,
       R"({"texture_id":"t","source":"s","width":4294967296,"height":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {"attach array of three", reader<TextureAttachRequest>, R"(["t","s",1])",
       "invalid length 3, expected struct TextureAttachRequest with 6 elements"},
      {"upload array of four", reader<TextureUploadRequest>, R"(["t",4,4,"AAAA"])",
       "invalid length 4, expected struct TextureUploadRequest with 5 elements"},
      {"apply without grammar_id", reader<InteractionApplyRequest>, R"({"intent":"select","targets":["n1"]})", ""},
      {"apply array of two", reader<InteractionApplyRequest>, R"(["select",["n1"]])",
       "invalid length 2, expected struct InteractionApplyRequest with 3 elements"},
      {"apply array with null", reader<InteractionApplyRequest>, R"(["select",["n1"],null])", ""},
      {"declarative missing data", reader<DeclarativeScene>, R"({"scene_type":"a","format":"f","interactive":true})",
       "missing field `data`"},
      {"declarative a number", reader<DeclarativeScene>, "1",
       "invalid type: integer `1`, expected struct DeclarativeScene"},
  };
  // The texts are compared whole, so a change of wording, quoting or backticks fails here. A row
  // expected to read cleanly has "" as its error and fails with the unexpected message shown.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.params), c.error) << c.what;
}

TEST(VizRecords, DefaultsAndValues) {
  // With the three optional keys left out, the modality becomes "svg", the Tufte check is on and
  // the domain stays empty. Data rows are kept as JSON and can be indexed by key.
  const auto g = read_request<GrammarRenderRequest>(json::parse(sub(R"({"session_id":"s","grammar":GRAMMAR,"data":[{"x":1}]})")));
  EXPECT_EQ(g.modality, "svg");
  EXPECT_TRUE(g.validate_tufte);
  EXPECT_FALSE(g.domain);
  ASSERT_EQ(g.data.size(), 1u);
  EXPECT_EQ(g.data[0]["x"], 1);
  // The same record by position: session_id, grammar, data, modality, validate_tufte, domain.
  // Reordering those fields in the reader would put "braille" or "physics" in the wrong place.
  const auto g2 = read_request<GrammarRenderRequest>(json::parse(sub(R"(["s",GRAMMAR,[],"braille",false,"physics"])")));
  EXPECT_EQ(g2.modality, "braille");
  EXPECT_FALSE(g2.validate_tufte);
  EXPECT_EQ(g2.domain, "physics");

  // Left out, max_columns is 3; the table above shows that a negative or fractional number is
  // refused instead of being replaced by this default.
  EXPECT_EQ(read_request<DashboardRenderRequest>(json::parse(R"({"session_id":"s","title":"t","bindings":[]})")).max_columns,
            3u);
  // A null ui_config reads as absent because the field is optional. This differs from modality and
  // validate_tufte of the grammar request, which have defaults but refuse null in the error table.
  const auto r = read_request<VisualizationRenderRequest>(
      json::parse(R"({"session_id":"s","title":"t","bindings":[],"ui_config":null})"));
  EXPECT_TRUE(r.thresholds.empty());
  EXPECT_FALSE(r.domain);
  EXPECT_FALSE(r.ui_config);

  // Attaching and uploading both default the format to "rgba8"; attaching also defaults its
  // refresh to "on_change".
  const auto a = read_request<TextureAttachRequest>(json::parse(R"({"texture_id":"t","source":"s","width":4,"height":2})"));
  EXPECT_EQ(a.format, "rgba8");
  EXPECT_EQ(a.refresh, "on_change");
  const auto u = read_request<TextureUploadRequest>(json::parse(R"({"texture_id":"t","width":1,"height":1,"data":"AAAA"})"));
  EXPECT_EQ(u.format, "rgba8");

  const auto s = read_request<StreamUpdateRequest>(
      json::parse(R"({"session_id":"s","binding_id":"b","operation":{"type":"set_value","value":3}})"));
  // The assertion on the variant comes first because std::get throws on the wrong alternative. The
  // JSON integer 3 is accepted for a floating-point value and becomes 3.0.
  ASSERT_TRUE(std::holds_alternative<StreamOperation::SetValue>(s.operation.value));
  EXPECT_EQ(std::get<StreamOperation::SetValue>(s.operation.value).value, 3.0);
  // In array form the binding is the single element after the word "replace". The variant has to
  // be Replace and the binding's own id "b" has to survive the reading.
  const auto rep = read_request<StreamUpdateRequest>(json::parse(sub(R"(["s","b",["replace",SERIES]])")));
  ASSERT_TRUE(std::holds_alternative<StreamOperation::Replace>(rep.operation.value));
  EXPECT_EQ(std::get<StreamOperation::Replace>(rep.operation.value).binding.id(), "b");

  // The stage gives its status as a word, which is read into the enum.
  const auto p = read_request<PipelineSubmitRequest>(json::parse(
      R"({"session_id":"p","title":"t","stages":[{"id":"a","name":"A","depends_on":[],"bindings":[],"status":"Completed"}]})"));
  ASSERT_EQ(p.stages.size(), 1u);
  EXPECT_EQ(p.stages[0].status, StageStatus::Completed);
  // An enum can be read on its own from a bare JSON string. The spelling is strict, and the
  // message lists the accepted words.
  EXPECT_EQ(error_of<StageStatus>(R"("Done")"), "unknown variant `Done`, expected one of `Pending`, `Running`, `Completed`");
}

TEST(VizRecords, ResultsHaveSortedKeysAndLeaveOutWhatTheyShould) {
  // Comparing the dumped text checks key order as well as values: bindings_accepted comes before
  // session_id although the record starts with the session id.
  EXPECT_EQ(to_value(VisualizationRenderResponse{"s", 2, "rendering"}).dump(),
            R"({"bindings_accepted":2,"session_id":"s","status":"rendering"})");
  // The backpressure flag is written only when it is set. A client therefore takes its absence as
  // false, as the next two expectations show.
  EXPECT_EQ(to_value(StreamUpdateResponse{"s", "b", true, false}).dump(),
            R"({"accepted":true,"binding_id":"b","session_id":"s"})");
  EXPECT_EQ(to_value(StreamUpdateResponse{"s", "b", true, true}).dump(),
            R"({"accepted":true,"backpressure_active":true,"binding_id":"b","session_id":"s"})");
  // A status response left at its defaults describes a session that does not exist. Unlike the
  // stream response, it writes backpressure_active even when false; just the unset domain is left
  // out.
  SessionStatusResponse st;
  st.session_id = "s";
  EXPECT_EQ(to_value(st).dump(),
            R"({"backpressure_active":false,"binding_count":0,"exists":false,"frame_count":0,"last_update_secs":0.0,"session_id":"s"})");
  st.domain = "physics";
  EXPECT_EQ(to_value(st)["domain"], "physics");

  // The report key appears only once a report has been stored, so asking with contains tells an
  // unchecked render from a checked one.
  GrammarRenderResponse g;
  g.session_id = "s";
  g.modality = "svg";
  EXPECT_FALSE(to_value(g).contains("tufte_report"));
  g.tufte_report = JsonValue(json{{"overall_score", 1.0}});
  EXPECT_EQ(to_value(g)["tufte_report"]["overall_score"], 1.0);

  ValidateResponse v;
  // JSON has no NaN, and the library writes it as null. A reader of this result has to accept null
  // for the score. The default passed value is false, although the one constraint passed.
  v.score = std::numeric_limits<double>::quiet_NaN();
  v.constraints.push_back({"DataInkRatio", 0.5, true, "ok"});
  EXPECT_EQ(to_value(v).dump(),
            R"({"constraints":[{"details":"ok","name":"DataInkRatio","passed":true,"score":0.5}],"passed":false,"score":null})");
  // Sorting reaches into nested data too: the inner object is built with b before a and comes out
  // as a, then b.
  EXPECT_EQ(to_value(DeclarativeScene{"graph", JsonValue(json{{"b", 1}, {"a", 2}}), "json", true}).dump(),
            R"({"data":{"a":2,"b":1},"format":"json","interactive":true,"scene_type":"graph"})");
  // An empty selection is written as [] and not left out, so this key can be read without testing
  // for it first.
  EXPECT_EQ(to_value(Perspective{"p", {"gui"}, {}, "shared_selection"}).dump(),
            R"({"id":"p","modalities":["gui"],"selection":[],"sync_mode":"shared_selection"})");
}

}  // namespace
}  // namespace orvane::viz
