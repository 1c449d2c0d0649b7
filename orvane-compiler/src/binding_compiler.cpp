// Data channels to expressions and rows.

#include "orvane/compiler/binding_compiler.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "member_read.hpp"
#include "numeric.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/compiler/rows.hpp"
#include "orvane/core/base/number_text.hpp"

namespace orvane::compiler {

using nlohmann::json;
using types::DataBinding;

namespace {

json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

/// A row object built in place, one allocation per member: each member goes in at the end of
/// the map, where it belongs when the keys come in sorted order (elsewhere it is still placed
/// right, only slower).
class Row {
 public:
  Row() : row_(json::value_t::object), members_(row_.get_ptr<json::object_t*>()) {}
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  Row&& add(std::string_view key, json value) && {
    members_->emplace_hint(members_->end(), key, std::move(value));
    return std::move(*this);
  }
  operator json() && { return std::move(row_); }

 private:
  json row_;
  json::object_t* members_;
};

std::string joined(std::string_view a, char sep, std::string_view b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a).append(1, sep).append(b);
  return out;
}

struct Recipe {
  GeometryType geometry;
  CoordinateSystem coordinate;
  int variables;  // 0: none, 2: x and y, 3: x, y and z
  std::optional<ScaleType> x_scale, y_scale;
};

GrammarExpr skeleton(const DataBinding& b, const Recipe& r, std::string title, const std::optional<std::string>& domain) {
  GrammarExpr e;
  e.data_source = b.id();
  e.geometry = r.geometry;
  e.coordinate = r.coordinate;
  if (r.variables >= 2) e = std::move(e).with_x("x").with_y("y");
  if (r.variables == 3) e.variables.push_back(VariableBinding{"z", "z", VariableRole::Z});
  if (r.x_scale) e = std::move(e).with_scale("x", *r.x_scale);
  if (r.y_scale) e = std::move(e).with_scale("y", *r.y_scale);
  e = std::move(e).with_title(std::move(title));
  if (domain) e = std::move(e).with_domain(*domain);
  return e;
}

/// Rows of a grid of `ncols` × `nrows` cells in row-major order, at most the row cap.
template <class F> void grid_rows(Rows& rows, std::uint64_t ncols, std::uint64_t nrows, F&& cell) {
  if (ncols == 0 || nrows == 0) return;
  const std::uint64_t full_rows = std::min<std::uint64_t>(nrows, kMaxChannelRows / ncols + 1);
  rows.reserve(rows.size() + static_cast<std::size_t>(std::min<std::uint64_t>(full_rows * ncols, kMaxChannelRows)));
  for (std::uint64_t r = 0; r < full_rows; ++r) {
    for (std::uint64_t c = 0; c < ncols; ++c) {
      if (rows.size() >= kMaxChannelRows) return;
      rows.push_back(cell(c, r));
    }
  }
}

std::size_t capped(std::size_t n) { return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxChannelRows)); }

std::string fallback_id(std::string_view prefix, std::size_t k) { return fmt::format("{}-{}", prefix, k); }

void genome_rows(const DataBinding::GenomeTrack& g, Rows& rows) {
  for (const auto& element : g.segments) {
    if (rows.size() >= kMaxChannelRows) return;
    const json& seg = element.get();
    const std::string* track_text = member_text(seg, "track");
    const std::string track = track_text ? *track_text : std::string();
    std::uint64_t row_index = 0;
    for (std::size_t i = 0; i < g.tracks.size(); ++i) {
      if (g.tracks[i] == track) {
        row_index = i;
        break;
      }
    }
    const auto start = member_number(seg, "start"), end = member_number(seg, "end");
    if (!start || !end) continue;
    std::string name = track;
    if (member(seg, "name") != nullptr) {
      if (const std::string* n = member_text(seg, "name")) name = *n;
    } else if (const std::string* l = member_text(seg, "label")) {
      name = *l;
    }
    rows.push_back(json{{"x", num(midpoint(*start, *end))},
                        {"y", row_index},
                        {"value", num(*end - *start)},
                        {"x_label", core::fixed_text(*start, 0) + "\u2013" + core::fixed_text(*end, 0)},
                        {"y_label", track},
                        {"label", name},
                        {"data_id", name}});
  }
}

void arc_rows(const DataBinding::CircularMap& m, Rows& rows) {
  for (const auto& element : m.arcs) {
    if (rows.size() >= kMaxChannelRows) return;
    const json& arc = element.get();
    std::uint64_t ring = 0;
    if (const auto u = member_unsigned(arc, "ring")) {
      ring = *u;
    } else {
      const std::string* t = member_text(arc, "ring");
      const std::string text = t ? *t : std::string();
      for (std::size_t i = 0; i < m.rings.size(); ++i) {
        if (m.rings[i] == text) {
          ring = i;
          break;
        }
      }
    }
    const auto start = member_number(arc, "start_angle"), end = member_number(arc, "end_angle");
    if (!start || !end) continue;
    const std::string* l = member_text(arc, "label");
    const std::string* n = member_text(arc, "name");
    const std::string label = l ? *l : n ? *n : std::string("feature");
    const std::string* cat = member_text(arc, "category");
    rows.push_back(json{{"x", num(midpoint(*start, *end))},
                        {"y", ring},
                        {"value", num(*end - *start)},
                        {"label", label},
                        {"category", cat ? *cat : std::string()},
                        {"data_id", label}});
  }
}

void color_grid_rows(const DataBinding::ColorGrid& g, Rows& rows) {
  const double f = std::isnan(g.reveal_fraction) ? 0.0 : std::clamp(g.reveal_fraction, 0.0, 1.0);
  // The cell count saturates: cols × rows may pass the 64-bit range.
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(g.cols, g.rows, &cells)) cells = UINT64_MAX;
  const std::uint64_t reveal = saturating_cast<std::uint64_t>(static_cast<double>(cells) * f);
  const float dim = 0.15f;
  grid_rows(rows, g.cols, g.rows, [&](std::uint64_t c, std::uint64_t r) -> json {
    const std::uint64_t index = r * g.cols + c;
    const bool revealed = index < reveal;
    const DataBinding::Color grey{0.5f, 0.5f, 0.5f, 1.0f};
    const DataBinding::Color& colour = index < g.colors.size() ? g.colors[index] : grey;
    const auto channel = [&](std::size_t k) { return num(static_cast<double>(revealed ? colour[k] : dim)); };
    return Row()
        .add("a", num(revealed ? static_cast<double>(colour[3]) : 1.0))
        .add("b", channel(2))
        .add("data_id", fmt::format("{}:{}", c, r))
        .add("g", channel(1))
        .add("r", channel(0))
        .add("value", revealed ? 1.0 : 0.0)
        .add("x", c)
        .add("y", r);
  });
}

Compiled compile_one(const DataBinding& binding, const std::optional<std::string>& domain) {
  using G = GeometryType;
  using C = CoordinateSystem;
  using S = ScaleType;
  Rows rows;
  GrammarExpr e;
  const auto make = [&](const Recipe& r, std::string title) { e = skeleton(binding, r, std::move(title), domain); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DataBinding::TimeSeries>) {
          make({G::Line, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          const std::size_t n = capped(std::min(v.x_values.size(), v.y_values.size()));
          rows.reserve(n);
          for (std::size_t i = 0; i < n; ++i) {
            rows.push_back(Row().add("data_id", v.id).add("x", num(v.x_values[i])).add("y", num(v.y_values[i])));
          }
        } else if constexpr (std::is_same_v<T, DataBinding::Distribution>) {
          make({G::Bar, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          const HistogramBins bins = histogram_bins(v.values, 20);
          for (std::size_t i = 0; i < bins.centres.size(); ++i) {
            rows.push_back(json{{"x", num(bins.centres[i])}, {"y", num(bins.counts[i])}, {"data_id", fmt::format("bin-{}", i)}});
          }
        } else if constexpr (std::is_same_v<T, DataBinding::Bar>) {
          make({G::Bar, C::Cartesian, 2, S::Categorical, S::Linear}, v.label);
          const std::size_t n = capped(std::min(v.categories.size(), v.values.size()));
          for (std::size_t i = 0; i < n; ++i) {
            rows.push_back(json{{"x", static_cast<std::uint64_t>(i)}, {"y", num(v.values[i])}, {"label", v.categories[i]},
                                {"data_id", v.categories[i]}});
          }
        } else if constexpr (std::is_same_v<T, DataBinding::Gauge>) {
          make({G::Arc, C::Cartesian, 2, std::nullopt, std::nullopt},
               fmt::format("{}: {} {}", v.label, core::fixed_text(v.value, 1), v.unit));
          const double span = v.max - v.min;
          const double ratio = std::abs(span) > kEpsilon ? (v.value - v.min) / span : 0.5;
          rows.push_back(json{{"x", std::uint64_t{0}}, {"y", num(ratio)}, {"label", v.label}, {"data_id", v.id}});
        } else if constexpr (std::is_same_v<T, DataBinding::Heatmap>) {
          make({G::Tile, C::Cartesian, 2, S::Categorical, S::Categorical}, v.label);
          const std::uint64_t ncols = v.x_labels.size();
          grid_rows(rows, ncols, v.y_labels.size(), [&](std::uint64_t c, std::uint64_t r) -> json {
            const std::uint64_t at = r * ncols + c;
            return Row()
                .add("data_id", joined(v.x_labels[c], ':', v.y_labels[r]))
                .add("value", num(at < v.values.size() ? v.values[at] : 0.0))
                .add("x", c)
                .add("x_label", v.x_labels[c])
                .add("y", r)
                .add("y_label", v.y_labels[r]);
          });
        } else if constexpr (std::is_same_v<T, DataBinding::Scatter3D>) {
          make({G::Point, C::Perspective3D, 3, std::nullopt, std::nullopt}, v.label);
          const std::size_t n = capped(std::min({v.x.size(), v.y.size(), v.z.size()}));
          for (std::size_t k = 0; k < n; ++k) {
            const bool has = k < v.point_labels.size() && !v.point_labels[k].empty();
            rows.push_back(json{{"x", num(v.x[k])}, {"y", num(v.y[k])}, {"z", num(v.z[k])},
                                {"label", has ? v.point_labels[k] : std::string()},
                                {"data_id", has ? v.point_labels[k] : fallback_id("pt", k)}});
          }
        } else if constexpr (std::is_same_v<T, DataBinding::Scatter>) {
          make({G::Point, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          const std::size_t n = capped(std::min(v.x.size(), v.y.size()));
          rows.reserve(n);
          for (std::size_t k = 0; k < n; ++k) {
            rows.push_back(Row()
                               .add("data_id", k < v.point_labels.size() ? v.point_labels[k] : fallback_id("pt", k))
                               .add("x", num(v.x[k]))
                               .add("y", num(v.y[k])));
          }
        } else if constexpr (std::is_same_v<T, DataBinding::FieldMap>) {
          make({G::Tile, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          const std::uint64_t ncols = v.grid_x.size();
          grid_rows(rows, ncols, v.grid_y.size(), [&](std::uint64_t c, std::uint64_t r) -> json {
            const std::uint64_t at = c + r * ncols;
            return Row()
                .add("data_id", fmt::format("({},{})", core::number_text(v.grid_x[c]), core::number_text(v.grid_y[r])))
                .add("value", num(at < v.values.size() ? v.values[at] : 0.0))
                .add("x", num(v.grid_x[c]))
                .add("y", num(v.grid_y[r]));
          });
        } else if constexpr (std::is_same_v<T, DataBinding::GameScene>) {
          make({G::Tile, C::Cartesian, 0, S::Linear, S::Linear}, v.label);
          rows.push_back(v.scene.get());
        } else if constexpr (std::is_same_v<T, DataBinding::Soundscape>) {
          make({G::Area, C::Cartesian, 0, std::nullopt, std::nullopt}, v.label);
          rows.push_back(v.definition.get());
        } else if constexpr (std::is_same_v<T, DataBinding::Spectrum>) {
          make({G::Area, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          const std::size_t n = capped(std::min(v.frequencies.size(), v.amplitudes.size()));
          rows.reserve(n);
          for (std::size_t i = 0; i < n; ++i) {
            rows.push_back(Row().add("data_id", v.id).add("x", num(v.frequencies[i])).add("y", num(v.amplitudes[i])));
          }
        } else if constexpr (std::is_same_v<T, DataBinding::GenomeTrack>) {
          make({G::Tile, C::Cartesian, 2, S::Linear, S::Categorical}, v.label);
          genome_rows(v, rows);
        } else if constexpr (std::is_same_v<T, DataBinding::CircularMap>) {
          make({G::Arc, C::Polar, 2, std::nullopt, std::nullopt}, v.label);
          arc_rows(v, rows);
        } else if constexpr (std::is_same_v<T, DataBinding::ColorGrid>) {
          make({G::Tile, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          color_grid_rows(v, rows);
        }
      },
      binding.variant);
  return {std::move(e), std::move(rows)};
}

}  // namespace

HistogramBins histogram_bins(const std::vector<double>& values, std::uint64_t bins) {
  HistogramBins out;
  if (values.empty() || bins == 0) return out;
  MinMax m;
  for (const double v : values) m.add(v);
  if (std::abs(m.max - m.min) < kEpsilon) {
    out.centres = {m.min};
    out.counts = {static_cast<double>(values.size())};
    return out;
  }
  bins = std::min<std::uint64_t>(bins, kMaxChannelRows);
  const double width = (m.max - m.min) / static_cast<double>(bins);
  out.centres.resize(bins);
  out.counts.assign(bins, 0.0);
  for (std::uint64_t k = 0; k < bins; ++k) out.centres[k] = std::fma(static_cast<double>(k) + 0.5, width, m.min);
  for (const double x : values) {
    const std::uint64_t at = std::min(saturating_cast<std::uint64_t>(std::floor((x - m.min) / width)), bins - 1);
    out.counts[at] += 1.0;
  }
  return out;
}

std::string_view resolve_threshold_status(double value, const std::vector<types::ThresholdRange>& thresholds) {
  int worst = -1;  // 0 normal, 1 warning, 2 critical
  for (const types::ThresholdRange& t : thresholds) {
    if (!(t.min <= value && value <= t.max)) continue;
    if (t.status == "normal") worst = std::max(worst, 0);
    else if (t.status == "warning") worst = std::max(worst, 1);
    else if (t.status == "critical") worst = std::max(worst, 2);
  }
  constexpr std::string_view kWords[] = {"normal", "warning", "critical"};
  return worst < 0 ? std::string_view("unknown") : kWords[worst];
}

Compiled DataBindingCompiler::compile(const DataBinding& binding, const std::optional<std::string>& domain) {
  return compile_one(binding, domain);
}

Compiled DataBindingCompiler::compile_with_thresholds(const DataBinding& binding,
                                                      const std::optional<std::string>& domain,
                                                      const std::vector<types::ThresholdRange>& thresholds) {
  Compiled out = compile_one(binding, domain);
  if (thresholds.empty() || !(binding.is<DataBinding::Heatmap>() || binding.is<DataBinding::FieldMap>())) return out;
  for (json& row : out.second) {
    const auto it = row.find("value");
    if (it == row.end() || !it->is_number()) continue;
    row["status"] = std::string(resolve_threshold_status(it->get<double>(), thresholds));
  }
  return out;
}

std::vector<Compiled> DataBindingCompiler::compile_batch(const std::vector<DataBinding>& bindings,
                                                         const std::optional<std::string>& domain) {
  std::vector<Compiled> out;
  out.reserve(bindings.size());
  for (const DataBinding& b : bindings) out.push_back(compile(b, domain));
  return out;
}

std::vector<Compiled> DataBindingCompiler::compile_batch_with_thresholds(
    const std::vector<DataBinding>& bindings, const std::optional<std::string>& domain,
    const std::vector<types::ThresholdRange>& thresholds) {
  std::vector<Compiled> out;
  out.reserve(bindings.size());
  for (const DataBinding& b : bindings) out.push_back(compile_with_thresholds(b, domain, thresholds));
  return out;
}

}  // namespace orvane::compiler
