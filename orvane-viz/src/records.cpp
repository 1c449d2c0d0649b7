// Readers and writers of the visualization records: field tables of the serial toolkit, read
// from the parsed params and written through the tree writer (sorted keys).

#include "orvane/viz/records.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/compiler/flat_rows.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/viz/pipeline.hpp"

namespace orvane::viz {

namespace serial = core::serial;
using serial::field;
using serial::kDefault;
using serial::kSkipNone;

// Fills in the modality of a grammar or dashboard request whose key was absent. The wire structs
// hold an empty optional until then, so a given value is not mistaken for the default.
std::string default_modality() { return "svg"; }
std::string default_rgba8() { return "rgba8"; }
std::string default_on_change() { return "on_change"; }

// The special members of both requests are generated in this file, where flat_rows.hpp is
// included. A copied GrammarRenderRequest shares the rows behind flat_data through its shared
// pointer, while the rows in data are duplicated. The moves are noexcept, so standard containers
// can move these requests when they grow.
GrammarRenderRequest::GrammarRenderRequest() = default;
GrammarRenderRequest::~GrammarRenderRequest() = default;
GrammarRenderRequest::GrammarRenderRequest(const GrammarRenderRequest&) = default;
GrammarRenderRequest::GrammarRenderRequest(GrammarRenderRequest&&) noexcept = default;
GrammarRenderRequest& GrammarRenderRequest::operator=(const GrammarRenderRequest&) = default;
GrammarRenderRequest& GrammarRenderRequest::operator=(GrammarRenderRequest&&) noexcept = default;
ValidateRequest::ValidateRequest() = default;
ValidateRequest::~ValidateRequest() = default;
ValidateRequest::ValidateRequest(const ValidateRequest&) = default;
ValidateRequest::ValidateRequest(ValidateRequest&&) noexcept = default;
ValidateRequest& ValidateRequest::operator=(const ValidateRequest&) = default;
ValidateRequest& ValidateRequest::operator=(ValidateRequest&&) noexcept = default;

namespace {

// Fields whose default is not the type's zero value are read into an optional that refuses
// null (null is a wrong type, not an absent value) and filled with the default afterwards.
template <class T> void read_present(serial::Source& s, std::optional<T>& v) {
  using serial::read_value;
  // The value goes into a local first, so the optional is set only once the read has succeeded.
  // The unqualified call finds the toolkit's overloads through the using-declaration and overloads
  // of other namespaces through their argument types.
  T x{};
  read_value(s, x);
  v = std::move(x);
}
// The bound passed is the largest 64-bit value, so the type's whole range is accepted. An explicit
// 0 gives an optional that holds 0, which stays distinct from an absent key.
void read_usize_present(serial::Source& s, std::optional<std::uint64_t>& v) {
  v = s.unsigned_int("usize", std::numeric_limits<std::uint64_t>::max());
}
// This pair without an optional serves stage_count, a required count that is both read and
// written.
void read_usize(serial::Source& s, std::uint64_t& v) { v = s.unsigned_int("usize", std::numeric_limits<std::uint64_t>::max()); }
void write_usize(serial::Sink& s, const std::uint64_t& v) { s.unsigned_int(v); }

// The data rows, in a holder of their own: a list of generic values has no codec of the toolkit.
struct RowList {
  compiler::Rows rows;
};
// Replaces whatever the holder had with the elements of one array, in their order. Each element is
// read through the JsonValue wrapper and its inner value is then moved out, so nested rows are not
// copied a second time. An empty array gives an empty list.
void read_rows(serial::Source& s, RowList& out) {
  s.seq_begin("a sequence");
  out.rows.clear();
  while (s.seq_next()) {
    JsonValue v;
    read_value(s, v);
    out.rows.push_back(std::move(v.get()));
  }
}

// The grammar request as it arrives, before grammar_request fills in defaults. modality and
// validate_tufte are optional here only to tell an absent key from a given one; domain stays
// optional in the finished request too.
struct GrammarWire {
  std::string session_id;
  compiler::GrammarExpr grammar;
  RowList data;
  std::optional<std::string> modality;
  std::optional<bool> validate_tufte;
  std::optional<std::string> domain;
};
// Needed for the RowList alone: both fields are required, so validate_request has no defaults to
// add and just moves the rows out of their holder.
struct ValidateWire {
  compiler::GrammarExpr grammar;
  RowList data;
};
// Here modality and max_columns are the fields that get a default later, in read_request; an
// absent domain is passed on as absent.
struct DashboardWire {
  std::string session_id;
  std::string title;
  std::vector<types::DataBinding> bindings;
  std::optional<std::string> domain;
  std::optional<std::string> modality;
  std::optional<std::uint64_t> max_columns;
};
// width and height are required, so their zero initializers are only starting values for the read.
// format and refresh get their defaults when the finished request is built.
struct TextureAttachWire {
  std::string texture_id;
  std::string source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> format;
  std::optional<std::string> refresh;
};
struct TextureUploadWire {
  std::string texture_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> format;
  std::string data;
};

// Naming the instantiation picks one function out of the template, so the field tables below can
// pass an ordinary function pointer to with_codec.
constexpr auto kPresentString = &read_present<std::string>;
constexpr auto kPresentBool = &read_present<bool>;

}  // namespace
}  // namespace orvane::viz

namespace orvane::core::serial {

using namespace orvane::viz;

// A config may leave out any of its keys, down to an empty object. The table serves reading;
// write_value for UiConfig lists the fields by hand instead.
template <> struct Record<UiConfig> {
  using T = UiConfig;
  static constexpr std::string_view name = "UiConfig";
  static constexpr auto fields = std::make_tuple(
      field("show_panels", &T::show_panels, kDefault), field("mode", &T::mode, kDefault),
      field("initial_zoom", &T::initial_zoom, kDefault), field("awakening_enabled", &T::awakening_enabled, kDefault),
      field("theme", &T::theme, kDefault));
};
template <> struct Record<VisualizationRenderRequest> {
  using T = VisualizationRenderRequest;
  static constexpr std::string_view name = "VisualizationRenderRequest";
  // The first three fields must be given, while thresholds, domain and ui_config may be absent.
  // There is no wire struct, since none of the three needs a default other than the one the
  // toolkit supplies.
  static constexpr auto fields =
      std::make_tuple(field("session_id", &T::session_id), field("title", &T::title), field("bindings", &T::bindings),
                      field("thresholds", &T::thresholds, kDefault), field("domain", &T::domain, kDefault),
                      field("ui_config", &T::ui_config, kDefault));
};
template <> struct Record<GrammarWire> {
  using T = GrammarWire;
  // The name is that of the public request, not of the wire struct, so the wire type stays an
  // internal detail.
  static constexpr std::string_view name = "GrammarRenderRequest";
  // Order matters: a record can also arrive as an array, whose elements are matched to the fields
  // by position. The codecs have a reader and a null writer because wire structs are read and not
  // written back. domain has no special codec, since being absent is its real default.
  static constexpr auto fields = std::make_tuple(
      field("session_id", &T::session_id), field("grammar", &T::grammar),
      field("data", &T::data).with_codec(&read_rows, nullptr),
      field("modality", &T::modality, kDefault).with_codec(kPresentString, nullptr),
      field("validate_tufte", &T::validate_tufte, kDefault).with_codec(kPresentBool, nullptr),
      field("domain", &T::domain, kDefault));
};
template <> struct Record<DashboardWire> {
  using T = DashboardWire;
  static constexpr std::string_view name = "DashboardRenderRequest";
  // max_columns goes through read_usize_present, so a null there is an error and not a request for
  // the default of 3.
  static constexpr auto fields = std::make_tuple(
      field("session_id", &T::session_id), field("title", &T::title), field("bindings", &T::bindings),
      field("domain", &T::domain, kDefault), field("modality", &T::modality, kDefault).with_codec(kPresentString, nullptr),
      field("max_columns", &T::max_columns, kDefault).with_codec(&read_usize_present, nullptr));
};
template <> struct Record<ValidateWire> {
  using T = ValidateWire;
  static constexpr std::string_view name = "ValidateRequest";
  // data needs its own reader even though it is required, because RowList is a type the toolkit
  // has no codec for.
  static constexpr auto fields =
      std::make_tuple(field("grammar", &T::grammar), field("data", &T::data).with_codec(&read_rows, nullptr));
};
template <> struct Record<ExportRequest> {
  using T = ExportRequest;
  static constexpr std::string_view name = "ExportRequest";
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("format", &T::format));
};
template <> struct Record<StreamUpdateRequest> {
  using T = StreamUpdateRequest;
  static constexpr std::string_view name = "StreamUpdateRequest";
  // operation is a tagged union and is decoded by the StreamOperation reader further down, not by
  // a table of its own. That reader then picks one of the three variant tables.
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id),
                                                 field("binding_id", &T::binding_id), field("operation", &T::operation));
};
template <> struct Record<SessionStatusRequest> {
  using T = SessionStatusRequest;
  static constexpr std::string_view name = "SessionStatusRequest";
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};
template <> struct Record<DismissRequest> {
  using T = DismissRequest;
  static constexpr std::string_view name = "DismissRequest";
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};
template <> struct Record<TextureAttachWire> {
  using T = TextureAttachWire;
  static constexpr std::string_view name = "TextureAttachRequest";
  // format and refresh refuse null but may be absent; the other four fields have to be present.
  static constexpr auto fields = std::make_tuple(
      field("texture_id", &T::texture_id), field("source", &T::source), field("width", &T::width),
      field("height", &T::height), field("format", &T::format, kDefault).with_codec(kPresentString, nullptr),
      field("refresh", &T::refresh, kDefault).with_codec(kPresentString, nullptr));
};
template <> struct Record<TextureUploadWire> {
  using T = TextureUploadWire;
  static constexpr std::string_view name = "TextureUploadRequest";
  // In the array form the data comes after the format, so an array that carries data has to carry
  // a format as well. The object form may simply leave the format key out.
  static constexpr auto fields =
      std::make_tuple(field("texture_id", &T::texture_id), field("width", &T::width), field("height", &T::height),
                      field("format", &T::format, kDefault).with_codec(kPresentString, nullptr), field("data", &T::data));
};
template <> struct Record<InteractionApplyRequest> {
  using T = InteractionApplyRequest;
  static constexpr std::string_view name = "InteractionApplyRequest";
  // No default on grammar_id: the array form needs all three elements.
  static constexpr auto fields =
      std::make_tuple(field("intent", &T::intent), field("targets", &T::targets), field("grammar_id", &T::grammar_id));
};
template <> struct Record<DeclarativeScene> {
  using T = DeclarativeScene;
  static constexpr std::string_view name = "DeclarativeScene";
  // One table serves both directions here, as a scene is accepted by read_request and produced by
  // to_value. All four fields are required on reading.
  static constexpr auto fields = std::make_tuple(field("data", &T::data), field("format", &T::format),
                                                 field("interactive", &T::interactive), field("scene_type", &T::scene_type));
};
template <> struct Record<StreamOperation::Append> {
  using T = StreamOperation::Append;
  static constexpr std::string_view name = "variant StreamOperation::Append";
  // The tag is not listed, because the StreamOperation reader has dealt with it before this table
  // is used. The order gives the array form its meaning: in ["append", [1, 2], [3, 4]] the first
  // list becomes x_values and the second y_values.
  static constexpr auto fields = std::make_tuple(field("x_values", &T::x_values), field("y_values", &T::y_values));
};
template <> struct Record<StreamOperation::SetValue> {
  using T = StreamOperation::SetValue;
  static constexpr std::string_view name = "variant StreamOperation::SetValue";
  static constexpr auto fields = std::make_tuple(field("value", &T::value));
};
template <> struct Record<StreamOperation::Replace> {
  using T = StreamOperation::Replace;
  static constexpr std::string_view name = "variant StreamOperation::Replace";
  // The replacement is a whole binding and not a set of changed fields, so what the table reads
  // stands complete on its own.
  static constexpr auto fields = std::make_tuple(field("binding", &T::binding));
};

// Results, written in key order (the tree sorts them anyway).
template <> struct Record<VisualizationRenderResponse> {
  using T = VisualizationRenderResponse;
  static constexpr std::string_view name = "VisualizationRenderResponse";
  static constexpr auto fields = std::make_tuple(field("bindings_accepted", &T::bindings_accepted),
                                                 field("session_id", &T::session_id), field("status", &T::status));
};
template <> struct Record<GrammarRenderResponse> {
  using T = GrammarRenderResponse;
  static constexpr std::string_view name = "GrammarRenderResponse";
  // tufte_report and warnings are left out when there is nothing to report, so a consumer must
  // accept their absence. The other keys are written every time.
  static constexpr auto fields = std::make_tuple(
      field("modality", &T::modality), field("output", &T::output), field("scene_nodes", &T::scene_nodes),
      field("session_id", &T::session_id), field("total_primitives", &T::total_primitives),
      field("tufte_report", &T::tufte_report, kSkipNone), field("warnings", &T::warnings, serial::kSkipEmpty));
};
template <> struct Record<DashboardRenderResponse> {
  using T = DashboardRenderResponse;
  static constexpr std::string_view name = "DashboardRenderResponse";
  // As in the grammar response, an empty warnings list leaves no key behind. There is no report
  // field, so a dashboard result has no optional key besides warnings.
  static constexpr auto fields = std::make_tuple(
      field("columns", &T::columns), field("modality", &T::modality), field("output", &T::output),
      field("panel_count", &T::panel_count), field("rows", &T::rows), field("scene_nodes", &T::scene_nodes),
      field("session_id", &T::session_id), field("total_primitives", &T::total_primitives),
      field("warnings", &T::warnings, serial::kSkipEmpty));
};
template <> struct Record<viz::ConstraintResult> {
  using T = viz::ConstraintResult;
  static constexpr std::string_view name = "ConstraintResult";
  static constexpr auto fields = std::make_tuple(field("details", &T::details), field("name", &T::name),
                                                 field("passed", &T::passed), field("score", &T::score));
};
template <> struct Record<ValidateResponse> {
  using T = ValidateResponse;
  static constexpr std::string_view name = "ValidateResponse";
  static constexpr auto fields =
      std::make_tuple(field("constraints", &T::constraints), field("passed", &T::passed), field("score", &T::score));
};
template <> struct Record<ExportResponse> {
  using T = ExportResponse;
  static constexpr std::string_view name = "ExportResponse";
  static constexpr auto fields = std::make_tuple(field("content", &T::content), field("format", &T::format),
                                                 field("session_id", &T::session_id));
};
template <> struct Record<SessionStatusResponse> {
  using T = SessionStatusResponse;
  static constexpr std::string_view name = "SessionStatusResponse";
  // Only domain can be missing from the result. backpressure_active is written even when false,
  // unlike in the stream update response, where the key appears only when it is true.
  static constexpr auto fields = std::make_tuple(
      field("backpressure_active", &T::backpressure_active), field("binding_count", &T::binding_count),
      field("domain", &T::domain, kSkipNone), field("exists", &T::exists), field("frame_count", &T::frame_count),
      field("last_update_secs", &T::last_update_secs), field("session_id", &T::session_id));
};
template <> struct Record<DismissResponse> {
  using T = DismissResponse;
  static constexpr std::string_view name = "DismissResponse";
  static constexpr auto fields = std::make_tuple(field("dismissed", &T::dismissed), field("session_id", &T::session_id));
};
template <> struct Record<InteractionApplyResponse> {
  using T = InteractionApplyResponse;
  static constexpr std::string_view name = "InteractionApplyResponse";
  static constexpr auto fields =
      std::make_tuple(field("accepted", &T::accepted), field("pending_callbacks", &T::pending_callbacks),
                      field("targets_resolved", &T::targets_resolved));
};
template <> struct Record<Perspective> {
  using T = Perspective;
  static constexpr std::string_view name = "Perspective";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("modalities", &T::modalities),
                                                 field("selection", &T::selection), field("sync_mode", &T::sync_mode));
};

// Pipeline records.
template <> struct Record<PipelineStage> {
  using T = PipelineStage;
  static constexpr std::string_view name = "PipelineStage";
  // All five fields are required, so a stage without bindings or dependencies still sends empty
  // lists. The order is not alphabetical, and since it is also the order of the array form,
  // sorting it would change what such input means.
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("name", &T::name), field("depends_on", &T::depends_on),
                      field("bindings", &T::bindings), field("status", &T::status));
};
template <> struct Record<PipelineSubmitRequest> {
  using T = PipelineSubmitRequest;
  static constexpr std::string_view name = "PipelineSubmitRequest";
  // The stages are read one by one through the PipelineStage reader, so a single bad stage fails
  // the whole submission.
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("title", &T::title),
                                                 field("stages", &T::stages), field("domain", &T::domain, kDefault));
};
template <> struct Record<PipelineSubmitResponse> {
  using T = PipelineSubmitResponse;
  static constexpr std::string_view name = "PipelineSubmitResponse";
  // Both halves of the codec are given because this response can be read back as well as written.
  static constexpr auto fields =
      std::make_tuple(field("session_id", &T::session_id), field("execution_order", &T::execution_order),
                      field("stage_count", &T::stage_count).with_codec(&viz::read_usize, &viz::write_usize));
};
template <> struct Record<PipelineStageUpdateRequest> {
  using T = PipelineStageUpdateRequest;
  static constexpr std::string_view name = "PipelineStageUpdateRequest";
  // An update must carry both the bindings and the status, even if only one of them changes.
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("stage_id", &T::stage_id),
                                                 field("bindings", &T::bindings), field("status", &T::status));
};
template <> struct Record<PipelineStageUpdateResponse> {
  using T = PipelineStageUpdateResponse;
  static constexpr std::string_view name = "PipelineStageUpdateResponse";
  static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("stage_id", &T::stage_id),
                                                 field("progress", &T::progress), field("updated", &T::updated));
};

}  // namespace orvane::core::serial

namespace orvane::viz {

namespace {

constexpr std::string_view kOperationExpected = "internally tagged enum StreamOperation";
// The position of a name is the numeric value of its StageStatus enumerator: the reader casts the
// index to the enum and the writer indexes with the enum. Reordering either side alone would
// silently swap statuses, and a new status also has to join the list in the reader's error
// message.
constexpr std::string_view kStageStatusNames[] = {"Pending", "Running", "Completed"};

// Replays a buffered value through a source of its own, so a variant is read by the same table
// code as any other record. Such a source knows nothing of where the value stood in the input,
// which is why the caller raises errors again.
template <class Wire> void read_variant_body(const serial::Content& body, Wire& out) {
  serial::ContentSource src(body);
  serial::read_record(src, out);
}

}  // namespace

void read_value(serial::Source& s, UiConfig& v) { serial::read_record(s, v); }
// The field table is not used here, so a member added to UiConfig has to be added both there and
// in this list.
void write_value(serial::Sink& s, const UiConfig& v) {
  // Written whole (nothing left out), with the optional hints as null when absent.
  s.struct_begin("UiConfig");
  s.field("awakening_enabled");
  serial::write_value(s, v.awakening_enabled);
  s.field("initial_zoom");
  serial::write_value(s, v.initial_zoom);
  s.field("mode");
  serial::write_value(s, v.mode);
  s.field("show_panels");
  serial::write_value(s, v.show_panels);
  s.field("theme");
  serial::write_value(s, v.theme);
  s.struct_end();
}

// Reads an operation tagged by its "type" key, or by its first element when it comes as an array.
// The whole value is buffered first because the tag may follow the other keys, as in {"value": 5,
// "type": "set_value"}, and the table to use is unknown until the tag is seen.
void read_value(serial::Source& s, StreamOperation& v) {
  const serial::Content c = s.buffer();
  std::string word;
  serial::Content body;
  if (c.type() == serial::Content::Type::Map) {
    const serial::Content* tag = c.find("type");
    // The fail calls leave by throwing, and the code after them relies on it: the next line
    // dereferences the tag.
    if (!tag) s.fail_missing_field("type");
    if (tag->type() != serial::Content::Type::String) s.fail_invalid_type(tag->unexpected(), "variant identifier");
    word = tag->as_string();
    body = c;  // the tag is an unknown key to the variant's table and is skipped
  } else if (c.type() == serial::Content::Type::Seq) {
    const auto& items = c.items();
    // An empty array has no element to serve as the tag, so it gets the same error as an object
    // without "type". The check also has to come before front() is called.
    if (items.empty()) s.fail_missing_field("type");
    if (items.front().type() != serial::Content::Type::String)
      s.fail_invalid_type(items.front().unexpected(), "variant identifier");
    word = items.front().as_string();
    // The tag is dropped so that the variant's fields start at the first position: ["set_value",
    // 5] leaves [5], which is read as value.
    body = serial::Content::seq(std::vector<serial::Content>(items.begin() + 1, items.end()));
  } else {
    s.fail_invalid_type(c.unexpected(), kOperationExpected);
  }
  // emplace switches the union to the chosen variant before its fields are read. If the read then
  // fails, v holds a half-filled variant and must not be used.
  try {
    if (word == "append") {
      read_variant_body(body, v.value.emplace<StreamOperation::Append>());
    } else if (word == "set_value") {
      read_variant_body(body, v.value.emplace<StreamOperation::SetValue>());
    } else if (word == "replace") {
      read_variant_body(body, v.value.emplace<StreamOperation::Replace>());
    } else {
      s.fail_unknown_variant(word, serial::one_of({"append", "set_value", "replace"}));
    }
  } catch (const serial::ReadError& e) {
    s.fail(e.what());  // raised again from the enclosing source, which adds its position if any
  }
}

// Matches the word exactly, including case, so "Running" becomes the enumerator with value 1 and
// "running" is refused.
void read_value(serial::Source& s, StageStatus& v) {
  const std::string word = s.enum_variant("enum StageStatus");
  for (std::size_t i = 0; i < std::size(kStageStatusNames); ++i) {
    if (word == kStageStatusNames[i]) {
      // A status has no payload, and this call completes the variant as such. It comes before the
      // result is stored, so an error here leaves v unchanged.
      s.enum_unit();
      v = static_cast<StageStatus>(i);
      return;
    }
  }
  s.fail_unknown_variant(word, serial::one_of({"Pending", "Running", "Completed"}));
}
// v must be one of the three named statuses, since it indexes the name table without a range
// check.
void write_value(serial::Sink& s, StageStatus v) { s.unit_variant(kStageStatusNames[static_cast<std::size_t>(v)]); }
void read_value(serial::Source& s, PipelineStage& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const PipelineStage& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const ConstraintResult& v) { serial::write_record(s, v); }

namespace {

// The common path of the request readers: a value-initialized record is filled from the parsed
// params by its field table. An error leaves as an exception and the partly filled record is
// discarded with it. params is only read, so strings and rows are copied out of it.
template <class T> T read_tree(const nlohmann::json& params) {
  T out{};
  serial::JsonTreeSource src(params);
  serial::read_record(src, out);
  return out;
}

// The counterpart for results: the sink builds a JSON tree as the record is written, and take
// hands that tree over.
template <class T> nlohmann::json write_tree(const T& v) {
  serial::JsonTreeSink sink;
  serial::write_record(sink, v);
  return sink.take();
}

}  // namespace

// Callers name the wanted type, as in read_request<UiConfig>(p), because the result type is what
// tells the specializations apart.
template <> VisualizationRenderRequest read_request(const nlohmann::json& p) { return read_tree<VisualizationRenderRequest>(p); }
namespace {

// The rows of an object's "data" array, taken out of it (an empty array is left behind, which
// the record reads as it reads any array); anything else is left for the record's read to judge.
compiler::Rows take_rows(nlohmann::json& p) {
  compiler::Rows rows;
  // Params given as an array stay whole; their rows are then read in place by read_rows.
  if (!p.is_object()) return rows;
  const auto it = p.find("data");
  if (it == p.end() || !it->is_array()) return rows;
  // The array is moved as a block, so the cost does not grow with the number of rows. That changes
  // p, which is why only the overloads taking an rvalue come this way.
  rows = std::move(it->get_ref<nlohmann::json::array_t&>());
  *it = nlohmann::json::array();
  return rows;
}

// Takes the wire struct by value so that its strings, grammar and rows can be moved on. flat_data
// is not set here; on this path the rows are in data.
GrammarRenderRequest grammar_request(GrammarWire w) {
  GrammarRenderRequest r;
  r.session_id = std::move(w.session_id);
  r.grammar = std::move(w.grammar);
  r.data = std::move(w.data.rows);
  r.modality = w.modality ? std::move(*w.modality) : default_modality();
  // Validation is on unless the request says otherwise; an explicit false is kept.
  r.validate_tufte = w.validate_tufte.value_or(true);
  r.domain = std::move(w.domain);
  return r;
}

ValidateRequest validate_request(ValidateWire w) {
  ValidateRequest r;
  r.grammar = std::move(w.grammar);
  r.data = std::move(w.data.rows);
  return r;
}

// The record read from the params with their rows taken out, then given the rows.
template <class Wire, class Make> auto with_rows_taken(nlohmann::json& p, Make make) {
  // The rows must come out before the record is read, or they would be copied element by element.
  // If the read then throws, they are lost and p keeps only the empty array.
  compiler::Rows rows = take_rows(p);
  auto r = make(read_tree<Wire>(p));
  // With {"data": [a, b]} the record saw an empty array and gets its two rows here. With params in
  // array form nothing was taken out and r.data already holds the rows, so assigning the empty
  // list would wipe them.
  if (!rows.empty()) r.data = std::move(rows);
  return r;
}

}  // namespace

template <> GrammarRenderRequest read_request(const nlohmann::json& p) { return grammar_request(read_tree<GrammarWire>(p)); }
// p is a named variable here and so binds to the helper's plain reference. The caller's params
// have lost their rows afterwards.
template <> GrammarRenderRequest read_request(nlohmann::json&& p) { return with_rows_taken<GrammarWire>(p, grammar_request); }

// Reads a grammar request straight from a source into flat rows, without building a JSON tree
// first. A false result means the input does not have the simple shape handled here, while a
// malformed value may throw instead. After false, the source is partly consumed and out partly
// filled, so neither can be used further.
bool read_grammar_text(serial::Source& s, GrammarRenderRequest& out) {
  using serial::read_value;
  if (s.peek() != serial::Kind::Map) return false;
  s.map_begin("a map");
  auto rows = std::make_shared<compiler::FlatRows>();
  // The position of a key is both its bit in seen and its case in the switch, so the three must
  // change together. The required keys come first, which lets one mask test them.
  static constexpr std::string_view kKeys[] = {"session_id", "grammar", "data", "modality", "validate_tufte", "domain"};
  unsigned seen = 0;
  std::string key;
  while (s.map_next()) {
    key.assign(s.string_view("a string"));
    const auto at = static_cast<std::size_t>(std::find(std::begin(kKeys), std::end(kKeys), key) - std::begin(kKeys));
    const unsigned bit = 1u << at;
    // Unknown and repeated keys both end the attempt. For an unknown key the index is 6, so the
    // bit computed above is 64 and is not used.
    if (at == std::size(kKeys) || (seen & bit)) return false;
    seen |= bit;
    switch (at) {
      case 0: read_value(s, out.session_id); break;
      case 1: read_value(s, out.grammar); break;
      case 2:
        if (!compiler::read_flat_rows(s, *rows)) return false;
        break;
      // Optional keys are read straight into the request and no defaults are added here. When a
      // key is absent, out keeps the value it was passed in with.
      case 3: read_value(s, out.modality); break;
      case 4: read_value(s, out.validate_tufte); break;
      // Index 5, the domain, is the only one left, as an unknown key has already returned.
      default: read_value(s, out.domain); break;
    }
  }
  // The mask 7 covers bits 0 to 2. Input with only session_id and grammar gives 3 and is refused;
  // adding data and modality gives 15, which passes.
  if ((seen & 7u) != 7u) return false;  // session_id, grammar and data are required
  // The rows live in flat_data alone from here on, so any left in data from an earlier use are
  // removed. Both steps wait until the required keys are confirmed.
  out.data.clear();
  out.flat_data = std::move(rows);
  return true;
}
template <> DashboardRenderRequest read_request(const nlohmann::json& p) {
  DashboardWire w = read_tree<DashboardWire>(p);
  DashboardRenderRequest r;
  r.session_id = std::move(w.session_id);
  r.title = std::move(w.title);
  r.bindings = std::move(w.bindings);
  r.domain = std::move(w.domain);
  r.modality = w.modality ? std::move(*w.modality) : default_modality();
  // Only an absent key gives three columns; an explicit 0 is passed on as 0.
  r.max_columns = w.max_columns.value_or(3);
  return r;
}
template <> ValidateRequest read_request(const nlohmann::json& p) { return validate_request(read_tree<ValidateWire>(p)); }
template <> ValidateRequest read_request(nlohmann::json&& p) { return with_rows_taken<ValidateWire>(p, validate_request); }
template <> ExportRequest read_request(const nlohmann::json& p) { return read_tree<ExportRequest>(p); }
template <> StreamUpdateRequest read_request(const nlohmann::json& p) { return read_tree<StreamUpdateRequest>(p); }
template <> SessionStatusRequest read_request(const nlohmann::json& p) { return read_tree<SessionStatusRequest>(p); }
template <> DismissRequest read_request(const nlohmann::json& p) { return read_tree<DismissRequest>(p); }
template <> TextureAttachRequest read_request(const nlohmann::json& p) {
  TextureAttachWire w = read_tree<TextureAttachWire>(p);
  // The members are filled by position, so this order must match the declaration of
  // TextureAttachRequest. Swapping width and height, or two of the strings, would still compile.
  return TextureAttachRequest{std::move(w.texture_id), std::move(w.source), w.width, w.height,
                              w.format ? std::move(*w.format) : default_rgba8(),
                              w.refresh ? std::move(*w.refresh) : default_on_change()};
}
template <> TextureUploadRequest read_request(const nlohmann::json& p) {
  TextureUploadWire w = read_tree<TextureUploadWire>(p);
  // Also filled by position, with the format now standing between the sizes and the data.
  return TextureUploadRequest{std::move(w.texture_id), w.width, w.height,
                              w.format ? std::move(*w.format) : default_rgba8(), std::move(w.data)};
}
template <> InteractionApplyRequest read_request(const nlohmann::json& p) { return read_tree<InteractionApplyRequest>(p); }
template <> DeclarativeScene read_request(const nlohmann::json& p) { return read_tree<DeclarativeScene>(p); }
template <> UiConfig read_request(const nlohmann::json& p) { return read_tree<UiConfig>(p); }
template <> PipelineStage read_request(const nlohmann::json& p) { return read_tree<PipelineStage>(p); }
template <> PipelineSubmitRequest read_request(const nlohmann::json& p) { return read_tree<PipelineSubmitRequest>(p); }
template <> PipelineSubmitResponse read_request(const nlohmann::json& p) { return read_tree<PipelineSubmitResponse>(p); }
template <> PipelineStageUpdateRequest read_request(const nlohmann::json& p) {
  return read_tree<PipelineStageUpdateRequest>(p);
}
template <> PipelineStageUpdateResponse read_request(const nlohmann::json& p) {
  return read_tree<PipelineStageUpdateResponse>(p);
}
// A status is a bare word and not a record, so it has no field table and read_tree cannot be used;
// the source goes directly to the StageStatus reader.
template <> StageStatus read_request(const nlohmann::json& p) {
  StageStatus v{};
  serial::JsonTreeSource src(p);
  read_value(src, v);
  return v;
}

nlohmann::json to_value(const VisualizationRenderResponse& v) { return write_tree(v); }
nlohmann::json to_value(const GrammarRenderResponse& v) { return write_tree(v); }
namespace {
// A text output (a whole SVG) is moved into the tree, not copied; the tree sorts the keys.
template <class Response> nlohmann::json with_output_moved(Response& v) {
  // Output that is not text is written the ordinary way and copied.
  if (!v.output.get().is_string()) return write_tree(v);
  nlohmann::json output = std::move(v.output.get());
  // An empty value takes the place of the text, so that writing the record handles only the small
  // fields. The key is then overwritten with the real output, and v is left without it.
  v.output = JsonValue();
  nlohmann::json tree = write_tree(v);
  tree["output"] = std::move(output);
  return tree;
}
}  // namespace
// Inside the function v is an lvalue, so it binds to the helper's non-const reference. The
// response has lost its text output after the call.
nlohmann::json to_value(GrammarRenderResponse&& v) { return with_output_moved(v); }
nlohmann::json to_value(const DashboardRenderResponse& v) { return write_tree(v); }
nlohmann::json to_value(DashboardRenderResponse&& v) { return with_output_moved(v); }
nlohmann::json to_value(const ValidateResponse& v) { return write_tree(v); }
nlohmann::json to_value(const ExportResponse& v) { return write_tree(v); }
nlohmann::json to_value(ExportResponse&& v) {
  std::string content = std::move(v.content);
  // A moved-from string has unspecified contents, so it is cleared to make sure the record is
  // written with an empty placeholder.
  v.content.clear();
  nlohmann::json tree = write_tree(v);
  tree["content"] = std::move(content);  // the document moved into the tree, not copied
  return tree;
}
nlohmann::json to_value(const SessionStatusResponse& v) { return write_tree(v); }
nlohmann::json to_value(const DismissResponse& v) { return write_tree(v); }
nlohmann::json to_value(const InteractionApplyResponse& v) { return write_tree(v); }
nlohmann::json to_value(const Perspective& v) { return write_tree(v); }
nlohmann::json to_value(const DeclarativeScene& v) { return write_tree(v); }
nlohmann::json to_value(const PipelineSubmitResponse& v) { return write_tree(v); }
nlohmann::json to_value(const PipelineStageUpdateResponse& v) { return write_tree(v); }
nlohmann::json to_value(const PipelineStage& v) { return write_tree(v); }
// Goes through write_value and not write_tree, which would use the field table and bypass the
// handwritten form that keeps absent hints as null.
nlohmann::json to_value(const UiConfig& v) {
  serial::JsonTreeSink sink;
  write_value(sink, v);
  return sink.take();
}
// Built by hand, without a field table. backpressure_active appears only when it is true, so a
// missing key means false. The nested pairs with string keys make the initializer an object and
// not an array.
nlohmann::json to_value(const StreamUpdateResponse& v) {
  nlohmann::json j = {{"accepted", v.accepted}, {"binding_id", v.binding_id}, {"session_id", v.session_id}};
  if (v.backpressure_active) j["backpressure_active"] = true;
  return j;
}

}  // namespace orvane::viz
