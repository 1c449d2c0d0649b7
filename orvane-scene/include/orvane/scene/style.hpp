#pragma once
// Stroke paint, fill rules and text anchors of primitives.

#include <cstdint>

#include "orvane/scene/color.hpp"

namespace orvane::scene {

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };
enum class FillRule : std::uint8_t { EvenOdd, NonZero };
/// Which point of a text's bounding box sits at the text's (x, y).
enum class AnchorPoint : std::uint8_t {
  TopLeft,
  TopCenter,
  TopRight,
  CenterLeft,
  Center,
  CenterRight,
  BottomLeft,
  BottomCenter,
  BottomRight,
};

struct StrokeStyle {
  Color color;
  float width = 1.0f;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  bool operator==(const StrokeStyle&) const = default;
};

void read_value(core::serial::Source& s, LineCap& v);
void write_value(core::serial::Sink& s, LineCap v);
void read_value(core::serial::Source& s, LineJoin& v);
void write_value(core::serial::Sink& s, LineJoin v);
void read_value(core::serial::Source& s, FillRule& v);
void write_value(core::serial::Sink& s, FillRule v);
void read_value(core::serial::Source& s, AnchorPoint& v);
void write_value(core::serial::Sink& s, AnchorPoint v);
void read_value(core::serial::Source& s, StrokeStyle& v);
void write_value(core::serial::Sink& s, const StrokeStyle& v);

}  // namespace orvane::scene
