#pragma once
// One tone of the audio modality's output: what sonification produces and audio output plays.

#include <nlohmann/json_fwd.hpp>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::scene {

struct AudioParam {
  double frequency = 0.0;      // Hz
  double amplitude = 0.0;      // 0 to 1
  double pan = 0.0;            // -1 full left to 1 full right
  double duration_secs = 0.0;
  bool operator==(const AudioParam&) const = default;
};

/// JSON: an object {"frequency", "amplitude", "pan", "duration_secs"} (or the array of the four).
void read_value(core::serial::Source& s, AudioParam& v);
void write_value(core::serial::Sink& s, const AudioParam& v);
nlohmann::json to_generic_value(const AudioParam& v);

}  // namespace orvane::scene
