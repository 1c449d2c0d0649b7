/*
 * Collects drawn strokes and scores how varied they are. Strokes pile up in one shared record;
 * assess_quality scores it without changing it, and finalize scores it a last time, adds the
 * covered share of the canvas and moves the record out, so the capture is spent afterwards. The
 * spatial score comes from visual_complexity, which mixes colour, brightness and point density.
 * Working copies are held in wiping containers and wiped once used.
 */
#include "orvane/entropy/visual.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/entropy/gesture.hpp"
#include "orvane/entropy/quality.hpp"

namespace orvane::entropy {

void VisualEntropyCapture::add_stroke(Stroke stroke) { data_.strokes.push_back(std::move(stroke)); }

VisualQualityMetrics VisualEntropyCapture::assess_quality() const {
  VisualQualityMetrics m;
  const auto& strokes = data_.strokes;
  if (strokes.empty()) return m;
  WipingVector<Vec2> points;
  WipingVector<Duration> intervals;
  for (const auto& s : strokes) {
    points.insert(points.end(), s.points.begin(), s.points.end());
    // Intervals are taken inside one stroke, so the gap between two strokes is not timed. Starting
    // at 1 means a stroke with no or one timestamp adds nothing.
    for (std::size_t i = 1; i < s.timestamps.size(); ++i)
      intervals.push_back(Duration::between(s.timestamps[i - 1], s.timestamps[i]));
  }
  if (points.size() >= 2) m.movement_entropy = analyze_gesture_entropy(points);
  const auto [w, h] = data_.canvas_size;
  if (w != 0 && h != 0) m.spatial_entropy = visual_complexity(strokes, w, h);
  m.timing_entropy = timing_entropy(intervals);
  wipe(points);
  wipe(intervals);
  m.overall_quality = 0.3 * m.movement_entropy + 0.4 * m.spatial_entropy + 0.3 * m.timing_entropy;
  return m;
}

VisualEntropyData VisualEntropyCapture::finalize() && {
  data_.quality_metrics = assess_quality();
  data_.total_coverage = 0.0;
  const auto [w, h] = data_.canvas_size;
  bool any = false;
  float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
  float max_x = std::numeric_limits<float>::lowest(), max_y = std::numeric_limits<float>::lowest();
  for (const auto& s : data_.strokes) {
    for (const auto& p : s.points) {
      any = true;
      // NaN is skipped per coordinate, so a point with a NaN x still widens the box with its y.
      if (!std::isnan(p.x)) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
      }
      if (!std::isnan(p.y)) {
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
      }
    }
  }
  if (w != 0 && h != 0 && any) {
    // If an axis had no usable value, the starting limits give minus infinity here, which the
    // clamp turns into 0.
    const float bw = std::max(max_x - min_x, 0.0f);
    const float bh = std::max(max_y - min_y, 0.0f);
    const float coverage = std::min(bw * bh / (static_cast<float>(w) * static_cast<float>(h)), 1.0f);
    data_.total_coverage = static_cast<double>(coverage);
  }
  return std::move(data_);
}

double visual_complexity(std::span<const Stroke> strokes, std::uint32_t width, std::uint32_t height) {
  if (strokes.empty()) return 0.0;
  WipingVector<Color> colors;
  WipingVector<double> luminance;
  std::size_t points = 0;
  for (const auto& s : strokes) {
    colors.push_back(s.color);
    luminance.push_back(0.299 * s.color.r + 0.587 * s.color.g + 0.114 * s.color.b);
    points += s.points.size();
  }
  const double color_score = compute_color_entropy(colors);
  const double luminance_score = spread_score(luminance);
  const double area = std::max(static_cast<double>(width) * static_cast<double>(height), 1.0);
  // One point per 100 pixels already scores 1: a single point on a 20 by 10 canvas gives 1 / 200 /
  // 0.01 = 0.5.
  const double density_score = std::min(static_cast<double>(points) / area / 0.01, 1.0);
  wipe(colors);
  wipe(luminance);
  return std::clamp(0.4 * color_score + 0.3 * luminance_score + 0.3 * density_score, 0.0, 1.0);
}

double compute_color_entropy(std::span<const Color> colors) {
  if (colors.empty()) return 0.0;
  double sum = 0.0;
  for (int channel = 0; channel < 3; ++channel) {
    WipingVector<double> values;
    values.reserve(colors.size());
    for (const auto& c : colors) values.push_back(channel == 0 ? c.r : channel == 1 ? c.g : c.b);
    // Channels are scored apart and alpha is ignored, so pure red with pure blue gives (1 + 0 + 1)
    // / 3.
    auto buckets = create_histogram_buckets(values, 8);
    sum += shannon_entropy(buckets);
    wipe(values);
    wipe(buckets);
  }
  return sum / 3.0;
}

}  // namespace orvane::entropy
