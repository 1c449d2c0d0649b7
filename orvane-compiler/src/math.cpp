// Axes, number lines, function plots, parametric curves and arrow fields.

#include "orvane/compiler/math.hpp"

#include <cmath>

#include <fmt/format.h>

#include "numeric.hpp"
#include "orvane/core/base/number_text.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::core::serial {
namespace cp = orvane::compiler;
#define ORVANE_MATH_RECORD(Type, ...)                            \
  template <> struct Record<cp::Type> {                          \
    static constexpr std::string_view name = #Type;              \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
ORVANE_MATH_RECORD(Axes, field("x_range", &cp::Axes::x_range), field("x_step", &cp::Axes::x_step),
                   field("y_range", &cp::Axes::y_range), field("y_step", &cp::Axes::y_step),
                   field("origin", &cp::Axes::origin), field("size", &cp::Axes::size),
                   field("color", &cp::Axes::color), field("font_size", &cp::Axes::font_size),
                   field("show_labels", &cp::Axes::show_labels));
ORVANE_MATH_RECORD(NumberLine, field("range", &cp::NumberLine::range), field("step", &cp::NumberLine::step),
                   field("origin", &cp::NumberLine::origin), field("length", &cp::NumberLine::length),
                   field("color", &cp::NumberLine::color), field("font_size", &cp::NumberLine::font_size),
                   field("show_labels", &cp::NumberLine::show_labels));
ORVANE_MATH_RECORD(ArrowSpec, field("origin", &cp::ArrowSpec::origin), field("vector", &cp::ArrowSpec::vector));
ORVANE_MATH_RECORD(VectorField, field("arrows", &cp::VectorField::arrows), field("color", &cp::VectorField::color));
ORVANE_MATH_RECORD(FunctionPlot, field("points", &cp::FunctionPlot::points), field("stroke", &cp::FunctionPlot::stroke),
                   field("x_range", &cp::FunctionPlot::x_range), field("y_range", &cp::FunctionPlot::y_range),
                   field("origin", &cp::FunctionPlot::origin), field("size", &cp::FunctionPlot::size),
                   field("samples", &cp::FunctionPlot::samples));
ORVANE_MATH_RECORD(ParametricCurve, field("points", &cp::ParametricCurve::points),
                   field("stroke", &cp::ParametricCurve::stroke), field("closed", &cp::ParametricCurve::closed));
#undef ORVANE_MATH_RECORD
}  // namespace orvane::core::serial

namespace orvane::compiler {

namespace serial = core::serial;
using scene::Primitive;

namespace {

scene::StrokeStyle thin(const scene::Color& c) { return {c, 1.0f, scene::LineCap::Butt, scene::LineJoin::Miter}; }

Primitive segment(Point2D a, Point2D b, const scene::Color& c) {
  return Primitive::Line{{a, b}, thin(c), false, std::nullopt};
}

Primitive label(double x, double y, std::string text, double font_size, const scene::Color& c,
                scene::AnchorPoint anchor) {
  return Primitive::Text{x, y, std::move(text), font_size, c, anchor, false, false, std::nullopt};
}

/// Ticks from span / step: none when the quotient is not a count or asks for more than the cap.
bool tick_count(double span, double step, std::uint64_t& n) {
  const double q = std::max(span / step, 0.0);
  const double count = std::isnan(q) ? 0.0 : std::floor(q);
  if (!(count < static_cast<double>(kMaxTicks))) return false;
  n = static_cast<std::uint64_t>(count);
  return true;
}

std::string integer_text(double rounded) { return std::to_string(saturating_cast<std::int64_t>(rounded)); }

struct Extremes {
  double min, max;
  bool whole = false;  // every value a whole number
};
Extremes finite_extremes(const std::vector<Point2D>& points, bool x) {
  MinMax m;
  bool whole = true;
  for (const Point2D& p : points) {
    const double v = x ? p.x : p.y;
    if (std::isfinite(v)) {
      m.add(v);
      whole = whole && v == std::trunc(v);
    }
  }
  if (m.min > m.max) return {-10.0, 10.0};
  return {m.min, m.max, whole};
}

/// Half of b - a, finite for any finite a and b (the whole difference may overflow).
double half_span(double a, double b) { return b * 0.5 - a * 0.5; }

/// Adds d to v, held at the largest finite magnitude.
double clamped_add(double v, double d) {
  constexpr double top = std::numeric_limits<double>::max();
  return std::clamp(v + d, -top, top);
}

// Spans are taken as halves so that data near the largest doubles still gets a finite scale.
void fit_axis(Extremes e, bool y_axis, const AxesFit& fit, Range& range, double& step) {
  const bool whole = fit.whole_steps && e.whole;
  const bool holds_zero = y_axis ? fit.y_holds_zero : fit.x_holds_zero;
  if (half_span(e.min, e.max) < kEpsilon * 0.5) {
    e.min -= 1.0;
    e.max += 1.0;
  }
  const double lower = (y_axis || holds_zero) && e.min >= 0.0 ? 0.0 : e.min;
  const double upper = holds_zero && e.max < 0.0 ? 0.0 : e.max;
  const double margin = half_span(lower, upper) * 0.1;
  const double low = clamped_add(lower, -margin);
  const double high = clamped_add(upper, margin);
  const double raw = std::max(std::abs(half_span(low, high)), kEpsilon * 0.5) / (y_axis ? 3.0 : 4.0);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  const double factor = norm <= 1.5 ? 1.0 : norm <= 3.5 ? 2.0 : norm <= 7.5 ? 5.0 : 10.0;
  step = std::max(mag * factor, kEpsilon);
  range = {clamped_add(std::floor(low / step) * step, 0.0), clamped_add(std::ceil(high / step) * step, 0.0)};
  // The range stays as close as the finer step made it; the ticks then stand on whole values.
  if (whole) step = std::max(step, 1.0);
}

}  // namespace

double ScreenMapping::x(double data_x) const {
  const double u = half_span(x_range.first, data_x) / half_span(x_range.first, x_range.second);
  return std::fma(u, size.first, origin.x);
}
double ScreenMapping::y(double data_y) const {
  const double v = half_span(y_range.first, data_y) / half_span(y_range.first, y_range.second);
  return std::fma(v, -size.second, origin.y);
}

Axes Axes::from_data(const std::vector<Point2D>& points, AxesFit fit) {
  Axes a;
  if (points.empty()) return a;
  fit_axis(finite_extremes(points, true), false, fit, a.x_range, a.x_step);
  fit_axis(finite_extremes(points, false), true, fit, a.y_range, a.y_step);
  a.origin = {60.0, 360.0};
  a.size = {340.0, 300.0};
  a.font_size = 10.0;
  return a;
}

namespace {

/// At most four significant digits with a plain exponent: "1e300", "-1.235e15".
std::string exponent_text(double v) {
  std::string t = fmt::format("{:.3e}", v);
  const std::size_t e = t.find('e');
  std::string mantissa = t.substr(0, e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  const int exponent = std::stoi(t.substr(e + 1));
  return mantissa + "e" + std::to_string(exponent);
}

/// A label that rounds to zero reads "0", not "-0.0" or "0.00".
std::string zero_as_zero(std::string text) {
  return text.find_first_not_of("-0.") == std::string::npos ? std::string("0") : text;
}

/// Decimals that write every multiple of `step` apart from its neighbours: those of the step's
/// own digits (0.25 needs two), at least `least`.
int step_decimals(double step, int least) {
  if (!(step > 0.0) || !std::isfinite(step)) return least;
  const int first = static_cast<int>(std::clamp(std::ceil(-std::log10(step)), 0.0, 12.0));
  for (int d = std::max(first, least); d <= first + 3; ++d) {
    const double scaled = step * std::pow(10.0, d);
    if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) return d;
  }
  return std::max(first + 3, least);
}

/// "1.50" to "1.5", "400.0" to "400".
std::string without_trailing_zeros(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

/// Exponent form with the mantissa digits that the step needs: "1.5e-11", "3e-11".
std::string small_exponent_text(double v, double step) {
  const int digits = static_cast<int>(std::clamp(std::floor(std::log10(std::abs(v))) - std::floor(std::log10(step)), 0.0, 15.0));
  std::string t = fmt::format("{:.{}e}", v, digits);
  const std::size_t e = t.find('e');
  return without_trailing_zeros(t.substr(0, e)) + "e" + std::to_string(std::stoi(t.substr(e + 1)));
}

}  // namespace

std::string format_tick(double v, double s) {
  if (!std::isfinite(v)) return core::number_text(v);
  // A tick that sits a rounding error away from zero is zero.
  if (std::isfinite(s) && std::abs(v) < std::abs(s) * 1e-9) return "0";
  const double mag = std::abs(v);
  if (mag >= 0.99995e15) return exponent_text(v);
  // A value that rounds up to 1000 of one unit is written in the next.
  struct Unit {
    double size;
    const char* suffix;
  };
  // The unit form holds a step of a hundredth of its unit or more; a finer step writes the
  // number whole, so that neighbouring ticks read apart.
  for (const Unit u : {Unit{1e12, "T"}, Unit{1e9, "G"}, Unit{1e6, "M"}}) {
    if (mag < u.size * 0.99995) continue;
    const int d = step_decimals(s / u.size, 1);
    if (d <= 2) return without_trailing_zeros(core::fixed_text(v / u.size, d)) + u.suffix;
    return s >= 1.0 ? integer_text(std::round(v)) : core::fixed_text(v, step_decimals(s, 0));
  }
  if (mag >= 1'000.0) {
    const int d = step_decimals(s / 1'000.0, 1);
    if (d <= 2) return core::fixed_text(v / 1'000.0, d) + "k";
    return s >= 1.0 ? integer_text(std::round(v)) : core::fixed_text(v, step_decimals(s, 0));
  }
  if (s >= 1.0) {
    if (std::abs(v - std::round(v)) < 1e-10) return integer_text(std::round(v));
    return zero_as_zero(core::fixed_text(v, 1));
  }
  const double d = std::ceil(-std::log10(s));
  // Past four decimals the fixed form is a row of zeros: the exponent form says the value.
  if (d > 4.0 && s > 0.0) return mag == 0.0 ? std::string("0") : small_exponent_text(v, s);
  const int decimals = std::isnan(d) ? 0 : static_cast<int>(std::clamp(d, 0.0, 6.0));
  return zero_as_zero(core::fixed_text(v, decimals));
}

namespace {

/// Width of a text of `font_size`: about 0.6 of the size per character.
double text_width(std::string_view text, double font_size) {
  std::size_t chars = 0;
  for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return 0.6 * font_size * static_cast<double>(chars);
}

struct TickLabel {
  double at;    // screen position along the axis
  double size;  // extent along the axis
};

/// The least stride k such that labels 0, k, 2k ... leave a gap between neighbours.
std::size_t label_stride(const std::vector<TickLabel>& labels, double gap) {
  for (std::size_t k = 1; k < labels.size(); ++k) {
    bool clear = true;
    for (std::size_t i = 0; clear && i + k < labels.size(); i += k) {
      clear = std::abs(labels[i + k].at - labels[i].at) >= (labels[i].size + labels[i + k].size) / 2.0 + gap;
    }
    if (clear) return k;
  }
  return std::max<std::size_t>(labels.size(), 1);
}

/// `name` cut to at most `chars` characters, the last of them an ellipsis when cut.
std::string cut_to(const std::string& name, std::size_t chars) {
  std::size_t count = 0, i = 0;
  for (; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (count == chars) break;
    ++count;
  }
  if (i >= name.size()) return name;
  // Room for the ellipsis: back off one more character.
  std::size_t end = i;
  do --end;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80);
  return name.substr(0, end) + "\u2026";
}

}  // namespace

std::vector<Primitive> Axes::to_primitives() const { return axes_primitives(*this, {}); }

std::vector<Primitive> axes_primitives(const Axes& a, const AxisText& names) {
  std::vector<Primitive> out;
  const double left = a.origin.x, bottom = a.origin.y, width = a.size.first, height = a.size.second;
  const double font_size = a.font_size;
  const scene::Color& color = a.color;
  const bool show_labels = a.show_labels;
  // Half spans: the full span of data near the largest doubles is not finite.
  const double half_x = half_span(a.x_range.first, a.x_range.second);
  const double half_y = half_span(a.y_range.first, a.y_range.second);
  const double gap = 0.3 * font_size;

  struct Tick {
    double at;
    std::string text;
  };
  // Ticks in order; labels that would overlap their neighbours are left out (every other one,
  // every third ...), the first one always kept. A band axis has a tick per named position.
  const auto ticks = [&](Range range, double step, double half, double extent, double base, bool along_x,
                         const std::vector<std::string>& band, const std::vector<std::pair<double, std::string>>& given) {
    const auto [lo, hi] = range;
    std::vector<Tick> found;
    std::vector<TickLabel> boxes;
    const auto add = [&](double t, std::string text) {
      const double at = std::fma(half_span(lo, t) / half, extent, base);
      if (!show_labels) text.clear();
      boxes.push_back({at, along_x ? text_width(text, font_size) : font_size});
      found.push_back({at, std::move(text)});
    };
    if (!given.empty()) {
      for (const auto& [t, text] : given) {
        if (t >= lo && t <= hi && found.size() < kMaxTicks) add(t, text);
      }
      return std::pair{std::move(found), label_stride(boxes, gap)};
    }
    if (!band.empty() && band.size() <= kMaxTicks) {
      // Names fit the slot of one position along x; along y they take the room left of the
      // plot, which grows with them, up to a third of the plot's width.
      const double slot = along_x ? std::abs(extent) * 0.5 / half - gap : std::max(left - 12.0, width / 3.0);
      const std::size_t chars = std::max<std::size_t>(static_cast<std::size_t>(std::max(slot, 0.0) / (0.6 * font_size)), 4);
      for (std::size_t k = 0; k < band.size(); ++k) {
        const double t = static_cast<double>(k);
        if (t < lo || t > hi) continue;
        add(t, band[k].empty() ? format_tick(t, 1.0) : cut_to(band[k], chars));
      }
      return std::pair{std::move(found), label_stride(boxes, gap)};
    }
    // Ticks stand on multiples of the step: a range that ends between them (a whole step over
    // a range fitted closer) starts at the first one inside.
    const double k = std::ceil(lo / step - 1e-9);
    const double first = std::isfinite(k) && k * step > lo ? k * step : lo;
    std::uint64_t n = 0;
    if (!tick_count(half_span(first, hi) / step * 2.0, 1.0, n)) return std::pair{std::move(found), std::size_t{1}};
    for (std::uint64_t i = 0; i <= n; ++i) {
      const double t = std::fma(static_cast<double>(i), step, first);
      if (t > hi + kEpsilon) break;
      add(t, format_tick(t, step));
    }
    return std::pair{std::move(found), label_stride(boxes, gap)};
  };

  out.push_back(segment({left, bottom}, {left + width, bottom}, color));
  {
    auto [xs, stride] = ticks(a.x_range, a.x_step, half_x, width, left, true, names.x_names, names.x_ticks);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      out.push_back(segment({xs[i].at, bottom}, {xs[i].at, bottom + 5.0}, color));
      if (show_labels && i % stride == 0) {
        out.push_back(label(xs[i].at, bottom + 8.0, std::move(xs[i].text), font_size, color, scene::AnchorPoint::TopCenter));
      }
    }
  }
  const double x_r = (half_x / half_x) * width + left;
  out.push_back(segment({x_r, bottom}, {x_r - 8.0, bottom - 4.0}, color));
  out.push_back(segment({x_r, bottom}, {x_r - 8.0, bottom + 4.0}, color));

  out.push_back(segment({left, bottom}, {left, bottom - height}, color));
  {
    auto [ys, stride] = ticks(a.y_range, a.y_step, half_y, -height, bottom, false, names.y_names, names.y_ticks);
    for (std::size_t i = 0; i < ys.size(); ++i) {
      out.push_back(segment({left, ys[i].at}, {left - 5.0, ys[i].at}, color));
      if (show_labels && i % stride == 0) {
        out.push_back(label(left - 8.0, ys[i].at, std::move(ys[i].text), font_size, color, scene::AnchorPoint::CenterRight));
      }
    }
  }
  const double y_t = (half_y / half_y) * -height + bottom;
  out.push_back(segment({left, y_t}, {left - 4.0, y_t + 8.0}, color));
  out.push_back(segment({left, y_t}, {left + 4.0, y_t + 8.0}, color));
  // Titles: centred below the tick labels, and above the top of the y axis.
  if (!names.x_title.empty()) {
    out.push_back(label(left + width * 0.5, bottom + 12.0 + font_size, names.x_title, font_size, color,
                        scene::AnchorPoint::TopCenter));
  }
  if (!names.y_title.empty()) {
    out.push_back(label(left - 8.0, bottom - height - 9.0, names.y_title, font_size, color, scene::AnchorPoint::BottomLeft));
  }
  return out;
}

std::vector<Primitive> NumberLine::to_primitives() const {
  std::vector<Primitive> out;
  const double ox = origin.x, oy = origin.y;
  const double span = range.second - range.first;
  out.push_back(segment({ox, oy}, {ox + length, oy}, color));
  std::uint64_t n = 0;
  std::vector<std::pair<double, double>> ticks;  // value, screen x
  if (tick_count(span, step, n)) {
    for (std::uint64_t j = 0; j <= n; ++j) {
      const double u = std::fma(static_cast<double>(j), step, range.first);
      if (u > range.second + kEpsilon) break;
      const double sx = std::fma((u - range.first) / span, length, ox);
      out.push_back(segment({sx, oy}, {sx, oy - 5.0}, color));
      ticks.emplace_back(u, sx);
    }
  }
  if (show_labels) {
    for (const auto& [u, sx] : ticks) {
      std::string text =
          std::abs(u - std::round(u)) < 1e-10 ? integer_text(std::round(u)) : core::fixed_text(u, 2);
      out.push_back(label(sx, oy - 8.0, std::move(text), font_size, color, scene::AnchorPoint::TopCenter));
    }
  }
  return out;
}

FunctionPlot FunctionPlot::sample(const Axes& axes, const std::function<double(double)>& f, scene::StrokeStyle stroke) {
  FunctionPlot plot;
  plot.stroke = stroke;
  plot.x_range = axes.x_range;
  plot.y_range = axes.y_range;
  plot.origin = axes.origin;
  plot.size = axes.size;
  plot.samples = 200;
  plot.points.reserve(200);
  const double span = axes.x_range.second - axes.x_range.first;
  for (int i = 0; i < 200; ++i) {
    const double x = (static_cast<double>(i) / 199.0) * span + axes.x_range.first;
    plot.points.push_back({x, f(x)});
  }
  return plot;
}

std::vector<Primitive> FunctionPlot::to_primitives() const {
  const ScreenMapping m(x_range, y_range, origin, size);
  Primitive::Line line{{}, stroke, false, std::nullopt};
  line.points.reserve(points.size());
  for (const Point2D& p : points) line.points.push_back(m.map(p));
  return {Primitive(std::move(line))};
}

std::vector<Primitive> ParametricCurve::to_primitives() const {
  return {Primitive(Primitive::Line{points, stroke, closed, std::nullopt})};
}

std::vector<Primitive> VectorField::to_primitives() const {
  std::vector<Primitive> out;
  for (const ArrowSpec& a : arrows) {
    const Point2D tip{a.origin.x + a.vector.x, a.origin.y + a.vector.y};
    out.push_back(segment(a.origin, tip, color));
    const double len = std::hypot(a.vector.x, a.vector.y);
    if (len > 1e-10) {
      const double ux = a.vector.x / len, uy = a.vector.y / len;
      const double bx = std::fma(-4.0, ux, tip.x), by = std::fma(-4.0, uy, tip.y);
      out.push_back(Primitive::Polygon{{tip, {bx - 2.0 * uy, by + 2.0 * ux}, {bx + 2.0 * uy, by - 2.0 * ux}},
                                       color,
                                       std::nullopt,
                                       scene::FillRule::NonZero,
                                       std::nullopt});
    }
  }
  return out;
}

std::vector<Primitive> MathObjectImpl::to_primitives() const {
  return std::visit([](const auto& object) { return object.to_primitives(); }, value);
}

void read_value(serial::Source& s, Axes& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, NumberLine& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ArrowSpec& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, VectorField& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, FunctionPlot& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ParametricCurve& v) { serial::read_record(s, v); }

}  // namespace orvane::compiler
