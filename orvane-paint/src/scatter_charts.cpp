/*
 * Draws scatter charts in two dimensions, and three-dimensional ones laid flat on x and y with
 * depth shown by point size and colour. Both draw functions choose a theme from the domain, check
 * that the data lengths agree, write a heading and then fill a plot. The 3D one first splits its
 * points with depth_buckets and adds one series per group. Hovering goes through
 * scatter_hover_text, which searches the caller's data for the nearest point. lerp_hsv is a
 * separate blend between two colours.
 */
#include "orvane/paint/scatter_charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <utf8proc.h>

#include "orvane/desktop/plot.hpp"
#include "orvane/desktop/text.hpp"
#include "chart_text.hpp"

namespace orvane::paint {

using desktop::Color32;
using desktop::TextStyle;
using desktop::Ui;
using desktop::Vec2;

namespace domain_theme {
namespace {
constexpr Color32 c(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
// These fill the last three places of each theme below, so the headings, which use p[7], look the
// same in every domain.
constexpr Color32 k6 = c(40, 40, 55), k7 = c(180, 180, 180), k8 = c(240, 240, 240);
}  // namespace
// Colours are picked by position: the draw functions take p[3] for the invalid-data message, p[5]
// for the points and p[7] for headings. Reordering a row changes what each colour is used for.
const DomainTheme HEALTH{c(100, 181, 246), c(155, 89, 182), c(76, 175, 80), c(255, 183, 77), c(244, 67, 54),
                         c(52, 152, 219),  k6,              k7,             k8};
const DomainTheme PHYSICS{c(156, 39, 176), c(255, 152, 0), c(0, 188, 212), c(255, 152, 0), c(244, 67, 54),
                          c(0, 188, 212),  k6,             k7,             k8};
const DomainTheme ECOLOGY{c(139, 195, 74), c(121, 85, 72), c(76, 175, 80), c(255, 193, 7), c(255, 87, 34),
                          c(66, 165, 245), k6,             k7,             k8};
const DomainTheme ATMOSPHERIC{c(3, 169, 244), c(0, 150, 136), c(76, 175, 80), c(255, 152, 0), c(255, 152, 0),
                              c(3, 169, 244), k6,             k7,             k8};
const DomainTheme MEASUREMENT{c(158, 158, 158), c(100, 181, 246), c(76, 175, 80), c(255, 183, 77), c(244, 67, 54),
                              c(100, 181, 246), k6,               k7,             k8};
const DomainTheme NERITH{c(0, 176, 255), c(233, 30, 99), c(0, 230, 118), c(255, 193, 7), c(255, 82, 82),
                         c(0, 176, 255), k6,             k7,             k8};
// A copy of HEALTH, so it must stay below it: objects in one file are initialised from top to
// bottom.
const DomainTheme DEFAULT = HEALTH;

namespace {
// Full lower-casing: per code point, with the one character that lower-cases to two.
std::string lower(std::string_view s) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return std::string(1, '\0');  // invalid text names no domain
    // The step forward comes before the special case below, whose continue would otherwise read
    // the same character for ever.
    p += n, left -= n;
    // A code point takes at most four bytes in UTF-8, so the buffer has room to spare.
    utf8proc_uint8_t buf[8];
    // utf8proc_tolower returns a single code point, so U+0130 is written by hand as i followed by
    // U+0307.
    if (cp == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
  }
  return out;
}
}  // namespace

// Matches the whole name without regard to case: "Health" finds HEALTH, while " health" or an
// empty name falls back to DEFAULT. The reference is to a static object, so callers may keep it.
const DomainTheme& palette_for_domain(std::string_view domain) {
  struct Entry {
    std::string_view name;
    const DomainTheme* theme;
  };
  static const Entry kTable[] = {
      {"health", &HEALTH},          {"clinical", &HEALTH},       {"physics", &PHYSICS},
      {"plasma", &PHYSICS},         {"nuclear", &PHYSICS},       {"ecology", &ECOLOGY},
      {"chemistry", &ECOLOGY},      {"metagenomics", &ECOLOGY},  {"agriculture", &ATMOSPHERIC},
      {"atmospheric", &ATMOSPHERIC}, {"hydrology", &ATMOSPHERIC}, {"measurement", &MEASUREMENT},
      {"uncertainty", &MEASUREMENT}, {"calibration", &MEASUREMENT}, {"ml", &NERITH},
      {"nerith", &NERITH},          {"surrogate", &NERITH}};
  std::string l = lower(domain);
  for (const auto& e : kTable)
    if (e.name == l) return *e.theme;
  return DEFAULT;
}
}  // namespace domain_theme

namespace {

// Hue is in degrees from 0 up to 360; saturation and value run from 0 to 1.
struct Hsv {
  float h, s, v;
};
// Different byte channels are at least 1/255, about 0.004, apart, so this tolerance joins equal
// channels and no others.
constexpr float kEps = 1.1920929e-7f;

Hsv to_hsv(Rgb c) {
  float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
  float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  float h = 0;
  // A grey has no spread to divide by and keeps hue 0.
  if (std::fabs(d) >= kEps) {
    if (std::fabs(mx - r) < kEps) h = 60 * std::fmod((g - b) / d, 6.0f);
    else if (std::fabs(mx - g) < kEps) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  // Pinkish reds come out negative: (255, 0, 128) gives about -30, which becomes 330.
  if (h < 0) h += 360;
  // Black gets saturation 0, which avoids dividing by zero.
  return {h, mx < kEps ? 0 : d / mx, mx};
}

// The cast truncates: 0.5 gives 127.5 and so 127.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f)); }

}  // namespace

Rgb lerp_hsv(Rgb a, Rgb b, float t) {
  Hsv x = to_hsv(a), y = to_hsv(b);
  // clamp lets NaN through, so NaN is turned into 0 first.
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  float dh = y.h - x.h;
  // Takes the shorter way round the hue circle. From 350 to 10 the plain difference is -340; the
  // correction makes it 20, so the blend passes through red.
  if (std::fabs(dh) > 180) dh = x.h < y.h ? (y.h - 360) - x.h : (y.h + 360) - x.h;
  float h = x.h + dh * t;
  // Brings the hue back into one turn. At 380, hp would be above 6 and fall into the last branch,
  // adding blue where green belongs.
  if (h < 0) h += 360;
  else if (h >= 360) h -= 360;
  float s = x.s + (y.s - x.s) * t, v = x.v + (y.v - x.v) * t;
  // c is the strongest channel and xx the middle one before m lifts all three. At hue 30, hp is
  // 0.5 and xx is half of c, which gives orange.
  float hp = h / 60, c = v * s, xx = c * (1 - std::fabs(std::fmod(hp, 2.0f) - 1)), m = v - c;
  float r = 0, g = 0, bl = 0;
  if (hp < 1) r = c, g = xx;
  else if (hp < 2) r = xx, g = c;
  else if (hp < 3) g = c, bl = xx;
  else if (hp < 4) g = xx, bl = c;
  else if (hp < 5) r = xx, bl = c;
  else r = c, bl = xx;
  return {channel(r + m), channel(g + m), channel(bl + m)};
}

// Nearness is measured in data units, not on screen. The x and y printed are the px and py passed
// in; the label and z come from the point found.
std::string scatter_hover_text(std::span<const double> x, std::span<const double> y,
                               std::optional<std::span<const double>> z, std::span<const std::string> labels,
                               double px, double py) {
  std::size_t n = std::min(x.size(), y.size()), j = 0;
  double best = std::numeric_limits<double>::infinity();
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) {
    double d = (x[i] - px) * (x[i] - px) + (y[i] - py) * (y[i] - py);
    if (std::isnan(d)) continue;
    // The found flag lets a first point at infinite distance count, since infinity is not below
    // the starting value. On a tie the earlier point stays.
    if (!found || d < best) best = d, j = i, found = true;
  }
  if (j < labels.size()) {
    std::string name = desktop::peer_text(labels[j]);
    if (z) return fmt::format("{}\nx: {:.2f}  y: {:.2f}  z: {:.2f}", name, px, py, j < z->size() ? (*z)[j] : 0.0);
    return fmt::format("{}\nx: {:.2f}  y: {:.2f}", name, px, py);
  }
  return fmt::format("x: {:.2f}  y: {:.2f}", px, py);
}

DepthBuckets depth_buckets(std::span<const double> x, std::span<const double> y, std::span<const double> z) {
  DepthBuckets out;
  out.zmin = std::numeric_limits<double>::infinity();
  out.zmax = -std::numeric_limits<double>::infinity();
  for (double v : z)
    if (!std::isnan(v)) out.zmin = std::min(out.zmin, v), out.zmax = std::max(out.zmax, v);
  // When all z are equal the range would be 0; the tiny floor makes t 0 and puts the points in the
  // first bucket.
  double range = std::max(out.zmax - out.zmin, std::numeric_limits<double>::epsilon());
  std::size_t n = std::min({x.size(), y.size(), z.size()});
  for (std::size_t i = 0; i < n; ++i) {
    double t = (z[i] - out.zmin) / range;
    // Catches a NaN z and also infinity divided by infinity. Converting NaN to an integer below
    // would be undefined.
    if (std::isnan(t)) continue;
    t = std::clamp(t, 0.0, 1.0);
    // For z from 0 to 10, z = 5 lands in bucket 4. The top value gives 8, which the cap brings
    // back to 7.
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(8 * t), 7);
    out.points[k].push_back({static_cast<float>(x[i]), static_cast<float>(y[i])});
  }
  return out;
}

using detail::chart_label;

void draw_scatter(Ui& ui, std::string_view label, std::span<const double> x, std::span<const double> y,
                  std::span<const std::string> point_labels, std::string_view x_label, std::string_view y_label,
                  std::string_view unit, std::optional<std::string_view> domain, std::size_t index) {
  const DomainTheme& p = domain_theme::palette_for_domain(domain.value_or("health"));
  const std::size_t n = x.size();
  if (n == 0 || y.size() != n) {
    chart_label(ui, label, "(invalid scatter data)", 14, p[3]);
    return;
  }
  std::string name = desktop::peer_text(label);
  chart_label(ui, label, fmt::format("{} ({}) \u2014 {} points", name, desktop::peer_text(unit), n), 14, p[7],
        TextStyle::Bold);
  // The index goes into the plot's id, so charts with the same label stay distinct.
  desktop::Plot plot(fmt::format("{}_scatter##chart{}", label, index));
  plot.height(160).x_title(desktop::peer_text(x_label)).y_title(desktop::peer_text(y_label));
  // Labels are used when there is exactly one per point, as they are looked up by point index.
  if (point_labels.size() == n)
    plot.hover_text([=](const std::string&, double px, double py) {
      // The spans are captured by value but still view the caller's data, which must live as long
      // as the callback is used.
      return scatter_hover_text(x, y, std::nullopt, point_labels, px, py);
    });
  desktop::PlotPoints pts{{}, 3.0f, p[5], name};
  for (std::size_t i = 0; i < n; ++i) pts.points.push_back({static_cast<float>(x[i]), static_cast<float>(y[i])});
  // The callback moves pts away, so it relies on being run once.
  plot.show(ui, [&](desktop::PlotContent& c) { c.point_series(std::move(pts)); });
}

void draw_scatter3d(Ui& ui, std::string_view label, std::span<const double> x, std::span<const double> y,
                    std::span<const double> z, std::span<const std::string> point_labels, std::string_view unit,
                    std::optional<std::string_view> domain, std::size_t index) {
  const DomainTheme& p = domain_theme::palette_for_domain(domain.value_or("health"));
  const std::size_t n = x.size();
  if (n == 0 || y.size() != n || z.size() != n) {
    chart_label(ui, label, "(invalid scatter3d data)", 14, p[3]);
    return;
  }
  // Done before the heading, which prints the z range found here.
  DepthBuckets buckets = depth_buckets(x, y, z);
  std::string name = desktop::peer_text(label);
  chart_label(ui, label,
        fmt::format("{} ({}) \u2014 {} points \u00b7 z \u2208 [{:.2f}, {:.2f}]", name, desktop::peer_text(unit), n,
                    buckets.zmin, buckets.zmax),
        14, p[7], TextStyle::Bold);
  desktop::Plot plot(fmt::format("{}_scatter3d##chart{}", label, index));
  plot.height(160).x_title("x").y_title("y");
  if (point_labels.size() == n)
    plot.hover_text([=](const std::string&, double px, double py) {
      return scatter_hover_text(x, y, z, point_labels, px, py);
    });
  plot.show(ui, [&](desktop::PlotContent& c) {
    for (std::size_t k = 0; k < buckets.points.size(); ++k) {
      if (buckets.points[k].empty()) continue;
      // The middle of the bucket as a fraction: 0.0625 for the first and 0.9375 for the last. Size
      // then rises from about 2.1 to 3.9, while the colour factor falls from about 0.96 to 0.34.
      float f = (static_cast<float>(k) + 0.5f) / 8;
      // The first bucket alone carries the name, so the groups do not repeat it. With finite data
      // it is not empty, as the lowest z has t = 0.
      c.point_series({std::move(buckets.points[k]), 2 + 2 * f, p[5].scaled(0.3f + 0.7f * (1 - f)),
                      k == 0 ? name : std::string()});
    }
  });
  chart_label(ui, fmt::format("{}##hint", label), "(z encoded as color & size; hover for labels)", 11, p[7]);
}

}  // namespace orvane::paint
