#pragma once
// The constraint solver and the standard layouts of every screen.

#include <cstdint>
#include <vector>

#include "orvane/tui/terminal.hpp"

namespace orvane::tui {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Percentage };
  Kind kind;
  std::uint16_t value;
  static Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
  static Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
  static Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

/// Splits `area` along `dir`, without margin or spacing: fixed lengths first, then minimums and
/// percentages (of the whole, rounded down) as space remains; the last flexible piece (a
/// minimum or a percentage) takes what is left over. Always one rectangle per constraint; the
/// pieces cover the area in order.
std::vector<Rect> split(Rect area, Direction dir, const std::vector<Constraint>& constraints);

/// Header (3 rows), body (the rest) and footer (3 rows) of a screen.
struct StandardLayout {
  Rect header, body, footer;
  explicit StandardLayout(Rect area);
};

struct SplitLayout {
  Rect top, bottom;
  /// `percent` is at most 100.
  SplitLayout(Rect area, std::uint16_t percent);
};

struct TwoColumnLayout {
  Rect left, right;
  TwoColumnLayout(Rect area, std::uint16_t left_width);
};

struct ThreeColumnLayout {
  Rect left, center, right;
  ThreeColumnLayout(Rect area, std::uint16_t left_width, std::uint16_t right_width);
};

}  // namespace orvane::tui
