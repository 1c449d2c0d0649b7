#pragma once
// Math objects that draw themselves as primitives: axes with ticks and labels (also the plot
// mapping of every 2D chart), number lines, function plots, parametric curves, arrow fields.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/scene/primitive.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::compiler {

using Range = std::pair<double, double>;  // min, max
using scene::Point2D;

/// Most ticks drawn on one axis or number line; a step asking for more draws none.
inline constexpr std::uint64_t kMaxTicks = 1000;

/// How `Axes::from_data` frames a chart beyond its margins and round steps.
struct AxesFit {
  /// The y range holds 0 also when every value is below it (marks that grow from 0 need it).
  bool y_holds_zero = false;
  /// An axis whose values are all whole numbers takes a step of 1 or more: ticks between them
  /// would name values that no row holds.
  bool whole_steps = false;
  /// The x range holds 0 (bars that grow along x).
  bool x_holds_zero = false;
};

struct Axes {
  Range x_range{-10.0, 10.0};
  double x_step = 2.0;
  Range y_range{-10.0, 10.0};
  double y_step = 2.0;
  /// Screen position of (x min, y min): left and bottom edge of the plot area.
  Point2D origin{200.0, 200.0};
  std::pair<double, double> size{400.0, 400.0};  // width, height
  scene::Color color{0.0f, 0.0f, 0.0f, 1.0f};
  double font_size = 12.0;
  bool show_labels = true;

  /// Fitted to the points with margins and round steps; the fixed frame x 60..400, y 60..360.
  /// The y range holds 0 when the values are 0 or more.
  static Axes from_data(const std::vector<Point2D>& points, AxesFit fit = {});
  std::vector<scene::Primitive> to_primitives() const;
  bool operator==(const Axes&) const = default;
};

/// Data to screen: ((x - x min) / span) * width + left, ((y - y min) / span) * -height + bottom,
/// each one fused multiply-add; nothing clamped.
struct ScreenMapping {
  Range x_range, y_range;
  Point2D origin;
  std::pair<double, double> size;

  explicit ScreenMapping(const Axes& a) : x_range(a.x_range), y_range(a.y_range), origin(a.origin), size(a.size) {}
  ScreenMapping(Range x, Range y, Point2D o, std::pair<double, double> s) : x_range(x), y_range(y), origin(o), size(s) {}
  double x(double data_x) const;
  double y(double data_y) const;
  Point2D map(const Point2D& p) const { return {x(p.x), y(p.y)}; }
};

/// Names drawn on axes beside the numbers: a band axis labels its integral positions 0, 1 ...
/// with the names given (cut to fit, ending in an ellipsis); a title is drawn below the x axis
/// and above the y axis when not empty.
struct AxisText {
  std::vector<std::string> x_names, y_names;
  /// Ticks at given values with given labels, in order (a time axis); they take the place of
  /// the numbered ticks.
  std::vector<std::pair<double, std::string>> x_ticks, y_ticks;
  std::string x_title, y_title;
};
std::vector<scene::Primitive> axes_primitives(const Axes& axes, const AxisText& text);

/// The label of one tick ("2.5M", "-1.5k", "20", "0.25").
std::string format_tick(double value, double step);

struct NumberLine {
  Range range{0.0, 1.0};
  double step = 1.0;
  Point2D origin;
  double length = 0.0;
  scene::Color color{0.0f, 0.0f, 0.0f, 1.0f};
  double font_size = 12.0;
  bool show_labels = true;
  std::vector<scene::Primitive> to_primitives() const;
  bool operator==(const NumberLine&) const = default;
};

struct FunctionPlot {
  std::vector<Point2D> points;  // data space, in x order
  scene::StrokeStyle stroke;
  Range x_range{0.0, 1.0};
  Range y_range{0.0, 1.0};
  Point2D origin;
  std::pair<double, double> size{0.0, 0.0};
  std::uint64_t samples = 200;

  /// 200 samples from x min to x max; f is called once per sample, in order.
  static FunctionPlot sample(const Axes& axes, const std::function<double(double)>& f, scene::StrokeStyle stroke);
  std::vector<scene::Primitive> to_primitives() const;
  bool operator==(const FunctionPlot&) const = default;
};

struct ParametricCurve {
  std::vector<Point2D> points;  // screen space
  scene::StrokeStyle stroke;
  bool closed = false;
  std::vector<scene::Primitive> to_primitives() const;
  bool operator==(const ParametricCurve&) const = default;
};

struct ArrowSpec {
  Point2D origin;
  Point2D vector;
  bool operator==(const ArrowSpec&) const = default;
};

struct VectorField {
  std::vector<ArrowSpec> arrows;
  scene::Color color{0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<scene::Primitive> to_primitives() const;
  bool operator==(const VectorField&) const = default;
};

struct MathObjectImpl {
  std::variant<NumberLine, Axes, FunctionPlot, ParametricCurve, VectorField> value;
  std::vector<scene::Primitive> to_primitives() const;
};

// Read from JSON objects keyed by the field names.
void read_value(core::serial::Source& s, Axes& v);
void read_value(core::serial::Source& s, NumberLine& v);
void read_value(core::serial::Source& s, ArrowSpec& v);
void read_value(core::serial::Source& s, VectorField& v);
void read_value(core::serial::Source& s, FunctionPlot& v);
void read_value(core::serial::Source& s, ParametricCurve& v);

}  // namespace orvane::compiler
