/*
 * Converts a JSON payload in one of several shapes into a list of data bindings. adapt asks
 * detect_format for the shape, then either reads the payload strictly through the Record tables or
 * picks members leniently with the helpers, where an absent or mistyped member falls back to a
 * default. The payload travels by value along this path so that parts of it can be moved out.
 * Reader failures leave as MorvitAdapterError of kind Deserialize.
 */
#include "orvane/mesh/morvit_adapter.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/record.hpp"
#include "enum_names.hpp"

namespace orvane::core::serial {
using orvane::mesh::BindingsEnvelope;
using orvane::mesh::game_channel::GameChannelPayload;
using orvane::mesh::kelvaro_timeseries::KelvaroTimeSeriesEntry;
using orvane::mesh::kelvaro_timeseries::KelvaroTimeSeriesEnvelope;

template <> struct Record<BindingsEnvelope> {
  static constexpr std::string_view name = "BindingsEnvelope";
  static constexpr auto fields = std::make_tuple(field("bindings", &BindingsEnvelope::bindings));
};
// The id and the two number lists carry no kDefault mark, unlike the texts. An empty x_label is
// filled in later by adapt_kelvaro_timeseries, not by this table.
template <> struct Record<KelvaroTimeSeriesEntry> {
  static constexpr std::string_view name = "KelvaroTimeSeriesEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &KelvaroTimeSeriesEntry::id), field("label", &KelvaroTimeSeriesEntry::label, kDefault),
      field("unit", &KelvaroTimeSeriesEntry::unit, kDefault),
      field("x_label", &KelvaroTimeSeriesEntry::x_label, kDefault),
      field("y_label", &KelvaroTimeSeriesEntry::y_label, kDefault),
      field("timestamps", &KelvaroTimeSeriesEntry::timestamps), field("values", &KelvaroTimeSeriesEntry::values));
};
template <> struct Record<KelvaroTimeSeriesEnvelope> {
  static constexpr std::string_view name = "KelvaroTimeSeriesEnvelope";
  static constexpr auto fields = std::make_tuple(field("schema", &KelvaroTimeSeriesEnvelope::schema),
                                                 field("series", &KelvaroTimeSeriesEnvelope::series));
};
template <> struct Record<GameChannelPayload> {
  static constexpr std::string_view name = "GameChannelPayload";
  static constexpr auto fields =
      std::make_tuple(field("channel", &GameChannelPayload::channel), field("data", &GameChannelPayload::data));
};

}  // namespace orvane::core::serial

namespace orvane::mesh {

namespace serial = core::serial;
using types::DataBinding;
using Json = nlohmann::json;

// The factories pair a kind, which callers can test, with a message meant for people.
MorvitAdapterError MorvitAdapterError::deserialize(const std::string& m) {
  return {Kind::Deserialize, "failed to deserialize morvit payload: " + m};
}
MorvitAdapterError MorvitAdapterError::missing_field(const std::string& field, const std::string& context) {
  return {Kind::MissingField, "missing required field '" + field + "' in " + context};
}
MorvitAdapterError MorvitAdapterError::unrecognized_format() {
  return {Kind::UnrecognizedFormat, "unrecognized morvit payload format"};
}
MorvitAdapterError MorvitAdapterError::unsupported_channel_type(const std::string& name) {
  return {Kind::UnsupportedChannelType, "unsupported channel type: " + name};
}

void read_value(serial::Source& s, BindingsEnvelope& v) { serial::read_record(s, v); }

namespace {

// Any reading failure becomes Deserialize with the reader's message.
template <class T> T read_payload(const Json& payload) {
  // Just ReadError is translated; other exceptions, such as a failed allocation, pass through
  // unchanged.
  try {
    return serial::from_value<T>(payload);
  } catch (const serial::ReadError& e) {
    throw MorvitAdapterError::deserialize(e.what());
  }
}

/// The string under `key`, or `fallback` when absent or not a string.
std::string text_or(const Json& obj, const char* key, std::string_view fallback) {
  // The object test matters for game channels, whose "data" may be any JSON value; a list or
  // number there simply yields the fallback.
  if (obj.is_object())
    if (auto it = obj.find(key); it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

/// The array under `key`, else the one under `second` (when given); null when neither is one.
const Json* array_at(const Json& obj, const char* key, const char* second = nullptr) {
  // The result points into obj, so it is valid only while obj lives unchanged.
  if (!obj.is_object()) return nullptr;
  // An array under the first key wins even when it is empty. The second key is tried when the
  // first is absent or holds something else, such as null.
  if (auto it = obj.find(key); it != obj.end() && it->is_array()) return &*it;
  if (second)
    if (auto it = obj.find(second); it != obj.end() && it->is_array()) return &*it;
  return nullptr;
}

/// The number elements (others dropped).
std::vector<double> numbers(const Json* arr) {
  // Dropping an element closes the gap: [1, "a", 3] becomes 1, 3. Positions in the result
  // therefore need not match those in the payload, and two lists read this way can differ in
  // length.
  std::vector<double> out;
  if (!arr) return out;
  for (const auto& v : *arr)
    if (v.is_number()) out.push_back(v.get<double>());
  return out;
}

/// The string elements (others dropped).
std::vector<std::string> texts(const Json* arr) {
  std::vector<std::string> out;
  if (!arr) return out;
  for (const auto& v : *arr)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

/// The value under `key` taken out of the payload (null when absent).
Json take(Json& payload, const char* key) {
  // The key stays in the payload with a null value after the move, so the other keys can still be
  // read.
  if (auto it = payload.find(key); it != payload.end()) return std::move(*it);
  return nullptr;
}

// get_ref compares the stored string in place, without a copy; the is_string test before it is
// needed because get_ref throws on another type.
bool has_string(const Json& obj, const char* key, std::string_view want) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

}  // namespace

// Tests run from the most specific mark to the least, and the first match decides. A payload with
// the time series schema and a "bindings" key is thus a time series. Keys tested with contains
// count by presence alone; a wrong type under them shows up later, when the payload is read.
MorvitPayloadFormat MorvitDataAdapter::detect_format(const Json& payload) {
  using F = MorvitPayloadFormat;
  // A top-level array is Unrecognized here, yet adapt still accepts it when it reads as a list of
  // bindings. An empty object takes the same route.
  if (!payload.is_object() || payload.empty()) return F::Unrecognized;
  if (has_string(payload, "schema", kelvaro_timeseries::kSchema)) return F::KelvaroTimeSeries;
  if (payload.contains("bindings")) return F::BindingsEnvelope;
  if (payload.contains("data") && payload.contains("channel")) return F::GameChannel;
  if (has_string(payload, "channel_type", "game_scene")) return F::GameScene;
  if (has_string(payload, "channel_type", "soundscape")) return F::Soundscape;
  return F::Unrecognized;
}

std::vector<DataBinding> MorvitDataAdapter::adapt(Json payload) {
  switch (detect_format(payload)) {
    case MorvitPayloadFormat::BindingsEnvelope:
      // The envelope is a temporary, so its vector is moved into the result rather than copied.
      return read_payload<BindingsEnvelope>(payload).bindings;
    case MorvitPayloadFormat::GameChannel:
      return game_channel::adapt_game_channel(std::move(payload));
    case MorvitPayloadFormat::GameScene: {
      // Nothing here is required beyond the channel_type that led to this case: a missing "scene"
      // becomes JSON null, and a missing id becomes "game_scene".
      DataBinding::GameScene b{text_or(payload, "id", "game_scene"), text_or(payload, "label", "Game Scene"),
                               types::JsonValue(take(payload, "scene"))};
      return {DataBinding(std::move(b))};
    }
    case MorvitPayloadFormat::Soundscape: {
      // Same lenient reading as for a game scene, with the body under "definition".
      DataBinding::Soundscape b{text_or(payload, "id", "soundscape"), text_or(payload, "label", "Soundscape"),
                                types::JsonValue(take(payload, "definition"))};
      return {DataBinding(std::move(b))};
    }
    case MorvitPayloadFormat::KelvaroTimeSeries:
      return kelvaro_timeseries::adapt_kelvaro_timeseries(std::move(payload));
    case MorvitPayloadFormat::Unrecognized:
      break;
  }
  // Only a list of channels is left; anything else fails with the reader's type error.
  try {
    return types::read_data_bindings(payload);
  } catch (const serial::ReadError& e) {
    throw MorvitAdapterError::deserialize(e.what());
  }
}

namespace kelvaro_timeseries {

void read_value(serial::Source& s, KelvaroTimeSeriesEntry& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, KelvaroTimeSeriesEnvelope& v) { serial::read_record(s, v); }

std::vector<DataBinding> adapt_kelvaro_timeseries(Json payload) {
  auto envelope = read_payload<KelvaroTimeSeriesEnvelope>(payload);
  // Through adapt the schema has already been matched. The test serves direct callers, whose
  // envelope may read well but carry another schema.
  if (envelope.schema != kSchema) throw MorvitAdapterError::unrecognized_format();
  std::vector<DataBinding> out;
  out.reserve(envelope.series.size());
  // The loop variable is a non-const reference so that strings and number lists can be moved out
  // of the envelope, which is not used afterwards.
  for (auto& e : envelope.series) {
    DataBinding::TimeSeries ts;
    ts.id = std::move(e.id);
    ts.label = std::move(e.label);
    // Just the x axis gets a default name; an empty y_label or unit is passed on empty.
    ts.x_label = e.x_label.empty() ? "Time" : std::move(e.x_label);
    ts.y_label = std::move(e.y_label);
    ts.unit = std::move(e.unit);
    ts.x_values = std::move(e.timestamps);
    ts.y_values = std::move(e.values);
    out.emplace_back(std::move(ts));
  }
  return out;
}

}  // namespace kelvaro_timeseries

namespace game_channel {

namespace {
// The list holds names without enumerators, so position is what ties a name to a GameChannelType
// value. Insert or reorder names together with the enumeration.
constexpr std::array<std::string_view, 7> kChannelNames{
    "engagement_curve",     "difficulty_profile",  "flow_timeline",       "ui_analysis",
    "interaction_cost_map", "generation_preview",  "accessibility_report",
};
}  // namespace

void read_value(serial::Source& s, GameChannelType& v) {
  detail::read_enum(s, v, "enum GameChannelType", kChannelNames);
}

void read_value(serial::Source& s, GameChannelPayload& v) { serial::read_record(s, v); }

// The envelope is read strictly, but the members inside "data" are read leniently. A payload whose
// data is not an object still gives one binding, with the id "unknown" and empty lists.
std::vector<DataBinding> adapt_game_channel(Json payload) {
  const auto p = read_payload<GameChannelPayload>(payload);
  // data refers into p, so p must stay alive until the binding is built; the helpers copy what
  // they take from it.
  const Json& data = p.data.get();
  std::string id = text_or(data, "id", "unknown");
  std::string label = text_or(data, "label", "");
  std::string unit = text_or(data, "unit", "");
  using T = GameChannelType;
  switch (p.channel) {
    case T::EngagementCurve:
    // Both curve channels share one shape. "x_values" and "y_values" are preferred, with
    // "timestamps" and "values" as the second choice for each axis.
    case T::DifficultyProfile: {
      DataBinding::TimeSeries b{std::move(id),
                                std::move(label),
                                text_or(data, "x_label", "Time"),
                                text_or(data, "y_label", "Value"),
                                std::move(unit),
                                numbers(array_at(data, "x_values", "timestamps")),
                                numbers(array_at(data, "y_values", "values"))};
      return {DataBinding(std::move(b))};
    }
    case T::FlowTimeline:
    case T::UiAnalysis: {
      // The alternative key depends on the channel. A flow_timeline with "labels": ["a", "b"] and
      // no "categories" gets the categories a and b, while ui_analysis would ignore "labels" and
      // look for "metrics".
      const char* alt = p.channel == T::FlowTimeline ? "labels" : "metrics";
      DataBinding::Bar b{std::move(id), std::move(label), texts(array_at(data, "categories", alt)),
                         numbers(array_at(data, "values")), std::move(unit)};
      return {DataBinding(std::move(b))};
    }
    case T::InteractionCostMap:
    case T::AccessibilityReport: {
      // The cell values must come as one flat list. Nested rows such as [[1, 2], [3, 4]] hold no
      // number elements at the top level, so numbers returns an empty list for them.
      DataBinding::Heatmap b{std::move(id), std::move(label), texts(array_at(data, "x_labels")),
                             texts(array_at(data, "y_labels")), numbers(array_at(data, "values")),
                             std::move(unit)};
      return {DataBinding(std::move(b))};
    }
    case T::GenerationPreview:
      break;
  }
  // GenerationPreview arrives here by its break. Its axis labels default to empty text, not to
  // "Time" and "Value" as the curves do.
  DataBinding::Scatter b{std::move(id),
                         std::move(label),
                         numbers(array_at(data, "x")),
                         numbers(array_at(data, "y")),
                         texts(array_at(data, "point_labels")),
                         text_or(data, "x_label", ""),
                         text_or(data, "y_label", ""),
                         std::move(unit)};
  return {DataBinding(std::move(b))};
}

}  // namespace game_channel

}  // namespace orvane::mesh
