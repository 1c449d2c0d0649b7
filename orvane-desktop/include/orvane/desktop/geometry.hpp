/*
 * Supplies the plain geometry and colour values that drawing and input code pass around by copy.
 * Rectangles are two corner points built on the vector arithmetic, and nothing here reorders or
 * checks the corners, so callers must keep min at or below max on both axes.
 */
#pragma once
// Small value types of the desktop kit: points, rectangles and 8-bit RGBA colours.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane::desktop {

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float k) const { return {x * k, y * k}; }
  constexpr Vec2 operator/(float k) const { return {x / k, y / k}; }
  Vec2& operator+=(Vec2 o) { x += o.x; y += o.y; return *this; }
  Vec2& operator-=(Vec2 o) { x -= o.x; y -= o.y; return *this; }
  float length() const { return std::hypot(x, y); }
  constexpr bool operator==(const Vec2&) const = default;
};

inline float distance(Vec2 a, Vec2 b) { return (a - b).length(); }

struct Rect {
  Vec2 min, max;
  static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
  // Centre (10, 10) with size (4, 6) gives corners (8, 7) and (12, 13).
  static constexpr Rect from_center_size(Vec2 c, Vec2 size) { return {c - size / 2, c + size / 2}; }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return max - min; }
  constexpr Vec2 center() const { return (min + max) / 2; }
  // All four edges are inclusive, so a point on the border shared by two adjacent rectangles lies
  // in both.
  constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  // Rectangles that merely touch count as intersecting, even though their overlap has no area.
  constexpr bool intersects(const Rect& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  // Disjoint inputs give an inverted result: x ranges 0..10 and 20..30 yield min 20, max 10 and
  // width -10. Such a rectangle contains no point; test with intersects first if the size matters.
  Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  // Each side moves by d, so width and height grow by 2d; a negative d shrinks, and inverts the
  // rectangle once it exceeds half a side.
  Rect expand(float d) const { return {min - Vec2(d, d), max + Vec2(d, d)}; }
  constexpr bool operator==(const Rect&) const = default;
};

/// An 8-bit RGBA colour, handed to the toolkit as given (straight unless a painter says
/// premultiplied).
struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  static constexpr Color32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return {r, g, b, a}; }
  /// Every channel, alpha included, times k plus 0.5, truncated and clamped to 0..255.
  Color32 scaled(float k) const {
    auto s = [k](std::uint8_t c) {
      float v = static_cast<float>(c) * k + 0.5f;
      // Written as a negation so that NaN also becomes 0; converting NaN or an out-of-range float
      // to an integer is undefined. For example, 255 * 0.5 + 0.5 gives 128.
      if (!(v > 0)) return std::uint8_t{0};
      return static_cast<std::uint8_t>(std::min(v, 255.0f));
    };
    return {s(r), s(g), s(b), s(a)};
  }
  Color32 with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
  /// The toolkit's packed form (red in the low byte).
  constexpr std::uint32_t packed() const {
    // Channels are widened before shifting so that alpha cannot run into a signed int's top bit;
    // rgb(1, 2, 3) packs to 0xFF030201.
    return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (std::uint32_t(a) << 24);
  }
  constexpr bool operator==(const Color32&) const = default;
};

}  // namespace orvane::desktop
