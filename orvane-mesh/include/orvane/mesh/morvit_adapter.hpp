#pragma once
// The chart payloads of the sibling science services (the morvits) in their own JSON shapes,
// recognised and turned into typed data channels. Pure functions: no state, no I/O, no logging.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/types/data_binding.hpp"
#include "orvane/types/json_value.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::mesh {

enum class MorvitPayloadFormat : std::uint8_t {
  BindingsEnvelope,   // an object with "bindings"
  GameChannel,        // an object with "data" and "channel"
  GameScene,          // "channel_type" "game_scene"
  Soundscape,         // "channel_type" "soundscape"
  KelvaroTimeSeries,  // "schema" "Kelvaro/time-series/v1"
  Unrecognized,
};

/// A payload that could not be adapted; what() is the display text.
class MorvitAdapterError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Deserialize, MissingField, UnrecognizedFormat, UnsupportedChannelType };
  /// "failed to deserialize morvit payload: {reader's message}"
  static MorvitAdapterError deserialize(const std::string& reader_message);
  /// "missing required field '{field}' in {context}"
  static MorvitAdapterError missing_field(const std::string& field, const std::string& context);
  /// "unrecognized morvit payload format"
  static MorvitAdapterError unrecognized_format();
  /// "unsupported channel type: {name}"
  static MorvitAdapterError unsupported_channel_type(const std::string& name);
  Kind kind() const noexcept { return kind_; }

 private:
  MorvitAdapterError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind_;
};

struct BindingsEnvelope {
  std::vector<types::DataBinding> bindings;
};
void read_value(core::serial::Source& s, BindingsEnvelope& v);

struct MorvitDataAdapter {
  /// Which form the payload has; the first matching test decides (schema, bindings, data and
  /// channel, game scene, soundscape).
  static MorvitPayloadFormat detect_format(const nlohmann::json& payload);
  /// The payload's channels (possibly none); throws MorvitAdapterError. Nothing partial is
  /// returned.
  static std::vector<types::DataBinding> adapt(nlohmann::json payload);
};

namespace kelvaro_timeseries {

inline constexpr const char* kSchema = "Kelvaro/time-series/v1";

struct KelvaroTimeSeriesEntry {
  std::string id;
  std::string label;
  std::string unit;
  std::string x_label;
  std::string y_label;
  std::vector<double> timestamps;
  std::vector<double> values;
};

struct KelvaroTimeSeriesEnvelope {
  std::string schema;
  std::vector<KelvaroTimeSeriesEntry> series;
};

void read_value(core::serial::Source& s, KelvaroTimeSeriesEntry& v);
void read_value(core::serial::Source& s, KelvaroTimeSeriesEnvelope& v);

/// One time series per entry, in order; an empty x label becomes "Time".
std::vector<types::DataBinding> adapt_kelvaro_timeseries(nlohmann::json payload);

}  // namespace kelvaro_timeseries

namespace game_channel {

enum class GameChannelType : std::uint8_t {
  EngagementCurve,
  DifficultyProfile,
  FlowTimeline,
  UiAnalysis,
  InteractionCostMap,
  GenerationPreview,
  AccessibilityReport,
};

struct GameChannelPayload {
  GameChannelType channel = GameChannelType::EngagementCurve;
  types::JsonValue data;  // any value, held unchanged
};

void read_value(core::serial::Source& s, GameChannelType& v);
void read_value(core::serial::Source& s, GameChannelPayload& v);

/// Exactly one channel, its fields looked up in "data" with fallbacks for anything missing.
std::vector<types::DataBinding> adapt_game_channel(nlohmann::json payload);

}  // namespace game_channel

}  // namespace orvane::mesh
