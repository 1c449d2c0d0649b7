#pragma once
// The capture records of the entropy library and their JSON form. Every list and text of human
// input lives in wiping storage; the finished records also zero their raw buffers in place when
// they are destroyed, before the storage is released.

#include <chrono>
#include <cstdint>
#include <utility>
#include <variant>

#include "orvane/entropy/wiping.hpp"

namespace orvane::entropy {

/// Whole seconds and nanoseconds below 1e9.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static Duration from(std::chrono::nanoseconds d) noexcept;  // negative gives zero
  /// secs × 1000 + nanos ÷ 1e6 (fractions of a millisecond dropped).
  std::uint64_t whole_millis() const noexcept { return secs * 1000 + nanos / 1'000'000; }
  /// The difference later − earlier, zero when `later` is earlier.
  static Duration between(Duration earlier, Duration later) noexcept;
  bool operator==(const Duration&) const = default;
  auto operator<=>(const Duration&) const = default;
};

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};
using Point2D = Vec2;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

struct Stroke {
  WipingVector<Vec2> points;
  WipingVector<Duration> timestamps;
  WipingVector<float> pressure;
  Color color;
};

struct TouchEvent {
  Vec2 position;
  float pressure = 0;
  Duration timestamp;
};

struct MotionField {
  WipingVector<Vec2> vectors;
  float magnitude = 0;
  float direction = 0;
};

struct BackspaceEvent {
  Duration timestamp;
  std::uint64_t position = 0;  // byte offset into the text
  char32_t deleted_char = 0;
};

struct AudioQualityMetrics {
  double amplitude_entropy = 0, timing_entropy = 0, spectral_entropy = 0, dynamic_range = 0, overall_quality = 0;
};
struct VideoQualityMetrics {
  double motion_entropy = 0, scene_entropy = 0, temporal_entropy = 0, overall_quality = 0;
};
struct VisualQualityMetrics {
  double movement_entropy = 0, spatial_entropy = 0, timing_entropy = 0, overall_quality = 0;
};
struct GestureQualityMetrics {
  double motion_entropy = 0, pattern_uniqueness = 0, timing_entropy = 0, sensor_diversity = 0, overall_quality = 0;
};
struct NarrativeQualityMetrics {
  double keystroke_entropy = 0, pause_entropy = 0, correction_entropy = 0, content_entropy = 0, overall_quality = 0;
};

// The finished records: moved, never copied.
#define ORVANE_ENTROPY_MOVE_ONLY(T)   \
  T() = default;                      \
  T(T&&) noexcept = default;          \
  T& operator=(T&&) noexcept = default; \
  T(const T&) = delete;               \
  T& operator=(const T&) = delete;    \
  ~T();

struct AudioEntropyData {
  WipingVector<float> samples;
  std::uint32_t sample_rate = 0;
  Duration duration;  // written in milliseconds
  WipingVector<float> peaks;
  WipingVector<Duration> timestamps;  // written in milliseconds
  float peak_amplitude = 0;
  float avg_amplitude = 0;
  AudioQualityMetrics quality_metrics;
  ORVANE_ENTROPY_MOVE_ONLY(AudioEntropyData)
};

struct VideoEntropyData {
  WipingVector<MotionField> motion_vectors;
  WipingVector<float> lighting_samples;
  WipingVector<float> scene_complexity;
  WipingVector<Duration> timestamps;
  VideoQualityMetrics quality_metrics;
  ORVANE_ENTROPY_MOVE_ONLY(VideoEntropyData)
};

struct VisualEntropyData {
  WipingVector<Stroke> strokes;
  std::pair<std::uint32_t, std::uint32_t> canvas_size{0, 0};
  double total_coverage = 0;
  VisualQualityMetrics quality_metrics;
  ORVANE_ENTROPY_MOVE_ONLY(VisualEntropyData)
};

struct GestureEntropyData {
  WipingVector<Vec3> accelerometer;
  WipingVector<Vec3> gyroscope;
  WipingVector<TouchEvent> touch_events;
  WipingVector<Duration> timestamps;
  GestureQualityMetrics quality_metrics;
  ORVANE_ENTROPY_MOVE_ONLY(GestureEntropyData)
};

struct NarrativeEntropyData {
  WipingString text;
  WipingVector<Duration> keystroke_timings;
  WipingVector<BackspaceEvent> backspace_events;
  WipingVector<Duration> pause_durations;
  NarrativeQualityMetrics quality_metrics;
  ORVANE_ENTROPY_MOVE_ONLY(NarrativeEntropyData)
};

#undef ORVANE_ENTROPY_MOVE_ONLY

/// One finished capture; JSON: {"<Variant>": record}.
using EntropyCapture =
    std::variant<AudioEntropyData, VisualEntropyData, NarrativeEntropyData, GestureEntropyData, VideoEntropyData>;

/// "Audio", "Visual", "Narrative", "Gesture" or "Video".
const char* variant_name(const EntropyCapture& capture) noexcept;

// Compact JSON, fields in declaration order, shortest round-trip numbers, non-finite as null.
// Throws EntropyError (Serialization) when a text is not valid UTF-8 or a character not a
// Unicode scalar value.
WipingString to_json(const EntropyCapture& capture);
WipingString to_json(const AudioEntropyData& data);
WipingString to_json(const VideoEntropyData& data);
WipingString to_json(const VisualEntropyData& data);
WipingString to_json(const GestureEntropyData& data);
WipingString to_json(const NarrativeEntropyData& data);
WipingString to_json(const Stroke& stroke);
WipingString to_json(const TouchEvent& event);
WipingString to_json(const MotionField& field);
WipingString to_json(const BackspaceEvent& event);
WipingString to_json(Duration d);
WipingString to_json(const NarrativeQualityMetrics& m);
WipingString to_json(const VisualQualityMetrics& m);
WipingString to_json(const GestureQualityMetrics& m);
/// A list of durations as whole milliseconds: the values are built first, then written.
void append_millis_list(WipingString& out, const WipingVector<Duration>& list);

}  // namespace orvane::entropy
