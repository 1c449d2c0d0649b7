/*
 * Declares two sets of capability flags, one for input and one for output, and a matrix that
 * stores both next to what is derived from them. Data flows one way: flags go in, and paths,
 * patterns and a recommended modality come out as plain stored values. The derived fields do not
 * follow a later change to a flag, so a changed set calls for a newly built matrix. The read and
 * write overloads at the end carry these types through Source and Sink.
 */
#pragma once
// Input and output capability flags and what follows from them: validated input-to-output paths,
// interaction patterns and a recommended output modality.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/interaction/modality.hpp"
#include "orvane/interaction/sensory_capabilities.hpp"

namespace orvane::interaction::sensory {

// A default-constructed set has every flag off, so a caller turns on only what is present. Two
// sets are equal when all their flags match.
struct InputCapabilitySet {
  bool pointer = false;
  bool keyboard = false;
  bool voice = false;
  bool gesture = false;
  bool touch = false;
  bool gaze = false;
  bool switch_input = false;
  bool api_agent = false;
  std::vector<InputModality> active_modalities() const;
  bool operator==(const InputCapabilitySet&) const = default;
};

struct OutputCapabilitySet {
  bool visual_gui = false;
  bool terminal = false;
  bool audio = false;
  bool braille = false;
  bool haptic = false;
  bool description = false;
  bool svg = false;
  bool gpu = false;
  bool api_machine = false;
  std::vector<OutputModality> active_modalities() const;
  bool operator==(const OutputCapabilitySet&) const = default;
};

enum class InteractionPattern : std::uint8_t {
  PointAndClick, KeyboardNavigation, VoiceAndAudio, SwitchScanning, GazeDwell, TouchGesture, AgentApi,
  BrailleRouting, HapticExploration,
};

struct ValidatedPath {
  InputModality input;
  OutputModality output = OutputModality::Gui;
  std::string adapter;
  std::optional<std::string> inverse_pipeline;  // null when the output has none
  double confidence = 0.0;
  bool operator==(const ValidatedPath&) const = default;
};

struct SensoryCapabilityMatrix {
  InputCapabilitySet input;
  OutputCapabilitySet output;
  std::vector<ValidatedPath> validated_paths;
  // Holds Json until something assigns it, so a default-constructed matrix does not claim a
  // display while its output flags are all off.
  OutputModality recommended_modality = OutputModality::Json;
  std::vector<InteractionPattern> interaction_patterns;

  static SensoryCapabilityMatrix from_sensory_capabilities(const SensoryCapabilities& caps);
  static SensoryCapabilityMatrix for_agent();
  // Patterns follow from the input flags alone; the modality and path rules below need both sets.
  // A change to an output flag therefore leaves the patterns as they were.
  static std::vector<InteractionPattern> compute_patterns_public(const InputCapabilitySet& in);
  static OutputModality recommend_modality_public(const InputCapabilitySet& in, const OutputCapabilitySet& out);
  static std::vector<ValidatedPath> compute_validated_paths_public(const InputCapabilitySet& in,
                                                                   const OutputCapabilitySet& out);
  /// The matrix of two sets, by the three public rules.
  static SensoryCapabilityMatrix negotiate(const InputCapabilitySet& in, const OutputCapabilitySet& out);
};

void read_value(core::serial::Source& s, InputCapabilitySet& v);
void write_value(core::serial::Sink& s, const InputCapabilitySet& v);
void read_value(core::serial::Source& s, OutputCapabilitySet& v);
void write_value(core::serial::Sink& s, const OutputCapabilitySet& v);
void read_value(core::serial::Source& s, InteractionPattern& v);
void write_value(core::serial::Sink& s, InteractionPattern v);
void read_value(core::serial::Source& s, ValidatedPath& v);
void write_value(core::serial::Sink& s, const ValidatedPath& v);
void read_value(core::serial::Source& s, SensoryCapabilityMatrix& v);
void write_value(core::serial::Sink& s, const SensoryCapabilityMatrix& v);

}  // namespace orvane::interaction::sensory
