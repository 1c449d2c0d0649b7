#pragma once
// Kinds of input device and of output presentation, as the interaction model names them.

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::interaction {

/// JSON: the variant name, or {"Custom": text}; display: "mouse", "keyboard", "custom:<text>".
struct InputModality {
  enum class Kind : std::uint8_t {
    PointerMouse, PointerTouch, PointerStylus, Keyboard, Gamepad, VoiceCommand, BrailleDisplay, SwitchAccess,
    EyeGaze, MotionCapture, Agent, Custom,
  };
  Kind kind = Kind::PointerMouse;
  std::string name;  // Custom only

  InputModality() = default;
  InputModality(Kind k) : kind(k) {}  // NOLINT
  static InputModality custom(std::string n) { InputModality m(Kind::Custom); m.name = std::move(n); return m; }
  friend bool operator==(const InputModality& a, const InputModality& b) {
    return a.kind == b.kind && (a.kind != Kind::Custom || a.name == b.name);
  }
};

std::string display_text(const InputModality& m);
void read_value(core::serial::Source& s, InputModality& v);
void write_value(core::serial::Sink& s, const InputModality& v);

/// JSON and debug text: the variant name.
enum class OutputModality : std::uint8_t { Gui, Tui, Audio, Svg, Png, Json, Braille, Haptic, Headless };

std::string_view to_string(OutputModality m) noexcept;
void read_value(core::serial::Source& s, OutputModality& v);
void write_value(core::serial::Sink& s, OutputModality v);

}  // namespace orvane::interaction
