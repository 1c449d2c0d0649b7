/*
 * Works out which ways of interacting fit a set of input and output flags, and reads and writes
 * the result. from_sensory_capabilities reduces device lists to flags; negotiate then stores the
 * flags in a matrix and derives from them the validated paths, one recommended modality and the
 * interaction patterns. These three come from separate functions that look at nothing but the
 * flags, so their order does not matter. The Record tables and kPatterns serve both reading and
 * writing, so a change there affects both directions.
 */
#include "orvane/interaction/sensory_matrix.hpp"

#include <algorithm>
#include <array>

#include "enum_codec.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
using orvane::interaction::sensory::InputCapabilitySet;
using orvane::interaction::sensory::OutputCapabilitySet;
using orvane::interaction::sensory::SensoryCapabilityMatrix;
using orvane::interaction::sensory::ValidatedPath;
// read_record and write_record both take their fields from this table, so a new member of the
// struct is neither read nor written until it has an entry here.
template <> struct Record<InputCapabilitySet> {
  static constexpr std::string_view name = "InputCapabilitySet";
  static constexpr auto fields = std::make_tuple(
      field("pointer", &InputCapabilitySet::pointer), field("keyboard", &InputCapabilitySet::keyboard),
      field("voice", &InputCapabilitySet::voice), field("gesture", &InputCapabilitySet::gesture),
      field("touch", &InputCapabilitySet::touch), field("gaze", &InputCapabilitySet::gaze),
      field("switch_input", &InputCapabilitySet::switch_input), field("api_agent", &InputCapabilitySet::api_agent));
};
template <> struct Record<OutputCapabilitySet> {
  static constexpr std::string_view name = "OutputCapabilitySet";
  static constexpr auto fields = std::make_tuple(
      field("visual_gui", &OutputCapabilitySet::visual_gui), field("terminal", &OutputCapabilitySet::terminal),
      field("audio", &OutputCapabilitySet::audio), field("braille", &OutputCapabilitySet::braille),
      field("haptic", &OutputCapabilitySet::haptic), field("description", &OutputCapabilitySet::description),
      field("svg", &OutputCapabilitySet::svg), field("gpu", &OutputCapabilitySet::gpu),
      field("api_machine", &OutputCapabilitySet::api_machine));
};
template <> struct Record<ValidatedPath> {
  static constexpr std::string_view name = "ValidatedPath";
  static constexpr auto fields = std::make_tuple(
      field("input", &ValidatedPath::input), field("output", &ValidatedPath::output),
      field("adapter", &ValidatedPath::adapter), field("inverse_pipeline", &ValidatedPath::inverse_pipeline),
      field("confidence", &ValidatedPath::confidence));
};
template <> struct Record<SensoryCapabilityMatrix> {
  static constexpr std::string_view name = "SensoryCapabilityMatrix";
  static constexpr auto fields = std::make_tuple(
      field("input", &SensoryCapabilityMatrix::input), field("output", &SensoryCapabilityMatrix::output),
      field("validated_paths", &SensoryCapabilityMatrix::validated_paths),
      field("recommended_modality", &SensoryCapabilityMatrix::recommended_modality),
      field("interaction_patterns", &SensoryCapabilityMatrix::interaction_patterns));
};
}  // namespace orvane::core::serial

namespace orvane::interaction::sensory {

namespace serial = core::serial;
using IM = InputModality::Kind;
using OM = OutputModality;

namespace {
// These texts are the serialized names of InteractionPattern. Keep the count in step with the
// size: fewer names would leave empty entries at the end of the array, and more would not compile.
// BrailleRouting and HapticExploration are named here although compute_patterns_public never
// returns them.
constexpr std::array<std::string_view, 9> kPatterns = {
    "PointAndClick", "KeyboardNavigation", "VoiceAndAudio", "SwitchScanning", "GazeDwell",
    "TouchGesture", "AgentApi", "BrailleRouting", "HapticExploration"};
}  // namespace

// The table fixes the order of the result: pointer and keyboard give PointerMouse, then Keyboard.
// With no flag set the list is empty.
std::vector<InputModality> InputCapabilitySet::active_modalities() const {
  std::vector<InputModality> out;
  const std::pair<bool, IM> flags[] = {{pointer, IM::PointerMouse}, {keyboard, IM::Keyboard},
                                       {voice, IM::VoiceCommand},   {gesture, IM::MotionCapture},
                                       {touch, IM::PointerTouch},   {gaze, IM::EyeGaze},
                                       {switch_input, IM::SwitchAccess}, {api_agent, IM::Agent}};
  for (const auto& [on, m] : flags)
    if (on) out.emplace_back(m);
  return out;
}

// Two flags share a modality: visual_gui and gpu both add OM::Gui, and nothing merges them, so
// with both set the list holds Gui twice. Callers should not treat the result as a set.
std::vector<OutputModality> OutputCapabilitySet::active_modalities() const {
  std::vector<OutputModality> out;
  const std::pair<bool, OM> flags[] = {{visual_gui, OM::Gui},       {terminal, OM::Tui}, {audio, OM::Audio},
                                       {braille, OM::Braille},      {haptic, OM::Haptic}, {description, OM::Headless},
                                       {svg, OM::Svg},              {gpu, OM::Gui},      {api_machine, OM::Json}};
  for (const auto& [on, m] : flags)
    if (on) out.push_back(m);
  return out;
}

// Only the input side decides the patterns. The gesture flag has no row, so a gesture device adds
// nothing here, while a gaze flag gives GazeDwell. The result follows the order of the table.
std::vector<InteractionPattern> SensoryCapabilityMatrix::compute_patterns_public(const InputCapabilitySet& in) {
  using P = InteractionPattern;
  std::vector<P> out;
  const std::pair<bool, P> flags[] = {{in.pointer, P::PointAndClick},   {in.keyboard, P::KeyboardNavigation},
                                      {in.voice, P::VoiceAndAudio},     {in.switch_input, P::SwitchScanning},
                                      {in.gaze, P::GazeDwell},          {in.touch, P::TouchGesture},
                                      {in.api_agent, P::AgentApi}};
  for (const auto& [on, p] : flags)
    if (on) out.push_back(p);
  return out;
}

OutputModality SensoryCapabilityMatrix::recommend_modality_public(const InputCapabilitySet& in,
                                                                  const OutputCapabilitySet& out) {
  // The first match wins, so the order of these tests is the order of preference. A keyboard alone
  // does not lead to Gui: with visual_gui, terminal and keyboard set, but neither pointer nor
  // touch, the answer is Tui.
  if (out.visual_gui && (in.pointer || in.touch)) return OM::Gui;
  if (out.terminal && in.keyboard) return OM::Tui;
  if (out.audio && (in.keyboard || in.voice)) return OM::Audio;
  if (out.braille && in.keyboard) return OM::Braille;
  // Placed before the fallback so that an agent gets Json even when description is also set.
  if (out.api_machine && in.api_agent) return OM::Json;
  // Reached when no input fits an output, including when no flag is set at all; there is always an
  // answer, with Json as the last resort.
  return out.description ? OM::Headless : OM::Json;
}

// Turns each row whose condition holds into a path, in table order. Pointer and keyboard with
// visual_gui, terminal and description yield four: PointerMouse to Gui, then Keyboard to Gui
// (1.0), Tui (0.8) and Headless (0.9). The list is not sorted by confidence.
std::vector<ValidatedPath> SensoryCapabilityMatrix::compute_validated_paths_public(const InputCapabilitySet& in,
                                                                                   const OutputCapabilitySet& out) {
  // One candidate path together with its condition; pipeline may be null, adapter may not.
  struct Row {
    bool when;
    IM input;
    OM output;
    const char* adapter;
    const char* pipeline;
    double confidence;
  };
  // The conditions depend on the arguments, so the table is built anew on each call and cannot be
  // static. The SwitchAccess rows and the Agent to Json row look at the input flag alone; the
  // others need an output flag as well.
  const Row rows[] = {
      {in.pointer && out.visual_gui, IM::PointerMouse, OM::Gui, "PointerAdapter", "VisualInversePipeline", 1.0},
      {in.keyboard && out.visual_gui, IM::Keyboard, OM::Gui, "KeyboardAdapter", "VisualInversePipeline", 1.0},
      {in.keyboard && out.terminal, IM::Keyboard, OM::Tui, "KeyboardAdapter", nullptr, 0.8},
      {in.keyboard && out.audio, IM::Keyboard, OM::Audio, "KeyboardAdapter", "AudioInversePipeline", 0.6},
      {in.keyboard && out.braille, IM::Keyboard, OM::Braille, "KeyboardAdapter", nullptr, 0.5},
      {in.keyboard && out.description, IM::Keyboard, OM::Headless, "KeyboardAdapter", nullptr, 0.9},
      {in.switch_input, IM::SwitchAccess, OM::Gui, "SwitchInputAdapter", nullptr, 0.7},
      {in.switch_input, IM::SwitchAccess, OM::Audio, "SwitchInputAdapter", nullptr, 0.6},
      {in.switch_input, IM::SwitchAccess, OM::Braille, "SwitchInputAdapter", nullptr, 0.5},
      {in.switch_input, IM::SwitchAccess, OM::Headless, "SwitchInputAdapter", nullptr, 0.8},
      {in.api_agent, IM::Agent, OM::Json, "AgentInputAdapter", nullptr, 1.0},
      {in.api_agent && out.description, IM::Agent, OM::Headless, "AgentInputAdapter", nullptr, 1.0},
  };
  std::vector<ValidatedPath> paths;
  for (const Row& r : rows) {
    if (!r.when) continue;
    ValidatedPath p;
    p.input = r.input;
    p.output = r.output;
    p.adapter = r.adapter;
    // A null pipeline marks a row without one; the member then keeps its default value instead of
    // being assigned from a null pointer.
    if (r.pipeline) p.inverse_pipeline = r.pipeline;
    p.confidence = r.confidence;
    paths.push_back(std::move(p));
  }
  return paths;
}

// The recommendation is not picked from the validated paths: voice with audio can give Audio
// although no path row starts from voice. A new modality may therefore need changes in more than
// one of these functions.
SensoryCapabilityMatrix SensoryCapabilityMatrix::negotiate(const InputCapabilitySet& in, const OutputCapabilitySet& out) {
  SensoryCapabilityMatrix m;
  m.input = in;
  m.output = out;
  m.validated_paths = compute_validated_paths_public(in, out);
  m.recommended_modality = recommend_modality_public(in, out);
  m.interaction_patterns = compute_patterns_public(in);
  return m;
}

// A flag is set when its device list is not empty, so the number of devices and their details are
// lost, apart from the kind checked for gaze. switch_input, api_agent and braille have no source
// in the lists and keep their defaults.
SensoryCapabilityMatrix SensoryCapabilityMatrix::from_sensory_capabilities(const SensoryCapabilities& c) {
  InputCapabilitySet in;
  in.pointer = !c.pointer_inputs.empty();
  in.keyboard = !c.keyboard_inputs.empty();
  in.voice = !c.audio_inputs.empty();
  in.gesture = !c.gesture_inputs.empty();
  in.touch = !c.touch_inputs.empty();
  // An Eyes device is stored among the gesture inputs, so it sets both gesture and gaze. For an
  // empty list any_of returns false.
  in.gaze = std::any_of(c.gesture_inputs.begin(), c.gesture_inputs.end(),
                        [](const auto& g) { return g.kind == GestureInputCapability::Kind::Eyes; });
  OutputCapabilitySet out;
  out.visual_gui = out.gpu = !c.visual_outputs.empty();
  out.audio = !c.audio_outputs.empty();
  out.haptic = !c.haptic_outputs.empty();
  // These outputs do not depend on any device, so even with empty lists the recommendation can
  // fall back on description and give Headless.
  out.terminal = out.description = out.svg = out.api_machine = true;
  return negotiate(in, out);
}

// Sets the pattern and the modality directly instead of going through negotiate, so changes to
// recommend_modality_public or compute_patterns_public do not reach this matrix. The paths are
// still computed, and include Agent to Json and Agent to Headless, both at confidence 1.0.
SensoryCapabilityMatrix SensoryCapabilityMatrix::for_agent() {
  InputCapabilitySet in;
  in.api_agent = true;
  OutputCapabilitySet out;
  out.description = out.api_machine = true;
  SensoryCapabilityMatrix m;
  m.input = in;
  m.output = out;
  m.validated_paths = compute_validated_paths_public(in, out);
  m.interaction_patterns = {InteractionPattern::AgentApi};
  m.recommended_modality = OM::Json;
  return m;
}

void read_value(serial::Source& s, InputCapabilitySet& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const InputCapabilitySet& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, OutputCapabilitySet& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const OutputCapabilitySet& v) { serial::write_record(s, v); }
// An enum has no field table, so it is read and written through the names in kPatterns instead of
// a Record.
void read_value(serial::Source& s, InteractionPattern& v) {
  detail::read_plain_enum(s, v, kPatterns, "enum InteractionPattern");
}
void write_value(serial::Sink& s, InteractionPattern v) { detail::write_plain_enum(s, v, kPatterns); }
void read_value(serial::Source& s, ValidatedPath& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ValidatedPath& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, SensoryCapabilityMatrix& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SensoryCapabilityMatrix& v) { serial::write_record(s, v); }

}  // namespace orvane::interaction::sensory
