#pragma once
// The journal's JSON forms of numbers, points, colours and rectangles.

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/desktop/geometry.hpp"

namespace orvane::desktop::journal_json {

// A float as the shortest text that reads back, so the journal shows 0.1 and not 0.100000001.
inline double num(float v) {
  if (!std::isfinite(v)) return v;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}
inline nlohmann::json pt(Vec2 p) { return nlohmann::json::array({num(p.x), num(p.y)}); }
inline nlohmann::json col(Color32 c) { return nlohmann::json::array({c.r, c.g, c.b, c.a}); }
inline nlohmann::json rect(Rect r) {
  return nlohmann::json::array({num(r.min.x), num(r.min.y), num(r.max.x), num(r.max.y)});
}

}  // namespace orvane::desktop::journal_json
