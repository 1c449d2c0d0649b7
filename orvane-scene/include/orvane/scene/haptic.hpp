#pragma once
// One command of the haptic modality's output: what haptic patterns produce and devices play.

#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::scene {

enum class HapticPattern { Pulse, Sustained, Ramp, Texture };

/// "Pulse", "Sustained", "Ramp" or "Texture".
std::string_view pattern_name(HapticPattern p);

struct HapticCommand {
  double intensity = 0.0;  // 0 to 1
  double duration_secs = 0.0;
  /// x, y, each 0 to 1; written as a two-element array.
  std::pair<double, double> position{0.0, 0.0};
  HapticPattern pattern = HapticPattern::Pulse;
  bool operator==(const HapticCommand&) const = default;
};

/// JSON: the variant name.
void read_value(core::serial::Source& s, HapticPattern& v);
void write_value(core::serial::Sink& s, HapticPattern v);
/// JSON: an object {"intensity", "duration_secs", "position", "pattern"} (or the array of the four).
void read_value(core::serial::Source& s, HapticCommand& v);
void write_value(core::serial::Sink& s, const HapticCommand& v);
nlohmann::json to_generic_value(const HapticPattern& v);
nlohmann::json to_generic_value(const HapticCommand& v);

}  // namespace orvane::scene
