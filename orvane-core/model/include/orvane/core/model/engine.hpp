#pragma once
// The rendering engine's state record, in its default form.

#include <cstdint>
#include <string>

#include "orvane/core/base/seeded_hash.hpp"

namespace orvane::core {

struct EngineState {
  std::uint64_t frame_count = 0;
  std::uint64_t last_frame_micros = 0;
  double zoom = 1.0;
  float opacity = 1.0f;
  bool paused = false;
  bool debug_overlay = false;
  /// Free settings by name.
  SeededMap<std::string> settings;
};

}  // namespace orvane::core
