// The per-frame self-awareness step and the frame's sensor events.

#include "orvane/selfaware/frame_step.hpp"

#include <imgui.h>

#include <chrono>
#include <cmath>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::selfaware {

namespace log = core::log;
namespace ipc = interaction::sensor::ipc;
using interaction::sensor::SensorEventIpc;

// Turns one frame of UI input into sensor events and feeds the self-awareness tracker.
// SelfAwarenessStep::run drives it: it records the frame and its input in the tracker, lets the
// display check run when due and assesses the tracker after it, then fills its own event buffer
// through collect_sensor_events. The tracker works on the monotonic clock from the options, while
// the events carry wall-clock milliseconds. unix_millis_now supplies such milliseconds, with times
// before the epoch given as 0.
std::uint64_t unix_millis_now() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::vector<SensorEventIpc> collect_sensor_events(desktop::Ui& ui, bool keyboard_taken, const WallClockMs& wall) {
  std::vector<SensorEventIpc> out;
  collect_sensor_events(ui, out, keyboard_taken, wall);
  return out;
}

// The buffer is emptied first, so it holds the events of this call alone. The wall clock is read
// once and all events of the frame share that timestamp; their order in the vector is what tells
// them apart.
void collect_sensor_events(desktop::Ui& ui, std::vector<SensorEventIpc>& out, bool keyboard_taken, const WallClockMs& wall) {
  out.clear();
  const std::uint64_t ts = wall();
  const ImGuiIO& io = ImGui::GetIO();
  const desktop::FrameInput& in = ui.input();
  const bool has_pos = ImGui::IsMousePosValid(&io.MousePos);
  if (has_pos && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) && std::isfinite(io.MouseDelta.x))
    out.emplace_back(ipc::PointerMove{io.MousePos.x, io.MousePos.y, ts});
  if (has_pos && (io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2])) {
    // One click event per frame at most: with left and right pressed in the same frame, only
    // "left" is sent.
    const char* button = io.MouseClicked[0] ? "left" : io.MouseClicked[1] ? "right" : "middle";
    out.emplace_back(ipc::Click{io.MousePos.x, io.MousePos.y, button, ts});
  }
  if (std::abs(in.scroll.x) > 0.1f || std::abs(in.scroll.y) > 0.1f) out.emplace_back(ipc::Scroll{in.scroll.x, in.scroll.y, ts});
  // What goes into a text field or the entropy capture is not for subscribers; focus changes are.
  const bool keys_private = keyboard_taken || ui.text_field_active();
  const interaction::sensor::KeyModifiersIpc mods{in.ctrl, in.alt, in.shift, in.ctrl};
  for (const desktop::InputEvent& e : in.events) {
    switch (e.kind) {
      case desktop::InputEvent::Kind::Text:
        if (!keys_private) {
          std::string text;
          core::serial::append_utf8(text, e.ch);
          out.emplace_back(ipc::TextInput{std::move(text), ts});
        }
        break;
      case desktop::InputEvent::Kind::Key:
        // Releases are held back as well as presses. A key that goes down before a text field
        // becomes active and up afterwards gives a press without a release, so subscribers cannot
        // count on pairs.
        if (keys_private) break;
        if (e.down) out.emplace_back(ipc::KeyPress{desktop::key_name(e.code), mods, ts});
        else out.emplace_back(ipc::KeyRelease{desktop::key_name(e.code), ts});
        break;
      case desktop::InputEvent::Kind::Focus:
        if (e.down) out.emplace_back(ipc::FocusGained{ts});
        else out.emplace_back(ipc::FocusLost{ts});
        break;
      default: break;
    }
  }
}

SelfAwarenessStep::SelfAwarenessStep(Options options)
    : options_(std::move(options)),
      tracker_(initialize_standard_proprioception(options_.clock)),
      check_(options_.clock, options_.probes) {}

// The returned reference points at events_, which the next call clears and refills; a caller that
// needs the events longer must copy them.
const std::vector<SensorEventIpc>& SelfAwarenessStep::run(desktop::Ui& ui, bool keyboard_taken) {
  // One reading of the clock serves the whole step: the tracker and its records share it.
  const Instant now = options_.clock();
  tracker_.record_frame(now);
  if (options_.sensors) mark_frame(options_.sensors, now);
  const desktop::FrameInput& in = ui.input();
  const ImGuiIO& io = ImGui::GetIO();
  if (in.pointer) {
    if (io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2]) tracker_.input_received(input::Kind::Pointer, now);
    tracker_.input_received(input::Kind::Pointer, now);
  }
  // One record per key change: two keys pressed and one released make three.
  for (std::size_t i = 0; i < in.pressed.size() + in.released.size(); ++i)
    tracker_.input_received(input::Kind::Keyboard, now);

  // The last interaction is looked up only when the check is due (every 5 s), not every frame.
  if (check_.due(now) && check_.maybe_run(options_.title, tracker_.input_verification.most_recent_interaction())) {
    const ProprioceptiveState s = tracker_.assess();
    ++assessments_;
    log::debug("orvane_ui::app", "🧠 Proprioception: health {:.0f}%, confidence {:.0f}%, motor {}, sensory {}, loop {}",
               s.health * 100.0f, s.confidence * 100.0f, s.motor_functional, s.sensory_functional, s.loop_complete);
  }
  collect_sensor_events(ui, events_, keyboard_taken, options_.wall);
  return events_;
}

}  // namespace orvane::ui::selfaware
