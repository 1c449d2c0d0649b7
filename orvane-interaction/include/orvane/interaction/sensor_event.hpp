/*
 * Plain value types for input, display and command events, gathered in one variant so that a
 * single list can carry them all. A sensor's poll returns such a list, the registry joins the
 * lists in registration order, and the rendering awareness takes events one at a time as feedback.
 * Each kind carries its own timestamp, which one helper reads whatever the kind.
 */
#pragma once
// The raw event record of the sensor model. The eighteen kinds keep fixed positions: the engine's
// event filter and the self-model's user-interaction test go by position.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/interaction/clock.hpp"

namespace orvane::interaction::sensor {

struct Point2 {
  float x = 0.0f;
  float y = 0.0f;
  // Exact float comparison: a NaN coordinate makes a point unequal even to itself, while -0 equals
  // 0.
  bool operator==(const Point2&) const = default;
};

/// ctrl, alt, shift, meta.
struct KeyModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  bool operator==(const KeyModifiers&) const = default;
};

// The code decides which payload field has meaning, but equality compares all four fields. Unused
// ones must therefore keep their defaults, or two keys with the same meaning compare unequal.
struct Key {
  enum class Code : std::uint8_t {
    Character, Named, Escape, Enter, Tab, Backspace, Delete,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Function, Other,
  };
  Code code = Code::Other;
  char32_t character = 0;      // Character
  std::string name;            // Named
  std::uint8_t function = 0;   // Function

  Key() = default;
  // Implicit, so Key::Code::Enter can be passed where a Key is expected. Character, Named and
  // Function need a payload and are built through the factories below; chr(U'a') gives character
  // 97 with an empty name and function 0.
  Key(Code c) : code(c) {}  // NOLINT: a key known by its code alone
  static Key chr(char32_t c) { Key k(Code::Character); k.character = c; return k; }
  static Key named(std::string n) { Key k(Code::Named); k.name = std::move(n); return k; }
  static Key fn(std::uint8_t n) { Key k(Code::Function); k.function = n; return k; }
  bool operator==(const Key&) const = default;
};

enum class MouseButton : std::uint8_t { Primary, Secondary, Middle, Other };

// Kinds, in their fixed positions.
struct PointerMove { Instant timestamp; Point2 position; };                       // 0
struct Click { Instant timestamp; Point2 position; MouseButton button = MouseButton::Primary; };  // 1
struct Scroll { Instant timestamp; Point2 delta; };  // 2: a positive dy scrolls up
struct KeyPress { Instant timestamp; Key key; KeyModifiers modifiers; };          // 3
struct KeyRelease { Instant timestamp; Key key; KeyModifiers modifiers; };        // 4
struct SwitchPress { Instant timestamp; std::uint8_t second_switch = 0; };        // 5
struct FocusGained { Instant timestamp; };                                        // 6
struct FocusLost { Instant timestamp; };                                          // 7
// The braces make the interval zero; without them a default-initialised event would hold an
// indeterminate duration.
struct FrameInterval { Instant timestamp; std::chrono::nanoseconds interval{}; }; // 8
// Ids from RenderingAwareness::motor_command start at 1, so the default 0 matches no issued
// command.
struct CommandAcknowledged { Instant timestamp; std::uint64_t command_id = 0; };  // 9
struct DisplayStatus { Instant timestamp; bool visible = true; };                 // 10
struct TextInput { Instant timestamp; std::string text; };                        // 11
struct VoiceCommand { Instant timestamp; std::string text; };                     // 12
struct TouchStart { Instant timestamp; };                                         // 13
struct TouchEnd { Instant timestamp; };                                           // 14
struct GazeFixation { Instant timestamp; };                                       // 15
struct CustomEvent { Instant timestamp; std::string name; core::serial::JsonValue data; };  // 16
struct AgentCommand { Instant timestamp; std::string json; };                     // 17: a JSON object as text

using SensorEvent = std::variant<PointerMove, Click, Scroll, KeyPress, KeyRelease, SwitchPress, FocusGained,
                                 FocusLost, FrameInterval, CommandAcknowledged, DisplayStatus, TextInput,
                                 VoiceCommand, TouchStart, TouchEnd, GazeFixation, CustomEvent, AgentCommand>;

// A kind inserted before FrameInterval would shift it to 9 and stop the build. Swapping Click and
// Scroll still compiles, yet exchanges indexes 1 and 2 for code that goes by position.
static_assert(std::variant_size_v<SensorEvent> == 18);
static_assert(std::is_same_v<std::variant_alternative_t<8, SensorEvent>, FrameInterval>);
static_assert(std::is_same_v<std::variant_alternative_t<17, SensorEvent>, AgentCommand>);

// The generic lambda needs a timestamp member of the same type in every kind, so a new kind
// without one does not compile.
inline Instant timestamp_of(const SensorEvent& e) {
  return std::visit([](const auto& k) { return k.timestamp; }, e);
}

}  // namespace orvane::interaction::sensor
