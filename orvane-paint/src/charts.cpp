/*
 * Draws a node's details and its data channels as charts, and reads such details from JSON.
 * draw_node_detail lays out the header, the capability chips and a separator, then passes each
 * binding to draw_channel, which picks the painter by the binding's kind. The painters for series,
 * bars, distributions and gauges first have small functions without a Ui turn raw numbers into
 * points, bins or fractions, so those rules can be checked without a window. Panel areas are taken
 * in call order, so the order of calls is the order on screen.
 */
#include "orvane/paint/charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/paint/game_scene_chart.hpp"
#include "orvane/paint/scatter_charts.hpp"
#include "orvane/paint/scene_chart.hpp"
#include "orvane/paint/soundscape_chart.hpp"
#include "chart_text.hpp"

namespace orvane::paint {

using desktop::Color32;
using desktop::Painter;
using desktop::Rect;
using desktop::TextStyle;
using desktop::Ui;
using desktop::Vec2;
using types::DataBinding;
namespace cc = chart_colors;
using detail::text_row;

namespace {

constexpr float kTextSize = 14, kHeadingSize = 20, kSmallSize = 11, kGap = 8;
constexpr Color32 kPlain{255, 255, 255, 255};  // the toolkit's own text colour

// The text as given serves as the layout id; what is measured and drawn is the result of
// peer_text.
void text_line(Ui& ui, std::string_view text, float size, Color32 color, TextStyle style = TextStyle::Regular) {
  detail::chart_label(ui, text, desktop::peer_text(text), size, color, style);
}

void title(Ui& ui, std::string_view label) { text_line(ui, label, kTextSize, cc::kTitle, TextStyle::Bold); }

// The index keeps charts with one label apart: "Load" becomes "Load##chart0" and "Load##chart1".
std::string plot_id(std::string_view label, std::size_t index) { return fmt::format("{}##chart{}", label, index); }

float unit_fraction(double f) {
  // std::clamp would hand a NaN straight through, and it would then reach the rectangle's
  // coordinates.
  if (std::isnan(f)) return 0.0f;
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

// Both ends belong to the range; a NaN value, or a range with its ends swapped, is never within.
bool within(double v, DataBinding::Range r) { return r.first <= v && v <= r.second; }

// The kinds drawn through their compiled scene, with the text shown when it is empty.
const char* empty_scene_label(const DataBinding& b) {
  using D = DataBinding;
  // The label doubles as the test for these kinds: null tells draw_channel that the binding is not
  // one of them, and nothing is drawn.
  if (b.is<D::Heatmap>()) return "(empty heatmap scene)";
  if (b.is<D::FieldMap>()) return "(empty fieldmap scene)";
  if (b.is<D::Spectrum>()) return "(empty spectrum scene)";
  if (b.is<D::GenomeTrack>()) return "(empty genome track scene)";
  if (b.is<D::CircularMap>()) return "(empty circular map scene)";
  if (b.is<D::ColorGrid>()) return "(empty color grid scene)";
  return nullptr;
}

}  // namespace

// Only `name` must be present. An absent optional field keeps the value NodeDetail starts with,
// but one that is present with the wrong type, null included, throws instead of being skipped.
// Keys other than the five looked up here are ignored.
NodeDetail read_node_detail_json(std::string_view text) {
  auto doc = core::serial::read_json<core::serial::JsonValue>(text);
  const nlohmann::json& j = doc.get();
  if (!j.is_object()) throw core::serial::ReadError("a node detail must be a JSON object");
  auto text_field = [&](const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end()) {
      if (required) throw core::serial::ReadError(fmt::format("missing field `{}`", key));
      return std::string();
    }
    if (!it->is_string()) throw core::serial::ReadError(fmt::format("field `{}` must be a string", key));
    return it->get<std::string>();
  };
  NodeDetail d;
  d.name = text_field("name", true);
  d.veltan_type = text_field("veltan_type", false);
  if (auto it = j.find("capabilities"); it != j.end()) {
    if (!it->is_array()) throw core::serial::ReadError("field `capabilities` must be an array of strings");
    for (const auto& c : *it) {
      if (!c.is_string()) throw core::serial::ReadError("field `capabilities` must be an array of strings");
      d.capabilities.push_back(c.get<std::string>());
    }
  }
  if (auto it = j.find("bindings"); it != j.end()) d.bindings = types::read_data_bindings(*it);
  if (auto it = j.find("health"); it != j.end()) {
    // Checked before the narrowing cast, which would turn 256 into 0. A negative number or one
    // written as 50.0 is not an unsigned integer to the parser and is refused too; 101 to 255
    // pass.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 255)
      throw core::serial::ReadError("field `health` must be an integer from 0 to 255");
    d.health = static_cast<std::uint8_t>(it->get<std::uint64_t>());
  }
  return d;
}

// The limits fall to the better side: 49 is bad, 50 to 89 a warning, 90 and above good.
Color32 health_color(std::uint8_t health) {
  if (health < 50) return cc::kBad;
  if (health < 90) return cc::kWarning;
  return cc::kGood;
}

// Keeps what follows the last dot: "compute.gpu.cuda" gives "cuda", and a name without a dot stays
// whole. The result is a view into the argument, which must outlive it.
std::string_view capability_chip(std::string_view capability) {
  auto dot = capability.rfind('.');
  return dot == std::string_view::npos ? capability : capability.substr(dot + 1);
}

// Pairs the values by position up to the shorter list; the longer one's tail is dropped.
std::vector<Vec2> timeseries_points(std::span<const double> x, std::span<const double> y) {
  std::vector<Vec2> out;
  std::size_t n = std::min(x.size(), y.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<float>(x[i]), static_cast<float>(y[i])});
  return out;
}

// Bar i stands at x = i and is 0.7 wide, which leaves a gap of 0.3 to its neighbour. The values
// set the count: one without a category is named "?", and surplus categories are ignored.
std::vector<desktop::PlotBars> bar_series(std::string_view, std::span<const std::string> categories,
                                          std::span<const double> values) {
  std::vector<desktop::PlotBars> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    out.push_back({{{static_cast<float>(i), static_cast<float>(values[i])}},
                   0.7f,
                   cc::kSeries.scaled(0.8f),
                   i < categories.size() ? desktop::peer_text(categories[i]) : std::string("?")});
  return out;
}

// Empty when no bin width can be found. With no usable value the limits stay infinite, equal
// values give width 0, and an infinite value gives a width that is not finite; the one test on the
// width catches all of these.
std::optional<Histogram> histogram(std::span<const double> values) {
  Histogram h;
  h.min = std::numeric_limits<double>::infinity();
  h.max = -std::numeric_limits<double>::infinity();
  for (double v : values)
    if (!std::isnan(v)) h.min = std::min(h.min, v), h.max = std::max(h.max, v);
  h.width = (h.max - h.min) / static_cast<double>(kDistributionBins);
  if (!(std::isfinite(h.width) && h.width > 0)) return std::nullopt;
  for (double v : values) {
    if (std::isnan(v)) continue;  // a NaN has no bin
    // With minimum 0 and width 2, the value 5 gives floor(2.5), bin 2. The maximum works out one
    // past the end, so it is held to the last bin.
    double b = std::floor((v - h.min) / h.width);
    std::size_t bin = b > 0 ? static_cast<std::size_t>(std::min(b, double(kDistributionBins - 1))) : 0;
    ++h.counts[bin];
  }
  return h;
}

// The normal range is asked first and wins where the two overlap. A value in neither, or a NaN,
// counts as bad.
Color32 gauge_status(double value, DataBinding::Range normal, DataBinding::Range warning) {
  if (within(value, normal)) return cc::kGood;
  if (within(value, warning)) return cc::kWarning;
  return cc::kBad;
}

// Turns the scale into fractions of the bar's width: on 0 to 200 with normal 50 to 150, the value
// 120 gives a band from 0.25 to 0.75 and a fill of 0.6. Values off the scale are held to its ends.
GaugeBar gauge_bar(double value, double min, double max, DataBinding::Range normal) {
  double span = max - min;
  if (!(span != 0) || !std::isfinite(span)) return {};  // no scale: the track alone
  return {std::make_pair(unit_fraction((normal.first - min) / span), unit_fraction((normal.second - min) / span)),
          unit_fraction((value - min) / span)};
}

// ---- painters ----

void draw_node_detail(Ui& ui, const NodeDetail& d) {
  Color32 status = health_color(d.health);
  text_row(ui, "node-detail-header",
           {{desktop::peer_text(d.name), kHeadingSize, status, TextStyle::Bold},
            {fmt::format("{}%", d.health), kTextSize, status, TextStyle::Bold},
            {desktop::peer_text(d.veltan_type), kTextSize, cc::kMuted, TextStyle::Oblique}});

  if (!d.capabilities.empty()) {
    // Chips wrap to the panel's width.
    Painter p = ui.painter();
    const float pad_x = 6, pad_y = 2, spacing = 4;
    float width = std::max(ui.available_rect().width(), 1.0f);
    struct Chip {
      std::string text;
      Vec2 at, size;
    };
    // Chips are placed relative to a corner not yet known, since the area can be asked for only
    // once the number of rows has settled its height; the second loop then paints them at their
    // offsets.
    std::vector<Chip> chips;
    float x = 0, y = 0, line_h = 0;
    for (const auto& c : d.capabilities) {
      std::string text = desktop::peer_text(capability_chip(c));
      Vec2 s = p.text_size(text, kSmallSize) + Vec2{2 * pad_x, 2 * pad_y};
      // In a width of 100, a chip of 60 leaves x at 64, so one of 40 would end at 104 and starts a
      // new row. The test for x > 0 lets a chip wider than the panel have a row to itself instead
      // of leaving an empty one above it.
      if (x > 0 && x + s.x > width) x = 0, y += line_h + spacing, line_h = 0;
      chips.push_back({std::move(text), {x, y}, s});
      x += s.x + spacing;
      line_h = std::max(line_h, s.y);
    }
    desktop::Response r = ui.allocate("node-detail-chips", {width, y + line_h});
    for (const auto& c : chips) {
      Rect box = Rect::from_min_size(r.rect.min + c.at, c.size);
      p.rect_filled(box, 3, cc::kTrack);
      p.text(box.min + Vec2{pad_x, pad_y}, desktop::Anchor::LeftTop, c.text, kSmallSize, cc::kMuted);
    }
  }

  {
    Painter p = ui.painter();
    float width = std::max(ui.available_rect().width(), 1.0f);
    desktop::Response r = ui.allocate("node-detail-separator", {width, 9});
    // The half point centres the line within one row of points; on a whole coordinate it would
    // straddle two.
    float mid = std::floor(r.rect.center().y) + 0.5f;
    p.line_segment({r.rect.min.x, mid}, {r.rect.max.x, mid}, 1, {70, 70, 80, 255});
  }

  for (std::size_t i = 0; i < d.bindings.size(); ++i) {
    draw_channel(ui, d.bindings[i], std::nullopt, i);
    ui.allocate(fmt::format("node-detail-gap{}", i), {1, kGap});
  }
}

// The kinds with a painter of their own are tried first. The rest go through their scene, and the
// placeholder text appears only when draw_binding_via_scene returns false. The index goes to the
// painters that build a plot id from it.
void draw_channel(Ui& ui, const DataBinding& b, std::optional<std::string_view> domain, std::size_t index) {
  if (auto* t = b.get_if<DataBinding::TimeSeries>())
    draw_timeseries(ui, t->label, t->x_label, t->y_label, t->x_values, t->y_values, index);
  else if (auto* d = b.get_if<DataBinding::Distribution>())
    draw_distribution(ui, d->label, d->values, d->mean, d->std, d->comparison_value, index);
  else if (auto* bar = b.get_if<DataBinding::Bar>())
    draw_bar_chart(ui, bar->label, bar->categories, bar->values, index);
  else if (auto* g = b.get_if<DataBinding::Gauge>())
    draw_gauge(ui, g->label, g->value, g->min, g->max, g->unit, g->normal_range, g->warning_range);
  else if (auto* s = b.get_if<DataBinding::Scatter>())
    draw_scatter(ui, s->label, s->x, s->y, s->point_labels, s->x_label, s->y_label, s->unit, domain, index);
  else if (auto* s3 = b.get_if<DataBinding::Scatter3D>())
    draw_scatter3d(ui, s3->label, s3->x, s3->y, s3->z, s3->point_labels, s3->unit, domain, index);
  else if (auto* sc = b.get_if<DataBinding::Soundscape>())
    draw_soundscape(ui, sc->label, sc->definition);
  else if (auto* gs = b.get_if<DataBinding::GameScene>())
    draw_game_scene(ui, gs->label, gs->scene);
  else if (const char* empty = empty_scene_label(b); empty && !draw_binding_via_scene(ui, b, domain))
    text_line(ui, empty, kTextSize, kPlain);
}

void draw_timeseries(Ui& ui, std::string_view label, std::string_view x_label, std::string_view y_label,
                     std::span<const double> x_values, std::span<const double> y_values, std::size_t index) {
  title(ui, label);
  desktop::PlotLine line{timeseries_points(x_values, y_values), cc::kSeries, 1.5f, desktop::peer_text(label)};
  // The callback moves the line out of its capture, so it is good for a single call.
  desktop::Plot(plot_id(label, index))
      .height(160)
      .x_title(desktop::peer_text(x_label))
      .y_title(desktop::peer_text(y_label))
      .show(ui, [&](desktop::PlotContent& c) { c.line(std::move(line)); });
}

// The mean and deviation are drawn as the caller gives them, not worked out from the values, so
// they can disagree with the bars.
void draw_distribution(Ui& ui, std::string_view label, std::span<const double> values, double mean, double std,
                       double comparison_value, std::size_t index) {
  title(ui, label);
  auto h = histogram(values);
  if (!h) {
    text_line(ui, "No spread in distribution", kTextSize, kPlain);
    return;
  }
  desktop::PlotBars bars{{}, static_cast<float>(0.9 * h->width), cc::kDistribution.scaled(0.7f), "Distribution"};
  // Each bar stands at the middle of its bin, hence the added 0.5, and is 0.9 of the bin wide so
  // that neighbours stay apart.
  for (std::size_t i = 0; i < kDistributionBins; ++i)
    bars.bars.push_back({static_cast<float>(h->min + (static_cast<double>(i) + 0.5) * h->width),
                         static_cast<float>(h->counts[i])});
  desktop::Plot(plot_id(label, index)).height(160).show(ui, [&](desktop::PlotContent& c) {
    c.bar_chart(std::move(bars));
    c.vline({static_cast<float>(mean), cc::kSeries, 1.0f, fmt::format("Mean: {:.4f}", mean)});
    c.vline({static_cast<float>(mean + std), cc::kMuted, 1.0f, "+1 SD"});
    c.vline({static_cast<float>(mean - std), cc::kMuted, 1.0f, "-1 SD"});
    // The comparison value is a fraction of the histogram's span, not a value on its axis: 0.25 on
    // a span from 10 to 30 is drawn at 15. Zero or less means no line.
    if (comparison_value > 0)
      c.vline({static_cast<float>(h->min + comparison_value * (h->max - h->min)), cc::kWarning, 1.0f, "Value"});
  });
}

void draw_bar_chart(Ui& ui, std::string_view label, std::span<const std::string> categories,
                    std::span<const double> values, std::size_t index) {
  title(ui, label);
  auto series = bar_series(label, categories, values);
  desktop::Plot(plot_id(label, index)).height(120).show(ui, [&](desktop::PlotContent& c) {
    for (auto& s : series) c.bar_chart(std::move(s));
  });
}

void draw_gauge(Ui& ui, std::string_view label, double value, double min, double max, std::string_view unit,
                DataBinding::Range normal_range, DataBinding::Range warning_range) {
  Color32 status = gauge_status(value, normal_range, warning_range);
  text_row(ui, label,
           {{desktop::peer_text(label), kTextSize, cc::kMuted},
            {fmt::format("{:.1f} {}", value, desktop::peer_text(unit)), kTextSize, status, TextStyle::Bold}});
  float width = std::min(ui.available_rect().width(), 300.0f);
  desktop::Response r = ui.allocate(fmt::format("{}##gauge", label), {std::max(width, 1.0f), 14});
  Painter p = ui.painter();
  const Rect area = r.rect;
  const float left = area.min.x, w = area.width();
  // Painted back to front: track, normal band, then the fill, which covers the band as far as it
  // reaches. A fraction of 0.6 on a bar 300 wide fills 180.
  p.rect_filled(area, 4, cc::kTrack);
  GaugeBar bar = gauge_bar(value, min, max, normal_range);
  if (bar.normal && bar.normal->second > bar.normal->first)
    p.rect_filled({{left + bar.normal->first * w, area.min.y}, {left + bar.normal->second * w, area.max.y}}, 2,
                  cc::kGood.scaled(0.2f));
  if (bar.value && *bar.value > 0)
    p.rect_filled({{left, area.min.y}, {left + *bar.value * w, area.max.y}}, 4, status.scaled(0.8f));
}

}  // namespace orvane::paint
