#pragma once
// The number writer and escaper shared by every text the render compilers write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/core/base/huge_pages.hpp"
#include "orvane/scene/color.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::render::detail {

/// Shortest text that reads back to the same value, never an exponent, no ".0" on whole
/// values; a non-finite value is written 0.
void append_num(std::string& out, double v);
/// The same at single precision, from the float itself.
void append_num(std::string& out, float v);
/// The same texts written at `p`, which has room for kNumMax bytes; returns the end.
inline constexpr std::size_t kNumMax = 336;
char* write_num(char* p, double v);
char* write_num(char* p, float v);
/// Exactly one decimal ("12.0", "3.1"); a non-finite value is written 0.0.
void append_one_decimal(std::string& out, double v);
/// The same written at `p`, which has room for kNumMax bytes; returns the end.
char* write_one_decimal(char* p, double v);

/// A colour component as a byte: x 255, clamped to 0..255, truncated; NaN gives 0.
std::uint8_t color_byte(float c);
/// "rgb(r,g,b)"; alpha is not written.
void append_rgb(std::string& out, const scene::Color& c);
/// The same written at `p`, which has room for kRgbMax bytes; returns the end.
inline constexpr std::size_t kRgbMax = 16;
char* write_rgb(char* p, const scene::Color& c);

/// The scalar value at `i` (advanced past it); a malformed sequence (overlong, surrogate, cut
/// short, past U+10FFFF) gives U+FFFD and consumes one byte.
char32_t next_scalar(std::string_view s, std::size_t& i);
/// Characters that would act on a terminal or reorder the text around them: C0 and C1 controls,
/// DEL and the bidirectional embeddings, overrides and isolates.
bool is_display_control(char32_t c);
/// `s` for a terminal or a screen reader: malformed bytes and display controls become U+FFFD.
std::string display_safe(std::string_view s);

/// Text content: "&", "<", ">" escaped; characters XML cannot hold (controls other than tab and
/// line ends, U+FFFE, U+FFFF) and malformed bytes become U+FFFD.
void append_escaped_text(std::string& out, std::string_view s);
/// Attribute values: as text content, plus the double quote.
void append_escaped_attr(std::string& out, std::string_view s);
/// The same written at `p`, which has room for kEscapedMax x s.size() bytes; returns the end.
inline constexpr std::size_t kEscapedMax = 6;
/// As the escapes without the markup: only the characters XML cannot hold become U+FFFD.
std::string xml_safe(std::string_view s);
char* write_escaped_text(char* p, std::string_view s);
char* write_escaped_attr(char* p, std::string_view s);

using core::advise_huge_pages;

/// Width and height of the canvas the scene is drawn on: 800 x 600, or the extent its camera
/// carries (an orthographic width and height; 600 x aspect by 600 for a perspective).
/// The part of the scene a picture shows: from (x, y), width by height.
struct Canvas {
  double width = 800.0, height = 600.0;
  double x = 0.0, y = 0.0;
};
Canvas canvas_of(const scene::SceneGraph& graph);

/// v x scale truncated into [0, n - 1]; NaN gives 0. `n` is at least 1.
std::size_t clamp_index(double v, std::size_t n);

}  // namespace orvane::render::detail
