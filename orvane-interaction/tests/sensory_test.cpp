/*
 * Follows device capabilities through two stages. First a capability set is reduced to a UI
 * complexity level and a one-line description; then it becomes a matrix of input and output flags
 * with validated paths, a recommended modality and interaction patterns. The matrix is checked
 * once as full JSON for the discovered set, and its rules are then called directly with small
 * hand-made flag sets. The last test reads an input set back from JSON and checks what the reader
 * refuses.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/sensory_matrix.hpp"
#include "read_errors.hpp"

namespace orvane::interaction::sensory {
namespace {

namespace serial = core::serial;

// Leaving out mm builds a screen of unknown physical size, which is classified differently from a
// small one of the same resolution.
VisualOutputCapability screen(std::uint32_t w, std::uint32_t h, std::optional<Size2> mm = std::nullopt) {
  VisualOutputCapability v;
  v.resolution = {w, h};
  v.physical_size_mm = mm;
  return v;
}
PointerInputCapability pointer(float precision) {
  PointerInputCapability p;
  p.precision = precision;
  return p;
}
const KeyboardInputCapability kKeyboard{KeyboardInputCapability::Kind::Physical, "QWERTY", 0, false};

// The sets are built by copying a simpler one and changing one thing, so neighbouring rows of the
// table show which input moves the level. Changing a base set therefore changes the rows copied
// from it.
TEST(SensoryCapabilities, ComplexityAndDescription) {
  struct Case {
    const char* what;
    SensoryCapabilities caps;
    UIComplexity level;
  };
  SensoryCapabilities audio_only;
  audio_only.audio_outputs.push_back({});
  SensoryCapabilities audio_touch = audio_only;
  audio_touch.touch_inputs.push_back({});
  SensoryCapabilities hd;
  hd.visual_outputs.push_back(screen(1920, 1080));
  SensoryCapabilities hd_imprecise = hd;
  hd_imprecise.keyboard_inputs.push_back(kKeyboard);
  // Differs from hd_precise only in precision: 0.5 leaves the level at Standard, while 1.0 raises
  // it to Rich.
  hd_imprecise.pointer_inputs.push_back(pointer(0.5f));
  SensoryCapabilities hd_precise = hd;
  hd_precise.keyboard_inputs.push_back(kKeyboard);
  hd_precise.pointer_inputs.push_back(pointer(1.0f));
  SensoryCapabilities narrow = hd_precise;
  // One pixel under the 1920 width, with the keyboard and precise pointer kept, so the drop from
  // Rich to Standard comes from the width alone.
  narrow.visual_outputs[0] = screen(1919, 1080);
  SensoryCapabilities small;
  // Same pixels as the unsized screen below, but 100 by 80 mm. The known size makes this one
  // Simple, while the unsized one stays Standard.
  small.visual_outputs.push_back(screen(800, 480, Size2{100, 80}));
  SensoryCapabilities unsized;
  unsized.visual_outputs.push_back(screen(800, 480));
  SensoryCapabilities vr;
  VisualOutputCapability v3 = screen(2000, 2000);
  v3.kind = VisualOutputCapability::Kind::ThreeD;
  vr.visual_outputs.push_back(v3);
  vr.audio_outputs.push_back({AudioOutputCapability::Kind::Spatial, 48000, 24});
  SensoryCapabilities immersive = vr;
  // Haptics are the only addition to the 3D and spatial audio set, and they lift it from Standard
  // to Immersive.
  immersive.haptic_outputs.push_back({});
  // An empty set gives Standard, not Minimal: having nothing detected is not treated like having
  // audio only.
  const Case cases[] = {
      {"empty", {}, UIComplexity::Standard},
      {"audio only", audio_only, UIComplexity::Minimal},
      {"audio and touch", audio_touch, UIComplexity::Simple},
      {"hd without keyboard", hd, UIComplexity::Standard},
      {"hd imprecise pointer", hd_imprecise, UIComplexity::Standard},
      {"hd precise pointer", hd_precise, UIComplexity::Rich},
      {"1919 wide", narrow, UIComplexity::Standard},
      {"small screen", small, UIComplexity::Simple},
      {"unsized screen", unsized, UIComplexity::Standard},
      {"3D without haptics", vr, UIComplexity::Standard},
      {"3D with haptics", immersive, UIComplexity::Immersive},
      {"discovered", SensoryCapabilities::discover(), UIComplexity::Rich},
  };
  // The row's name is streamed into the message because the compared levels alone would not tell
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.caps.determine_ui_complexity(), c.level) << c.what;

  EXPECT_EQ(SensoryCapabilities{}.describe(), "no capabilities detected");
  EXPECT_EQ(SensoryCapabilities::discover().describe(), "2D visual + audio + pointer + keyboard");
  SensoryCapabilities haptics;
  haptics.haptic_outputs.push_back({});
  EXPECT_EQ(haptics.describe(), "haptics");
  EXPECT_EQ(immersive.describe(), "3D visual + spatial audio + haptics");
  // The diagonal comes from the millimetre size, not the pixels: the square root of 100² + 80² =
  // 16400 is about 128.06.
  EXPECT_NEAR(*small.visual_outputs[0].diagonal_mm(), 128.06f, 0.01f);
  // Ordered comparisons with NaN are false, so a precision test written as a negated "less than"
  // would wrongly accept it.
  EXPECT_FALSE(pointer(std::nanf("")).is_precise());
}

TEST(SensoryMatrix, Discovered) {
  const auto m = SensoryCapabilityMatrix::from_sensory_capabilities(SensoryCapabilities::discover());
  // The adjacent literals join into one string, so path order and key order count too. Voice is
  // set and yields a pattern but no path, and the keyboard has no Braille path because the braille
  // flag is false. Paths without an inverse pipeline write null instead of dropping the key.
  EXPECT_EQ(serial::write_json(m),
            R"({"input":{"pointer":true,"keyboard":true,"voice":true,"gesture":false,"touch":false,"gaze":false,)"
            R"("switch_input":false,"api_agent":false},"output":{"visual_gui":true,"terminal":true,"audio":true,)"
            R"("braille":false,"haptic":false,"description":true,"svg":true,"gpu":true,"api_machine":true},)"
            R"("validated_paths":[)"
            R"({"input":"PointerMouse","output":"Gui","adapter":"PointerAdapter","inverse_pipeline":"VisualInversePipeline","confidence":1.0},)"
            R"({"input":"Keyboard","output":"Gui","adapter":"KeyboardAdapter","inverse_pipeline":"VisualInversePipeline","confidence":1.0},)"
            R"({"input":"Keyboard","output":"Tui","adapter":"KeyboardAdapter","inverse_pipeline":null,"confidence":0.8},)"
            R"({"input":"Keyboard","output":"Audio","adapter":"KeyboardAdapter","inverse_pipeline":"AudioInversePipeline","confidence":0.6},)"
            R"({"input":"Keyboard","output":"Headless","adapter":"KeyboardAdapter","inverse_pipeline":null,"confidence":0.9}],)"
            R"("recommended_modality":"Gui","interaction_patterns":["PointAndClick","KeyboardNavigation","VoiceAndAudio"]})");
  const auto agent = SensoryCapabilityMatrix::for_agent();
  // ASSERT rather than EXPECT, since the next line indexes the second path and must not run on a
  // shorter list.
  ASSERT_EQ(agent.validated_paths.size(), 2u);
  EXPECT_EQ(agent.validated_paths[1].output, OutputModality::Headless);
  EXPECT_EQ(agent.recommended_modality, OutputModality::Json);
  EXPECT_EQ(agent.interaction_patterns, std::vector<InteractionPattern>{InteractionPattern::AgentApi});
}

// Reduces each path to "input>output" in the order computed, so one vector comparison checks
// content and order. Adapter, pipeline and confidence are dropped here; the discovered matrix
// covers them.
std::vector<std::string> path_outputs(const InputCapabilitySet& in, const OutputCapabilitySet& out) {
  std::vector<std::string> v;
  for (const auto& p : SensoryCapabilityMatrix::compute_validated_paths_public(in, out))
    v.push_back(display_text(p.input) + ">" + std::string(to_string(p.output)));
  return v;
}

TEST(SensoryMatrix, Rules) {
  using M = SensoryCapabilityMatrix;
  const OutputCapabilitySet all{true, true, true, true, true, true, true, true, true};
  InputCapabilitySet none;
  EXPECT_TRUE(path_outputs(none, {}).empty());
  // With no inputs and no outputs the recommendation falls back to Json; a description output
  // alone turns it into Headless.
  EXPECT_EQ(M::recommend_modality_public(none, {}), OutputModality::Json);
  EXPECT_TRUE(M::compute_patterns_public(none).empty());
  OutputCapabilitySet descr;
  descr.description = true;
  EXPECT_EQ(M::recommend_modality_public(none, descr), OutputModality::Headless);

  InputCapabilitySet kb;
  kb.keyboard = true;
  EXPECT_EQ(path_outputs(kb, all), (std::vector<std::string>{"keyboard>Gui", "keyboard>Tui", "keyboard>Audio",
                                                             "keyboard>Braille", "keyboard>Headless"}));
  // A keyboard without a pointer gets Tui even though the GUI flag is set; the discovered set,
  // which also has a pointer, gets Gui.
  EXPECT_EQ(M::recommend_modality_public(kb, all), OutputModality::Tui);

  InputCapabilitySet voice;
  voice.voice = true;
  OutputCapabilitySet audio;
  audio.audio = true;
  EXPECT_EQ(M::recommend_modality_public(voice, audio), OutputModality::Audio);
  // A recommendation does not imply a validated path: voice with audio is recommended Audio yet
  // has no path.
  EXPECT_TRUE(path_outputs(voice, audio).empty());

  InputCapabilitySet sw;
  sw.switch_input = true;
  // The output set is empty here, yet four paths come back: switch paths do not depend on the
  // output flags, unlike the keyboard's Braille path.
  EXPECT_EQ(path_outputs(sw, {}), (std::vector<std::string>{"switch>Gui", "switch>Audio", "switch>Braille", "switch>Headless"}));

  InputCapabilitySet agent;
  agent.api_agent = true;
  EXPECT_EQ(path_outputs(agent, {}), std::vector<std::string>{"agent>Json"});
  EXPECT_EQ(M::recommend_modality_public(agent, {}), OutputModality::Json);
  // An agent is given Json by default, but an available description output takes precedence and
  // gives Headless.
  EXPECT_EQ(M::recommend_modality_public(agent, descr), OutputModality::Headless);

  InputCapabilitySet touch;
  touch.touch = true;
  OutputCapabilitySet gui;
  gui.visual_gui = true;
  EXPECT_EQ(M::recommend_modality_public(touch, gui), OutputModality::Gui);
  EXPECT_EQ(M::compute_patterns_public(touch), std::vector<InteractionPattern>{InteractionPattern::TouchGesture});
  // As with voice, touch has a recommendation and a pattern but no validated path.
  EXPECT_TRUE(path_outputs(touch, gui).empty());

  OutputCapabilitySet gpu = gui;
  gpu.gpu = true;
  // The GUI and GPU flags each contribute a Gui entry and duplicates are kept, so the length of
  // this list is not a count of distinct modalities.
  EXPECT_EQ(gpu.active_modalities(), (std::vector<OutputModality>{OutputModality::Gui, OutputModality::Gui}));
}

TEST(SensoryMatrix, SetReaders) {
  // The unknown key "extra" is skipped without an error.
  const auto in = serial::read_json<InputCapabilitySet>(
      R"({"pointer":true,"keyboard":false,"voice":false,"gesture":false,"touch":false,"gaze":false,"switch_input":false,"api_agent":false,"extra":1})");
  EXPECT_TRUE(in.pointer);
  // A missing flag is an error, not false. The second and third inputs also lack most fields, but
  // the repeated key and the wrong type are reported first, because they are met while reading,
  // before the check for missing fields.
  testing::expect_read_errors<InputCapabilitySet>({
      {R"({"pointer":true,"keyboard":false,"voice":false,"gesture":false,"touch":false,"switch_input":false,"api_agent":false})",
       "missing field `gaze`"},
      {R"({"pointer":true,"pointer":true})", "duplicate field `pointer`"},
      {R"({"pointer":1})", "invalid type: integer `1`, expected a boolean"},
  });
}

}  // namespace
}  // namespace orvane::interaction::sensory
