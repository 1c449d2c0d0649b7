#pragma once
// Input events as IPC subscribers of the sensor stream receive them, and the batch of one poll.
// Written only: {"type": "pointer_move", "x": .., "y": .., "timestamp_ms": ..}.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "orvane/core/serial/sink.hpp"

namespace orvane::interaction::sensor {

struct KeyModifiersIpc {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
};

namespace ipc {
struct PointerMove { float x = 0; float y = 0; std::uint64_t timestamp_ms = 0; };
struct Click { float x = 0; float y = 0; std::string button; std::uint64_t timestamp_ms = 0; };
struct KeyPress { std::string key; KeyModifiersIpc modifiers; std::uint64_t timestamp_ms = 0; };
struct KeyRelease { std::string key; std::uint64_t timestamp_ms = 0; };
struct Scroll { float delta_x = 0; float delta_y = 0; std::uint64_t timestamp_ms = 0; };
struct FocusGained { std::uint64_t timestamp_ms = 0; };
struct FocusLost { std::uint64_t timestamp_ms = 0; };
struct WindowResize { float width = 0; float height = 0; std::uint64_t timestamp_ms = 0; };
struct TextInput { std::string text; std::uint64_t timestamp_ms = 0; };
}  // namespace ipc

using SensorEventIpc = std::variant<ipc::PointerMove, ipc::Click, ipc::KeyPress, ipc::KeyRelease, ipc::Scroll,
                                    ipc::FocusGained, ipc::FocusLost, ipc::WindowResize, ipc::TextInput>;

struct SensorEventBatch {
  std::string subscription_id;
  std::vector<SensorEventIpc> events;  // in the order queued
};

void write_value(core::serial::Sink& s, const KeyModifiersIpc& v);
void write_value(core::serial::Sink& s, const SensorEventIpc& v);
void write_value(core::serial::Sink& s, const SensorEventBatch& v);

namespace ipc {
using sensor::write_value;  // found by lookup through the kinds' namespace
}  // namespace ipc

}  // namespace orvane::interaction::sensor
