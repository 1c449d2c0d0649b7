#pragma once
// The interface's peripheral senses: the screen it draws on, the terminal keyboard and mouse,
// an audio device. Discovered once at start-up into the shared registry, polled by the sensor
// loop. The keyboard and the mouse share one terminal reader that hands each event to the
// sensor it belongs to; the terminal's modes are never changed.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/sensor_registry.hpp"

namespace orvane::ui::selfaware {

namespace sensor = interaction::sensor;

/// Events each terminal sensor keeps until polled; the oldest go first.
inline constexpr std::size_t kTerminalQueueCap = 256;

/// Capability flags: input, output, bidirectional (the rest unused here).
sensor::SensorCapabilityFlags sensor_caps(bool input, bool output, bool bidirectional = false);

/// Reads the terminal's bytes (standard input by default) and splits them into key and mouse
/// events, one queue each. Waits at most 1 ms per pump.
class TerminalReader {
 public:
  explicit TerminalReader(int fd, interaction::MonoClock clock = interaction::system_mono_clock());
  /// Reads what is waiting; an error from the wait or the read comes back as a sensor error.
  std::optional<sensor::SensorError> pump();
  /// Parses bytes as the terminal sent them (exposed for tests and for pump).
  void feed(std::string_view bytes);
  std::vector<sensor::SensorEvent> take_keys();
  std::vector<sensor::SensorEvent> take_mouse();
  int fd() const { return fd_; }

 private:
  void push(std::deque<sensor::SensorEvent>& q, sensor::SensorEvent e);
  void parse();
  int fd_;
  interaction::MonoClock clock_;
  std::mutex mutex_;
  std::string pending_;
  std::deque<sensor::SensorEvent> keys_, mouse_;
};

struct MouseSensor {
  sensor::SensorCapabilityFlags caps = sensor_caps(true, false);
  std::optional<interaction::Instant> last_click;
  std::optional<sensor::Point2> last_position;
  std::shared_ptr<TerminalReader> reader;
};

struct KeyboardSensor {
  sensor::SensorCapabilityFlags caps = sensor_caps(true, false);
  std::optional<interaction::Instant> last_key;
  std::shared_ptr<TerminalReader> reader;
  /// Standard input (the reader's descriptor) is a console.
  bool is_available() const;
};

enum class ScreenKind : std::uint8_t { Terminal, Framebuffer, Window, Unknown };

struct ScreenSensor {
  ScreenKind screen_kind = ScreenKind::Unknown;
  std::uint64_t width = 0, height = 0;
  /// The last painted frame; the frame step sets it.
  std::optional<interaction::Instant> last_frame;
  sensor::SensorCapabilityFlags caps = sensor_caps(false, true);
};

struct AudioSensor {
  sensor::SensorCapabilityFlags caps = sensor_caps(false, true);
  bool has_output = false;
  bool has_input = false;
  /// Synthesises the tone (sine, volume 0.2) and discards it.
  void beep_audio_canvas(float frequency, std::uint64_t duration_ms) const;
};

/// One sensor of the closed set.
class SensorImpl {
 public:
  using Kind = std::variant<MouseSensor, KeyboardSensor, ScreenSensor, AudioSensor>;
  SensorImpl(Kind k, interaction::MonoClock clock = interaction::system_mono_clock())
      : kind_(std::move(k)), clock_(std::move(clock)) {}

  std::string_view name() const;
  bool is_available() const;
  sensor::SensorPoll poll();
  sensor::SensorCapabilityFlags capabilities() const;
  Kind& kind() { return kind_; }
  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
  interaction::MonoClock clock_;
};

using SensorRegistry = sensor::SensorRegistry<SensorImpl>;
using SharedSensorRegistry = std::shared_ptr<core::Guarded<SensorRegistry>>;

/// Where discovery looks: the descriptors that stand for standard input and output and the
/// root of the device tree.
struct SensorEnvironment {
  int stdin_fd = 0;
  int stdout_fd = 1;
  std::filesystem::path root = "/";
  interaction::MonoClock clock = interaction::system_mono_clock();
};

/// Registers one screen, and the terminal keyboard and mouse when there is a console.
void discover_all_sensors(const SharedSensorRegistry& registry, const SensorEnvironment& environment = {});
/// INFO when an output sensor exists, WARN otherwise.
void verify_essential_sensors(const SharedSensorRegistry& registry);

/// Marks a painted frame on every screen sensor of the registry.
void mark_frame(const SharedSensorRegistry& registry, interaction::Instant now);

}  // namespace orvane::ui::selfaware
