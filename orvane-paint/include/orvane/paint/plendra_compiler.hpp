#pragma once
// An output modality of simple 2D shapes (circles, lines, rectangles, texts, polygons) that a
// plain immediate-mode painter draws directly, written as JSON text. Positions are scene
// coordinates after each node's world transform; node opacity is not applied; arcs, curves,
// meshes and textures have no shape here.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/render/modality_output.hpp"

namespace orvane::paint {

using ShapePoint = std::array<float, 2>;
/// Unmultiplied [r, g, b, a].
using ShapeColor = std::array<std::uint8_t, 4>;

namespace shape {
struct Circle {
  float cx = 0, cy = 0, radius = 0;
  ShapeColor fill{};
  float stroke_width = 0;
  ShapeColor stroke_color{};
  bool operator==(const Circle&) const = default;
};
struct Line {
  std::vector<ShapePoint> points;
  float stroke_width = 0;
  ShapeColor stroke_color{};
  bool closed = false;
  bool operator==(const Line&) const = default;
};
struct Rect {
  ShapePoint min{}, max{};
  ShapeColor fill{};
  float stroke_width = 0;
  ShapeColor stroke_color{};
  float corner_radius = 0;
  bool operator==(const Rect&) const = default;
};
struct Text {
  ShapePoint pos{};
  std::string content;
  float font_size = 0;
  ShapeColor color{};
  bool bold = false;
  bool operator==(const Text&) const = default;
};
struct Polygon {
  std::vector<ShapePoint> points;
  ShapeColor fill{};
  float stroke_width = 0;
  ShapeColor stroke_color{};
  bool operator==(const Polygon&) const = default;
};
}  // namespace shape

struct PlendraShapeDesc {
  using Variant = std::variant<shape::Circle, shape::Line, shape::Rect, shape::Text, shape::Polygon>;
  Variant value;
  bool operator==(const PlendraShapeDesc&) const = default;
};

/// The JSON array of shapes, each {"Variant": {fields in order}}.
std::string write_shapes_json(const std::vector<PlendraShapeDesc>& shapes);
/// Reads that form back with the strict reader; throws `core::serial::ReadError`.
std::vector<PlendraShapeDesc> read_shapes_json(std::string_view text);

struct PlendraCompiler {
  std::vector<PlendraShapeDesc> compile_primitives(const scene::SceneGraph& scene) const;
  /// The shapes' JSON text as a description output.
  render::ModalityOutput compile(const scene::SceneGraph& scene) const;
  render::ModalityOutput compile_plan(const compiler::RenderPlan& plan) const;
};

}  // namespace orvane::paint
