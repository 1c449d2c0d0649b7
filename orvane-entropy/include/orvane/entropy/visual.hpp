#pragma once
// Entropy from drawing: strokes on a canvas of known size.

#include <cstdint>
#include <span>

#include "orvane/entropy/types.hpp"

namespace orvane::entropy {

class VisualEntropyCapture {
 public:
  VisualEntropyCapture(std::uint32_t width, std::uint32_t height) { data_.canvas_size = {width, height}; }
  void add_stroke(Stroke stroke);
  VisualQualityMetrics assess_quality() const;
  VisualEntropyData finalize() &&;

  const WipingVector<Stroke>& strokes() const noexcept { return data_.strokes; }

 private:
  VisualEntropyData data_;  // its destructor wipes an unfinished capture too
};

/// Colour variety, luminance spread and point density, in 0..1.
double visual_complexity(std::span<const Stroke> strokes, std::uint32_t width, std::uint32_t height);
/// Mean over red, green and blue of the channel's entropy in 8 buckets.
double compute_color_entropy(std::span<const Color> colors);

}  // namespace orvane::entropy
