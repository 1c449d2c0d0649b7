#pragma once
// Data points as tones and as touches: position on the 800 x 600 reference canvas decides pitch
// and stereo side, or where the touch lands. A haptic sequence lays touches out in time.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

struct AudioCompiler {
  ModalityOutput compile(const scene::SceneGraph& graph) const;
  std::vector<scene::AudioParam> params(const scene::SceneGraph& graph) const;
};

struct HapticCompiler {
  ModalityOutput compile(const scene::SceneGraph& graph) const;
  std::vector<scene::HapticCommand> commands(const scene::SceneGraph& graph) const;
};

struct HapticPulse {
  std::optional<std::string> data_id;
  double start_secs = 0.0;
  double duration_secs = 0.0;
  double intensity = 0.0;
  std::pair<double, double> position{0.0, 0.0};
  scene::HapticPattern pattern = scene::HapticPattern::Pulse;
  bool operator==(const HapticPulse&) const = default;
};

struct HapticSequence {
  std::vector<HapticPulse> pulses;
  double total_duration_secs = 0.0;

  /// One pulse per command, back to back; pulse i takes the i-th data id when there is one.
  static HapticSequence from_commands(const std::vector<scene::HapticCommand>& commands,
                                      const std::vector<std::optional<std::string>>& data_ids);
  /// The pulses with start <= t < start + duration, in sequence order.
  std::vector<const HapticPulse*> query_at(double t) const;
};

}  // namespace orvane::render
