#pragma once
// A small TeX-like notation laid out as text and line primitives: Greek letters and symbols by
// backslash commands, superscripts, subscripts, fractions and square roots.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/scene/primitive.hpp"

namespace orvane::compiler {

/// From this nesting depth on, an argument is laid out as plain characters.
inline constexpr std::size_t kMaxEquationDepth = 32;

struct EquationCompiler {
  double x = 0.0;          // left end
  double y = 0.0;          // centre line
  double font_size = 16.0;
  scene::Color color{0.0f, 0.0f, 0.0f, 1.0f};

  struct Cursor {
    double x, y, font_size;
    scene::Color color;
  };

  std::vector<scene::Primitive> compile(std::string_view text) const;
  void parse_expr(const std::u32string& text, Cursor& cursor, std::vector<scene::Primitive>& out,
                  std::size_t depth = 0) const;
  /// One argument at `pos`: a single character or a braced group; `pos` moves past it.
  static std::u32string read_arg(const std::u32string& chars, std::size_t& pos);
};

}  // namespace orvane::compiler
