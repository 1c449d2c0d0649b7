/*
 * Maps input and output modalities to display text and to the names used in serial form. Both
 * directions share one name table per enum, indexed by the enumerator's numeric value, so table
 * order must follow enum order. An input modality may also be Custom, which carries its own name
 * and therefore goes through the named-or-custom helpers instead of the plain enum ones.
 */
#include "orvane/interaction/modality.hpp"

#include <array>

#include "enum_codec.hpp"

namespace orvane::interaction {

namespace {
constexpr std::array<std::string_view, 12> kInputNames = {
    "PointerMouse", "PointerTouch", "PointerStylus", "Keyboard", "Gamepad", "VoiceCommand",
    "BrailleDisplay", "SwitchAccess", "EyeGaze", "MotionCapture", "Agent", "Custom"};
// One entry shorter than kInputNames, because display_text handles Custom before it indexes this
// table.
constexpr std::array<std::string_view, 11> kInputDisplay = {
    "mouse", "touch", "stylus", "keyboard", "gamepad", "voice", "braille", "switch", "eyegaze", "motion", "agent"};
constexpr std::array<std::string_view, 9> kOutputNames = {"Gui",  "Tui",     "Audio",  "Svg",     "Png",
                                                          "Json", "Braille", "Haptic", "Headless"};
}  // namespace

std::string display_text(const InputModality& m) {
  // Must come before the lookup, which has no Custom entry; a custom modality named "dial" gives
  // "custom:dial".
  if (m.kind == InputModality::Kind::Custom) return "custom:" + m.name;
  return std::string(kInputDisplay[static_cast<std::size_t>(m.kind)]);
}

void read_value(core::serial::Source& s, InputModality& v) {
  detail::read_named_or_custom(s, v, kInputNames, "enum InputModality");
}
void write_value(core::serial::Sink& s, const InputModality& v) { detail::write_named_or_custom(s, v, kInputNames); }

std::string_view to_string(OutputModality m) noexcept { return kOutputNames[static_cast<std::size_t>(m)]; }
void read_value(core::serial::Source& s, OutputModality& v) {
  detail::read_plain_enum(s, v, kOutputNames, "enum OutputModality");
}
void write_value(core::serial::Sink& s, OutputModality v) { detail::write_plain_enum(s, v, kOutputNames); }

}  // namespace orvane::interaction
