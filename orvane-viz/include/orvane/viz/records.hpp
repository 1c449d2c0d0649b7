#pragma once
// The params and results of the visualization methods.
//
// Requests are read from the parsed params (`read_request<T>`): an object (unknown keys
// skipped, absent keys taking their default) or an array of the fields in order; values are
// never converted between JSON types. A failure throws core::serial::ReadError whose text is the
// reader's message ("missing field `x`", "invalid type: ..., expected ...", ...). Results become
// generic JSON values with sorted keys (`to_value`).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/compiler/grammar.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::compiler {
class FlatRows;
}  // namespace orvane::compiler

namespace orvane::viz {

using core::serial::JsonValue;

/// Reads one request record from the params; throws core::serial::ReadError.
template <class T> T read_request(const nlohmann::json& params);
/// The same read from params the caller gives up: large parts (data rows) are moved, not copied.
template <class T> T read_request(nlohmann::json&& params) { return read_request<T>(static_cast<const nlohmann::json&>(params)); }

/// "svg": the modality of grammar and dashboard renders when none is given.
std::string default_modality();
/// "rgba8", "on_change": the texture records' defaults.
std::string default_rgba8();
std::string default_on_change();

// ---- rendering methods ----

struct UiConfig {
  std::map<std::string, bool> show_panels;
  std::optional<std::string> mode;
  std::optional<std::string> initial_zoom;
  std::optional<bool> awakening_enabled;
  std::optional<std::string> theme;
  bool operator==(const UiConfig&) const = default;
};

struct VisualizationRenderRequest {
  std::string session_id;
  std::string title;
  std::vector<types::DataBinding> bindings;
  std::vector<types::ThresholdRange> thresholds;
  std::optional<std::string> domain;
  std::optional<UiConfig> ui_config;
};

struct VisualizationRenderResponse {
  std::string session_id;
  std::uint64_t bindings_accepted = 0;
  std::string status;
};

struct GrammarRenderRequest {
  std::string session_id;
  compiler::GrammarExpr grammar;
  compiler::Rows data;
  /// The rows as read straight from request text, when set (`data` is then empty).
  std::shared_ptr<const compiler::FlatRows> flat_data;
  std::string modality = default_modality();
  bool validate_tufte = true;
  std::optional<std::string> domain;
  // Defined where the row type is complete, so that includers need only its declaration.
  GrammarRenderRequest();
  ~GrammarRenderRequest();
  GrammarRenderRequest(const GrammarRenderRequest&);
  GrammarRenderRequest(GrammarRenderRequest&&) noexcept;
  GrammarRenderRequest& operator=(const GrammarRenderRequest&);
  GrammarRenderRequest& operator=(GrammarRenderRequest&&) noexcept;
};

struct GrammarRenderResponse {
  std::string session_id;
  JsonValue output;
  std::string modality;
  std::uint64_t scene_nodes = 0;
  std::uint64_t total_primitives = 0;
  /// Left out of the JSON when absent.
  std::optional<JsonValue> tufte_report;
  /// The scene budget's cap when it left rows undrawn; left out of the JSON when empty.
  std::vector<std::string> warnings;
};

struct DashboardRenderRequest {
  std::string session_id;
  std::string title;
  std::vector<types::DataBinding> bindings;
  std::optional<std::string> domain;
  std::string modality = default_modality();
  std::uint64_t max_columns = 3;
};

struct DashboardRenderResponse {
  std::string session_id;
  JsonValue output;
  std::string modality;
  std::uint64_t panel_count = 0;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t scene_nodes = 0;
  std::uint64_t total_primitives = 0;
  /// Panels the scene budget capped; left out of the JSON when there are none.
  std::vector<std::string> warnings;
};

struct ValidateRequest {
  compiler::GrammarExpr grammar;
  compiler::Rows data;
  // Defined where the row type is complete, so that includers need only its declaration.
  ValidateRequest();
  ~ValidateRequest();
  ValidateRequest(const ValidateRequest&);
  ValidateRequest(ValidateRequest&&) noexcept;
  ValidateRequest& operator=(const ValidateRequest&);
  ValidateRequest& operator=(ValidateRequest&&) noexcept;
};

struct ConstraintResult {
  std::string name;
  double score = 0.0;
  bool passed = false;
  std::string details;
  bool operator==(const ConstraintResult&) const = default;
};

struct ValidateResponse {
  double score = 0.0;  // a non-finite score is written as null
  bool passed = false;
  std::vector<ConstraintResult> constraints;
};

struct ExportRequest {
  std::string session_id;
  std::string format;
};

struct ExportResponse {
  std::string session_id;
  std::string format;
  std::string content;
};

// ---- stream, session, texture and interaction methods ----

/// One change to a data channel. JSON: an object tagged by "type" ("append", "set_value",
/// "replace") with the variant's fields beside it, or an array of the tag and the fields.
struct StreamOperation {
  struct Append {
    std::vector<double> x_values;
    std::vector<double> y_values;
  };
  struct SetValue {
    double value = 0.0;
  };
  struct Replace {
    types::DataBinding binding;
  };
  std::variant<Append, SetValue, Replace> value;
};

struct StreamUpdateRequest {
  std::string session_id;
  std::string binding_id;
  StreamOperation operation;
};

struct StreamUpdateResponse {
  std::string session_id;
  std::string binding_id;
  bool accepted = false;
  /// Written only when true.
  bool backpressure_active = false;
};

struct SessionStatusRequest {
  std::string session_id;
};

struct SessionStatusResponse {
  std::string session_id;
  bool exists = false;
  std::uint64_t frame_count = 0;
  double last_update_secs = 0.0;
  bool backpressure_active = false;
  std::uint64_t binding_count = 0;
  /// Left out of the JSON when absent.
  std::optional<std::string> domain;
};

struct DismissRequest {
  std::string session_id;
};

struct DismissResponse {
  std::string session_id;
  bool dismissed = false;
};

struct TextureAttachRequest {
  std::string texture_id;
  std::string source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format = default_rgba8();
  std::string refresh = default_on_change();
};

struct TextureUploadRequest {
  std::string texture_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format = default_rgba8();
  std::string data;  // Base64
};

struct InteractionApplyRequest {
  std::string intent;
  std::vector<std::string> targets;
  /// The array form needs all three elements; the third may be null.
  std::optional<std::string> grammar_id;
};

struct InteractionApplyResponse {
  bool accepted = false;
  std::uint64_t targets_resolved = 0;
  std::uint64_t pending_callbacks = 0;
  bool operator==(const InteractionApplyResponse&) const = default;
};

struct Perspective {
  std::string id;
  std::vector<std::string> modalities;
  std::vector<std::string> selection;
  std::string sync_mode;
  bool operator==(const Perspective&) const = default;
};

/// A scene submitted by reference. JSON: {"data", "format", "interactive", "scene_type"}.
struct DeclarativeScene {
  std::string scene_type;
  JsonValue data;
  std::string format;
  bool interactive = false;
  bool operator==(const DeclarativeScene&) const = default;
};

// The records that read_request reads.
template <> UiConfig read_request(const nlohmann::json& params);
template <> VisualizationRenderRequest read_request(const nlohmann::json& params);
template <> GrammarRenderRequest read_request(const nlohmann::json& params);
/// The params of a grammar render read straight from JSON text at the source, rows of flat
/// objects column by column into `flat_data`. False when the params are for the generic read
/// to judge: not an object, rows of another shape, a key the record does not list, a key given
/// twice, a required field missing. Throws core::serial::ReadError on text that is not JSON.
/// After a false or a throw `out` and the source are left part-read.
bool read_grammar_text(core::serial::Source& s, GrammarRenderRequest& out);
template <> DashboardRenderRequest read_request(const nlohmann::json& params);
template <> ValidateRequest read_request(const nlohmann::json& params);
template <> ExportRequest read_request(const nlohmann::json& params);
template <> StreamUpdateRequest read_request(const nlohmann::json& params);
template <> SessionStatusRequest read_request(const nlohmann::json& params);
template <> DismissRequest read_request(const nlohmann::json& params);
template <> TextureAttachRequest read_request(const nlohmann::json& params);
template <> TextureUploadRequest read_request(const nlohmann::json& params);
template <> InteractionApplyRequest read_request(const nlohmann::json& params);
template <> DeclarativeScene read_request(const nlohmann::json& params);
template <> GrammarRenderRequest read_request(nlohmann::json&& params);
template <> ValidateRequest read_request(nlohmann::json&& params);

// ---- results as generic JSON values (keys sorted at every depth) ----

nlohmann::json to_value(const VisualizationRenderResponse& v);
nlohmann::json to_value(const GrammarRenderResponse& v);
nlohmann::json to_value(GrammarRenderResponse&& v);
nlohmann::json to_value(const DashboardRenderResponse& v);
nlohmann::json to_value(DashboardRenderResponse&& v);
nlohmann::json to_value(const ValidateResponse& v);
nlohmann::json to_value(const ExportResponse& v);
nlohmann::json to_value(ExportResponse&& v);
nlohmann::json to_value(const StreamUpdateResponse& v);
nlohmann::json to_value(const SessionStatusResponse& v);
nlohmann::json to_value(const DismissResponse& v);
nlohmann::json to_value(const InteractionApplyResponse& v);
nlohmann::json to_value(const Perspective& v);
nlohmann::json to_value(const DeclarativeScene& v);
nlohmann::json to_value(const UiConfig& v);

}  // namespace orvane::viz
