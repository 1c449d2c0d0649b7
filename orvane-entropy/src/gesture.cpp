/*
 * Gathers motion and touch readings into one record and scores how varied they are. Readings are
 * appended as they arrive; assess_quality() can be asked at any point and leaves the record alone,
 * while finalize() stores the scores and gives the record away. The two free functions rate a path
 * of points by its directions, turns, length and speed.
 */
#include "orvane/entropy/gesture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvane/entropy/quality.hpp"

namespace orvane::entropy {

void GestureEntropyCapture::add_sensor_reading(Vec3 accelerometer, Vec3 gyroscope, Duration timestamp) {
  data_.accelerometer.push_back(accelerometer);
  data_.gyroscope.push_back(gyroscope);
  data_.timestamps.push_back(timestamp);
}

void GestureEntropyCapture::add_touch(TouchEvent touch) { data_.touch_events.push_back(touch); }

GestureQualityMetrics GestureEntropyCapture::assess_quality() const {
  GestureQualityMetrics m;
  const auto& d = data_;
  // Gyroscope readings alone do not count as a capture: without acceleration or touches every
  // score stays 0.
  if (d.accelerometer.empty() && d.touch_events.empty()) return m;
  if (d.accelerometer.size() >= 2) {
    WipingVector<double> magnitudes;
    magnitudes.reserve(d.accelerometer.size());
    for (const auto& a : d.accelerometer) {
      const float sq = a.x * a.x + a.y * a.y + a.z * a.z;
      magnitudes.push_back(std::sqrt(static_cast<double>(sq)));
    }
    // Two or more equal magnitudes score 0.5 here, not 0, because the logistic of a zero deviation
    // is 0.5.
    m.motion_entropy = spread_score(magnitudes);
    wipe(magnitudes);
  }
  if (d.touch_events.size() >= 2) {
    WipingVector<Vec2> positions;
    positions.reserve(d.touch_events.size());
    for (const auto& t : d.touch_events) positions.push_back(t.position);
    m.pattern_uniqueness = analyze_gesture_entropy(positions);
    wipe(positions);
  }
  // n timestamps give n - 1 intervals, and timing_entropy() needs two of those, so the score stays
  // 0 below three readings.
  if (d.timestamps.size() >= 2) {
    WipingVector<Duration> intervals;
    for (std::size_t i = 1; i < d.timestamps.size(); ++i)
      intervals.push_back(Duration::between(d.timestamps[i - 1], d.timestamps[i]));
    m.timing_entropy = timing_entropy(intervals);
    wipe(intervals);
  }
  const int lists = !d.touch_events.empty() + !d.gyroscope.empty() + !d.accelerometer.empty();
  m.sensor_diversity = lists / 3.0;
  m.overall_quality = 0.3 * m.motion_entropy + 0.3 * m.pattern_uniqueness + 0.2 * m.timing_entropy +
                      0.2 * m.sensor_diversity;
  return m;
}

GestureEntropyData GestureEntropyCapture::finalize() && {
  // Must come before the move, which takes away the lists the scores are read from.
  data_.quality_metrics = assess_quality();
  return std::move(data_);
}

double analyze_gesture_entropy(std::span<const Vec2> points) {
  if (points.size() < 2) return 0.0;
  WipingVector<double> directions;
  directions.reserve(points.size() - 1);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double dx = static_cast<double>(points[i].x - points[i - 1].x);
    const double dy = static_cast<double>(points[i].y - points[i - 1].y);
    // A point that did not move has no direction; atan2(0, 0) would count it as a step to the
    // right.
    if (std::fabs(dx) < 1e-10 && std::fabs(dy) < 1e-10) continue;
    double a = std::atan2(dy, dx);
    // Turns atan2's range into 0 to 2π, so -π/2 becomes 3π/2.
    if (a < 0) a += 2 * std::numbers::pi;
    directions.push_back(a);
  }
  if (directions.empty()) return 0.0;
  // The 16 buckets span the smallest to the largest direction found, not the full circle: a path
  // with just the directions 0 and π/2 fills buckets 0 and 15 and scores 1.
  auto buckets = create_histogram_buckets(directions, 16);
  const double h = shannon_entropy(buckets);
  wipe(directions);
  wipe(buckets);
  return h;
}

double gesture_complexity(std::span<const Vec2> points, std::span<const Duration> timestamps) {
  const std::size_t n = points.size();
  if (n < 2) return 0.0;
  double length = 0.0;
  std::size_t changes = 0;
  bool have_previous = false;
  double previous = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double dx = static_cast<double>(points[i].x - points[i - 1].x);
    const double dy = static_cast<double>(points[i].y - points[i - 1].y);
    const double d = std::hypot(dx, dy);
    length += d;
    if (d > 1e-10) {
      const double a = std::atan2(dy, dx);
      if (have_previous) {
        double turn = std::fabs(a - previous);
        // Takes the shorter way round: headings of 170° and -170° differ by 340°, which folds to a
        // turn of 20°, about 0.35 rad and too small to count.
        if (turn > std::numbers::pi) turn = 2 * std::numbers::pi - turn;
        if (turn > 0.5) ++changes;
      }
      previous = a;
      have_previous = true;
    }
  }
  if (length < 1e-10) return 0.0;
  // Equals 0.3 × 0.5, the share of perfectly even speed; it stands when the timestamps do not
  // match the points or give fewer than two speeds.
  double v = 0.15;
  if (timestamps.size() == n) {
    WipingVector<double> speeds;
    for (std::size_t i = 1; i < n; ++i) {
      const Duration dt = Duration::between(timestamps[i - 1], timestamps[i]);
      const double ms = (static_cast<double>(dt.secs) + static_cast<double>(dt.nanos) / 1e9) * 1000.0;
      // Equal or backward timestamps give a zero interval, which must not become a divisor.
      if (ms > 1e-6) {
        const double dx = static_cast<double>(points[i].x - points[i - 1].x);
        const double dy = static_cast<double>(points[i].y - points[i - 1].y);
        speeds.push_back(std::hypot(dx, dy) / ms);
      }
    }
    if (speeds.size() >= 2) v = 0.3 * spread_score(speeds);
    wipe(speeds);
  }
  // Three points with two legs of 100 at a right angle and no timestamps: 0.3 × 0.4 + 0.4 × 1/2 +
  // 0.15 = 0.47.
  const double r = 0.3 * std::min(length / 500.0, 1.0) +
                   0.4 * std::min(static_cast<double>(changes) / static_cast<double>(n - 1), 1.0) + v;
  return std::clamp(r, 0.0, 1.0);
}

}  // namespace orvane::entropy
