// JSON form of the audio and haptic output records.

#include <nlohmann/json.hpp>

#include "json_rules.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/scene/audio_param.hpp"
#include "orvane/scene/haptic.hpp"

namespace orvane::scene::detail {
namespace {
// The null check comes before the toolkit's pair reader, so a null position fails with the wording
// of the scene rules. This function is set as the field's codec, which makes `get_field` call it
// instead of `get`.
void read_position(serial::Source& s, std::pair<double, double>& v) {
  no_null(s, "a tuple of size 2");
  serial::read_value(s, v);
}
void write_position(serial::Sink& s, const std::pair<double, double>& v) { serial::write_value(s, v); }
}  // namespace
}  // namespace orvane::scene::detail

namespace orvane::core::serial {

namespace sc = orvane::scene;

// Order matters here: the array form [440, 0.5, 0, 1] is read by position, giving frequency 440,
// amplitude 0.5, pan 0 and duration_secs 1.
template <> struct Record<sc::AudioParam> {
  static constexpr std::string_view name = "AudioParam";
  static constexpr auto fields =
      std::make_tuple(field("frequency", &sc::AudioParam::frequency), field("amplitude", &sc::AudioParam::amplitude),
                      field("pan", &sc::AudioParam::pan), field("duration_secs", &sc::AudioParam::duration_secs));
};

template <> struct Record<sc::HapticCommand> {
  static constexpr std::string_view name = "HapticCommand";
  static constexpr auto fields = std::make_tuple(
      field("intensity", &sc::HapticCommand::intensity), field("duration_secs", &sc::HapticCommand::duration_secs),
      field("position", &sc::HapticCommand::position)
          .with_codec(&sc::detail::read_position, &sc::detail::write_position),
      field("pattern", &sc::HapticCommand::pattern));
};

}  // namespace orvane::core::serial

namespace orvane::scene {

namespace serial = core::serial;

namespace {
// Indexed by enumerator value on writing and cast back from position on reading, so the order must
// match `HapticPattern`, whose values must run from 0 to 3.
constexpr std::string_view kPatternNames[] = {"Pulse", "Sustained", "Ramp", "Texture"};
}  // namespace

std::string_view pattern_name(HapticPattern p) { return kPatternNames[static_cast<std::size_t>(p)]; }

void read_value(serial::Source& s, AudioParam& v) { detail::read_struct(s, v); }
void write_value(serial::Sink& s, const AudioParam& v) { serial::write_record(s, v); }

// The position of the matched name becomes the enumerator: "Ramp" is at 2, so it yields the
// pattern with value 2. A name added to the table must be added to this list too.
void read_value(serial::Source& s, HapticPattern& v) {
  v = static_cast<HapticPattern>(
      detail::read_unit_enum(s, {kPatternNames[0], kPatternNames[1], kPatternNames[2], kPatternNames[3]}));
}
void write_value(serial::Sink& s, HapticPattern v) { s.unit_variant(pattern_name(v)); }

void read_value(serial::Source& s, HapticCommand& v) { detail::read_struct(s, v); }
void write_value(serial::Sink& s, const HapticCommand& v) { serial::write_record(s, v); }

// These three use the toolkit's `to_value` directly, without the `WideningSink` that the scene
// types' generic forms pass through.
nlohmann::json to_generic_value(const AudioParam& v) { return serial::to_value(v); }
nlohmann::json to_generic_value(const HapticPattern& v) { return serial::to_value(v); }
nlohmann::json to_generic_value(const HapticCommand& v) { return serial::to_value(v); }

}  // namespace orvane::scene
