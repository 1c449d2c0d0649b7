#pragma once
// Entropy from moving a device and touching its screen.

#include <span>

#include "orvane/entropy/types.hpp"

namespace orvane::entropy {

class GestureEntropyCapture {
 public:
  void add_sensor_reading(Vec3 accelerometer, Vec3 gyroscope, Duration timestamp);
  void add_touch(TouchEvent touch);
  GestureQualityMetrics assess_quality() const;
  GestureEntropyData finalize() &&;

  const WipingVector<Vec3>& accelerometer() const noexcept { return data_.accelerometer; }
  const WipingVector<TouchEvent>& touch_events() const noexcept { return data_.touch_events; }

 private:
  GestureEntropyData data_;  // its destructor wipes an unfinished capture too
};

/// Entropy of the step directions of a path (16 buckets over the observed range).
double analyze_gesture_entropy(std::span<const Vec2> points);
/// Path length, direction changes and speed spread, in 0..1.
double gesture_complexity(std::span<const Vec2> points, std::span<const Duration> timestamps);

}  // namespace orvane::entropy
