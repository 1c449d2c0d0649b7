// Data channels to expressions and rows.

#include "orvane/compiler/binding_compiler.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "member_read.hpp"
#include "numeric.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/compiler/rows.hpp"
#include "orvane/core/base/number_text.hpp"
#include "row_view.hpp"

namespace orvane::compiler {

using nlohmann::json;
using types::DataBinding;

namespace {

// A NaN or an infinity has no JSON number, so it goes into a row as null; ChannelTable's number
// and is_null treat such a cell the same way.
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

/// A row object built in place, one allocation per member: each member goes in at the end of
/// the map, where it belongs when the keys come in sorted order (elsewhere it is still placed
/// right, only slower).
class Row {
 public:
  // members_ points at the map held inside row_, so row_ must be declared first, and copying is
  // deleted because a copy's pointer would still name the other row's map.
  Row() : row_(json::value_t::object), members_(row_.get_ptr<json::object_t*>()) {}
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  Row&& add(std::string_view key, json value) && {
    put(key, std::move(value));
    return std::move(*this);
  }
  // The hint costs constant time when the key sorts after those already there. A key put twice
  // keeps its first value, as with any map emplace.
  void put(std::string_view key, json value) { members_->emplace_hint(members_->end(), key, std::move(value)); }
  // Callable only on an expiring Row: the JSON is moved out, so nothing may be put afterwards.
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

// What one kind of channel asks of its expression. A scale left unset adds no scale for that axis.
struct Recipe {
  GeometryType geometry;
  CoordinateSystem coordinate;
  int variables;  // 0: none, 2: x and y, 3: x, y and z
  std::optional<ScaleType> x_scale, y_scale;
};

// Starts the expression for a channel. The names x, y and z used here are the keys under which
// flatten writes its rows, so the two must change together.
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

/// Cells of a grid of `ncols` × `nrows` in row-major order, at most the row cap (the product
/// checked).
std::size_t grid_size(std::uint64_t ncols, std::uint64_t nrows) {
  // When the product passes 64 bits it is certainly above the cap, so the cap is the answer. 3
  // columns by 4 rows give 12 cells; zero columns give 0, which is what keeps the cell functions
  // from ever dividing by a column count of zero.
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(ncols, nrows, &cells)) return static_cast<std::size_t>(kMaxChannelRows);
  return static_cast<std::size_t>(std::min<std::uint64_t>(cells, kMaxChannelRows));
}

/// One cell of a channel's table; an absent one leaves its key out of the row.
struct Cell {
  // Count is kept apart from Number so that positions and grid indexes are written as JSON
  // integers and keep all 64 bits.
  enum class Type : std::uint8_t { Absent, Number, Count, Text };
  Type type = Type::Absent;
  double number = 0.0;
  std::uint64_t count = 0;
  std::string text;

  static Cell of(double v) { return {Type::Number, v, 0, {}}; }
  // Has its own name because an integer handed to `of` would convert to double and end up as a
  // Number.
  static Cell counted(std::uint64_t v) { return {Type::Count, 0.0, v, {}}; }
  static Cell of(std::string v) { return {Type::Text, 0.0, 0, std::move(v)}; }

  // Moves the text out, so a cell yields its value once. Absent would come out as an empty string
  // here; rows() therefore tests for it first.
  json value() && {
    switch (type) {
      case Type::Number: return num(number);
      case Type::Count: return count;
      default: return std::move(text);
    }
  }
};

struct Column {
  // `at` computes the cell on demand and does no range check of its own; callers keep the index
  // below the table's size. The functions built in flatten hold references into the channel, so a
  // table must not outlive its binding.
  std::string_view key;
  std::function<Cell(std::size_t)> at;
};

/// A channel's rows as typed columns, read in place by the drawing; the JSON rows are made only
/// when asked for, each cell written as the row value it stands for (a non-finite number as null).
class ChannelTable final : public RowView {
 public:
  ChannelTable(std::size_t size, std::vector<Column> columns) : size_(size), columns_(std::move(columns)) {
    sort_columns();
  }

  std::size_t size() const override { return size_; }
  // Follows the reading rules of get_number: a text cell counts when it is wholly a numeric
  // literal, so the text "2.5" reads as 2.5, while a non-finite number reads as none.
  std::optional<double> number(std::size_t i, std::string_view key) const override {
    const Cell c = cell(i, key);
    switch (c.type) {
      case Cell::Type::Number: return std::isfinite(c.number) ? std::optional<double>(c.number) : std::nullopt;
      case Cell::Type::Count: return static_cast<double>(c.count);
      case Cell::Type::Text: return parse_number_text(c.text);
      default: return std::nullopt;
    }
  }
  // Numbers and counts are not turned into text: only a Text cell answers.
  std::optional<std::string> text(std::size_t i, std::string_view key) const override {
    Cell c = cell(i, key);
    if (c.type != Cell::Type::Text) return std::nullopt;
    return std::move(c.text);
  }
  // An absent cell is not null: its key is missing from the row, which differs from a key holding
  // null.
  bool is_null(std::size_t i, std::string_view key) const override {
    const Cell c = cell(i, key);
    return c.type == Cell::Type::Number && !std::isfinite(c.number);  // written as null
  }
  const Rows& json() const override {
    // The JSON rows are built on the first request and kept, so columns have to be derived before
    // then or the kept rows would lack them. The returned reference lives as long as the table.
    if (!rows_) rows_ = rows();
    return *rows_;
  }

  // Builds a fresh set at each call, running each column function once per row; json() is the
  // variant that keeps its result.
  Rows rows() const {
    Rows out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) {
      Row row;
      for (const Column& c : columns_) {
        Cell v = c.at(i);
        if (v.type != Cell::Type::Absent) row.put(c.key, std::move(v).value());
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  /// Adds a column computed from another's cells.
  void derive(std::string_view key, std::string_view from, std::function<Cell(Cell)> f) {
    // A source column that does not exist makes this a no-op, so no derived key appears.
    const Column* source = find(from);
    if (source == nullptr) return;
    // The source's function is copied into the new column because push_back may move the columns
    // and leave `source` dangling. The copy also keeps the link intact after sorting, whatever
    // order the columns end up in.
    columns_.push_back({key, [at = source->at, f = std::move(f)](std::size_t i) { return f(at(i)); }});
    sort_columns();
  }

 private:
  // Rows list their keys sorted; so does the table, and each row is built in order.
  void sort_columns() {
    std::sort(columns_.begin(), columns_.end(), [](const Column& a, const Column& b) { return a.key < b.key; });
  }
  // A linear search is enough for the few columns a table has, at most eight here.
  const Column* find(std::string_view key) const {
    for (const Column& c : columns_) {
      if (c.key == key) return &c;
    }
    return nullptr;
  }
  Cell cell(std::size_t i, std::string_view key) const {
    const Column* c = find(key);
    // An unknown key or a row past the end gives an absent cell; this test is what stands between
    // callers and the unchecked indexing in the column functions.
    return c == nullptr || i >= size_ ? Cell{} : c->at(i);
  }

  std::size_t size_;
  std::vector<Column> columns_;
  mutable std::optional<Rows> rows_;
};

// For channels made of parallel lists: entries past the row cap are left out.
std::size_t capped(std::size_t n) { return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxChannelRows)); }

std::string fallback_id(std::string_view prefix, std::size_t k) { return fmt::format("{}-{}", prefix, k); }

// Turns each segment into one row: y is the position of its track in the list of tracks, x the
// middle of the segment and value its length.
void genome_rows(const DataBinding::GenomeTrack& g, Rows& rows) {
  for (const auto& element : g.segments) {
    // Tested before each segment against the rows made so far, so segments skipped for lack of
    // numbers do not use up the cap.
    if (rows.size() >= kMaxChannelRows) return;
    const json& seg = element.get();
    const std::string* track_text = member_text(seg, "track");
    const std::string track = track_text ? *track_text : std::string();
    // The first track with the segment's name wins; a segment whose track is not in the list stays
    // at row 0.
    std::uint64_t row_index = 0;
    for (std::size_t i = 0; i < g.tracks.size(); ++i) {
      if (g.tracks[i] == track) {
        row_index = i;
        break;
      }
    }
    const auto start = member_number(seg, "start"), end = member_number(seg, "end");
    // Without both ends there is neither a position nor a length, so the segment yields no row.
    if (!start || !end) continue;
    std::string name = track;
    // A "name" member shuts out the label even when it is not text; the segment then keeps its
    // track's name. The label is read only when there is no "name" member at all.
    if (member(seg, "name") != nullptr) {
      if (const std::string* n = member_text(seg, "name")) name = *n;
    } else if (const std::string* l = member_text(seg, "label")) {
      name = *l;
    }
    // A segment from 100 to 300 gets x 200 and value 200; one whose end lies before its start gets
    // a negative value. The name doubles as the data id, so segments of one name share an id.
    rows.push_back(json{{"x", num(midpoint(*start, *end))},
                        {"y", row_index},
                        {"value", num(*end - *start)},
                        {"x_label", core::fixed_text(*start, 0) + "\u2013" + core::fixed_text(*end, 0)},
                        {"y_label", track},
                        {"label", name},
                        {"data_id", name}});
  }
}

// The circular counterpart of genome_rows: y is the ring, x the middle angle and value the angle
// covered, so an arc from 30 to 90 gets x 60 and value 60.
void arc_rows(const DataBinding::CircularMap& m, Rows& rows) {
  for (const auto& element : m.arcs) {
    if (rows.size() >= kMaxChannelRows) return;
    const json& arc = element.get();
    // The ring may be given as an index, taken as it stands, or as a name looked up in the list of
    // rings; a name not found there leaves 0.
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
    // The label comes before the name here, the reverse of genome_rows, and an arc with neither is
    // called "feature".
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

ChannelTable color_grid_table(const DataBinding::ColorGrid& g) {
  // NaN is sorted out first because std::clamp would hand it back unchanged, its comparisons all
  // being false.
  const double f = std::isnan(g.reveal_fraction) ? 0.0 : std::clamp(g.reveal_fraction, 0.0, 1.0);
  // The cell count saturates: cols × rows may pass the 64-bit range.
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(g.cols, g.rows, &cells)) cells = UINT64_MAX;
  // With 4 columns, 5 rows and a fraction of 0.5, the first 10 of 20 cells show their colour. The
  // count is taken from the full grid, not from the capped number of rows.
  const std::uint64_t reveal = saturating_cast<std::uint64_t>(static_cast<double>(cells) * f);
  const std::uint64_t ncols = g.cols;
  // Cell i is column i % cols of row i / cols; the first `reveal` cells show their colour.
  const auto channel = [&g, reveal](std::size_t k) {
    // k picks the component: 0 red, 1 green, 2 blue, 3 alpha. `reveal` and k are copied since the
    // inner function outlives this call; the grid itself is held by reference.
    return [&g, reveal, k](std::size_t i) {
      constexpr float kDim = 0.15f;
      const DataBinding::Color grey{0.5f, 0.5f, 0.5f, 1.0f};
      // A cell beyond the end of the colour list is grey once revealed, so a short list still
      // fills the grid.
      const DataBinding::Color& colour = i < g.colors.size() ? g.colors[i] : grey;
      // Cells not yet revealed are opaque and dark: alpha 1 with 0.15 in each of the other
      // components.
      if (k == 3) return Cell::of(i < reveal ? static_cast<double>(colour[3]) : 1.0);
      return Cell::of(static_cast<double>(i < reveal ? colour[k] : kDim));
    };
  };
  // With 4 columns, cell 6 is column 2 of row 1 and its data id is "2:1".
  return ChannelTable(grid_size(g.cols, g.rows),
                      {{"a", channel(3)},
                       {"b", channel(2)},
                       {"data_id", [ncols](std::size_t i) { return Cell::of(fmt::format("{}:{}", i % ncols, i / ncols)); }},
                       {"g", channel(1)},
                       {"r", channel(0)},
                       {"value", [reveal](std::size_t i) { return Cell::of(i < reveal ? 1.0 : 0.0); }},
                       {"x", [ncols](std::size_t i) { return Cell::counted(i % ncols); }},
                       {"y", [ncols](std::size_t i) { return Cell::counted(i / ncols); }}});
}

/// A channel flattened: its expression, and its rows either as typed columns (the kinds whose
/// rows can number a million) or as JSON rows.
struct Flattened {
  // flatten fills either `table` or `rows`, not both. A table still reads from the binding, and
  // from the thresholds when a status was derived, so both must stay alive while it is in use.
  GrammarExpr e;
  std::optional<ChannelTable> table;
  Rows rows;
};

/// `thresholds`, when given and not empty, add a status to the cells of heatmaps and field maps
/// whose value is a number.
Flattened flatten(const DataBinding& binding, const std::optional<std::string>& domain,
                  const std::vector<types::ThresholdRange>* thresholds) {
  using G = GeometryType;
  using C = CoordinateSystem;
  using S = ScaleType;
  Flattened out;
  Rows& rows = out.rows;
  const auto make = [&](const Recipe& r, std::string title) { out.e = skeleton(binding, r, std::move(title), domain); };
  // Takes the list by reference to spare a copy of up to a million numbers; pass only lists that
  // belong to the binding, not temporaries.
  const auto number_of = [](const std::vector<double>& list) {
    return [&list](std::size_t i) { return Cell::of(list[i]); };
  };
  // Gives the same text in each row, which is how all points of a series or a spectrum come to
  // share one data id.
  const auto text_of = [](const std::string& text) { return [&text](std::size_t) { return Cell::of(text); }; };
  const auto with_status = [&] {
    // Needs the table in place already, so it is called after emplace. Without thresholds no
    // status column is added.
    if (thresholds == nullptr || thresholds->empty()) return;
    out.table->derive("status", "value", [thresholds](Cell value) {
      // A cell without a finite number gets no status key, whereas a finite number outside all
      // ranges gets "unknown".
      if (value.type != Cell::Type::Number || !std::isfinite(value.number)) return Cell{};
      return Cell::of(std::string(resolve_threshold_status(value.number, *thresholds)));
    });
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DataBinding::TimeSeries>) {
          // Rows pair the two lists by index; the surplus of the longer one is dropped.
          make({G::Line, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          out.table.emplace(capped(std::min(v.x_values.size(), v.y_values.size())),
                            std::vector<Column>{{"data_id", text_of(v.id)}, {"x", number_of(v.x_values)},
                                                {"y", number_of(v.y_values)}});
        } else if constexpr (std::is_same_v<T, DataBinding::Distribution>) {
          make({G::Bar, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          // Binning leaves at most 20 rows however many values come in, so they are written as
          // JSON at once instead of going through a table.
          const HistogramBins bins = histogram_bins(v.values, 20);
          for (std::size_t i = 0; i < bins.centres.size(); ++i) {
            rows.push_back(json{{"x", num(bins.centres[i])}, {"y", num(bins.counts[i])}, {"data_id", fmt::format("bin-{}", i)}});
          }
        } else if constexpr (std::is_same_v<T, DataBinding::Bar>) {
          make({G::Bar, C::Cartesian, 2, S::Categorical, S::Linear}, v.label);
          // The category serves as both label and data id, while x is its position, so repeated
          // categories remain separate bars that share an id.
          const auto category = [&v](std::size_t i) { return Cell::of(v.categories[i]); };
          out.table.emplace(capped(std::min(v.categories.size(), v.values.size())),
                            std::vector<Column>{{"data_id", category},
                                                {"label", category},
                                                {"x", [](std::size_t i) { return Cell::counted(i); }},
                                                {"y", number_of(v.values)}});
        } else if constexpr (std::is_same_v<T, DataBinding::Gauge>) {
          // The gauge itself shows the value with its unit: the title names it only once.
          make({G::Arc, C::Cartesian, 2, std::nullopt, std::nullopt}, v.label);
          const double span = v.max - v.min;
          // The value's share of the scale: 50 on a scale from 0 to 200 gives 0.25. It is not
          // clamped, so 250 gives 1.25, and a scale with practically no span puts the value in the
          // middle instead of dividing by zero.
          const double ratio = std::abs(span) > kEpsilon ? (v.value - v.min) / span : 0.5;
          // The same formula for the ends of a range: 40 to 120 on a scale from 0 to 200 becomes
          // 0.2 to 0.6.
          const auto share = [&](double at) { return num(std::abs(span) > kEpsilon ? (at - v.min) / span : 0.5); };
          json row{{"x", std::uint64_t{0}}, {"y", num(ratio)}, {"label", v.label}, {"data_id", v.id},
                   {"value", num(v.value)}, {"unit", v.unit}};
          // A range is drawn on the track as its shares of the scale; an empty one is none.
          if (v.normal_range.second > v.normal_range.first) row["normal"] = json::array({share(v.normal_range.first), share(v.normal_range.second)});
          // A NaN bound fails this comparison too, and the key is then left out.
          if (v.warning_range.second > v.warning_range.first) row["warning"] = json::array({share(v.warning_range.first), share(v.warning_range.second)});
          rows.push_back(std::move(row));
        } else if constexpr (std::is_same_v<T, DataBinding::Heatmap>) {
          make({G::Tile, C::Cartesian, 2, S::Categorical, S::Categorical}, v.label);
          // Cell i is column i % ncols of row i / ncols, its value values[i].
          const std::uint64_t ncols = v.x_labels.size();
          // i / ncols and i % ncols stay inside the label lists because the table has no more rows
          // than the product of their sizes, and none when there are no columns.
          const auto column_label = [&v, ncols](std::size_t i) { return Cell::of(v.x_labels[i % ncols]); };
          const auto row_label = [&v, ncols](std::size_t i) { return Cell::of(v.y_labels[i / ncols]); };
          // With 3 column labels, cell 7 is column 1 of row 2. Cells beyond the end of the values
          // read as 0 rather than as missing, so they are drawn and given a status like the
          // others.
          out.table.emplace(
              grid_size(ncols, v.y_labels.size()),
              std::vector<Column>{
                  {"data_id", [&v, ncols](std::size_t i) { return Cell::of(joined(v.x_labels[i % ncols], ':', v.y_labels[i / ncols])); }},
                  {"value", [&v](std::size_t i) { return Cell::of(i < v.values.size() ? v.values[i] : 0.0); }},
                  {"x", [ncols](std::size_t i) { return Cell::counted(i % ncols); }},
                  {"x_label", column_label},
                  {"y", [ncols](std::size_t i) { return Cell::counted(i / ncols); }},
                  {"y_label", row_label}});
          with_status();
        } else if constexpr (std::is_same_v<T, DataBinding::Scatter3D>) {
          make({G::Point, C::Perspective3D, 3, std::nullopt, std::nullopt}, v.label);
          // An empty label counts as none: the data id then becomes "pt-" and the index, while the
          // label column holds an empty text.
          const auto has = [&v](std::size_t k) { return k < v.point_labels.size() && !v.point_labels[k].empty(); };
          out.table.emplace(
              capped(std::min({v.x.size(), v.y.size(), v.z.size()})),
              std::vector<Column>{
                  {"data_id", [&v, has](std::size_t k) { return Cell::of(has(k) ? v.point_labels[k] : fallback_id("pt", k)); }},
                  {"label", [&v, has](std::size_t k) { return Cell::of(has(k) ? v.point_labels[k] : std::string()); }},
                  {"x", number_of(v.x)},
                  {"y", number_of(v.y)},
                  {"z", number_of(v.z)}});
        } else if constexpr (std::is_same_v<T, DataBinding::Scatter>) {
          make({G::Point, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          out.table.emplace(
              capped(std::min(v.x.size(), v.y.size())),
              std::vector<Column>{{"data_id",
                                   [&v](std::size_t k) {
                                     // Only points past the end of the labels get a made-up id
                                     // such as "pt-4"; a label that is present is used as it is.
                                     return Cell::of(k < v.point_labels.size() ? v.point_labels[k] : fallback_id("pt", k));
                                   }},
                                  {"x", number_of(v.x)},
                                  {"y", number_of(v.y)}});
        } else if constexpr (std::is_same_v<T, DataBinding::FieldMap>) {
          make({G::Tile, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          const std::uint64_t ncols = v.grid_x.size();
          out.table.emplace(
              grid_size(ncols, v.grid_y.size()),
              std::vector<Column>{
                  {"data_id",
                   [&v, ncols](std::size_t i) {
                     // The grid has no labels, so a cell is identified by its two coordinates;
                     // equal coordinates in a grid list therefore produce equal ids.
                     return Cell::of(fmt::format("({},{})", core::number_text(v.grid_x[i % ncols]),
                                                 core::number_text(v.grid_y[i / ncols])));
                   }},
                  {"value", [&v](std::size_t i) { return Cell::of(i < v.values.size() ? v.values[i] : 0.0); }},
                  {"x", [&v, ncols](std::size_t i) { return Cell::of(v.grid_x[i % ncols]); }},
                  {"y", [&v, ncols](std::size_t i) { return Cell::of(v.grid_y[i / ncols]); }}});
          with_status();
        } else if constexpr (std::is_same_v<T, DataBinding::GameScene>) {
          make({G::Tile, C::Cartesian, 0, S::Linear, S::Linear}, v.label);
          // The whole JSON value passes through as the single row, which is why the recipe binds
          // no variables.
          rows.push_back(v.scene.get());
        } else if constexpr (std::is_same_v<T, DataBinding::Soundscape>) {
          make({G::Area, C::Cartesian, 0, std::nullopt, std::nullopt}, v.label);
          rows.push_back(v.definition.get());
        } else if constexpr (std::is_same_v<T, DataBinding::Spectrum>) {
          make({G::Area, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          out.table.emplace(capped(std::min(v.frequencies.size(), v.amplitudes.size())),
                            std::vector<Column>{{"data_id", text_of(v.id)}, {"x", number_of(v.frequencies)},
                                                {"y", number_of(v.amplitudes)}});
        } else if constexpr (std::is_same_v<T, DataBinding::GenomeTrack>) {
          // The y scale is categorical because genome_rows writes the track's index there, with
          // its name beside it in y_label.
          make({G::Tile, C::Cartesian, 2, S::Linear, S::Categorical}, v.label);
          genome_rows(v, rows);
        } else if constexpr (std::is_same_v<T, DataBinding::CircularMap>) {
          make({G::Arc, C::Polar, 2, std::nullopt, std::nullopt}, v.label);
          arc_rows(v, rows);
        } else if constexpr (std::is_same_v<T, DataBinding::ColorGrid>) {
          make({G::Tile, C::Cartesian, 2, S::Linear, S::Linear}, v.label);
          out.table.emplace(color_grid_table(v));
        }
      },
      binding.variant);
  return out;
}

/// "name [unit]", the name alone, "[unit]" or nothing.
std::string titled(const std::string& name, const std::string& unit) {
  if (unit.empty()) return name;
  return name.empty() ? "[" + unit + "]" : name + " [" + unit + "]";
}

}  // namespace

ChartNames DataBindingCompiler::chart_names(const DataBinding& binding) {
  return std::visit(
      [](const auto& v) -> ChartNames {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DataBinding::TimeSeries> || std::is_same_v<T, DataBinding::Scatter>) {
          // The unit belongs to the measured values, which run along y here.
          return {v.x_label, titled(v.y_label, v.unit), ""};
        } else if constexpr (std::is_same_v<T, DataBinding::Bar>) {
          return {"", titled("", v.unit), ""};
        } else if constexpr (std::is_same_v<T, DataBinding::Distribution>) {
          // The values are binned along x and y holds counts, so the unit goes to the x axis.
          return {titled("", v.unit), "", ""};
        } else if constexpr (std::is_same_v<T, DataBinding::Gauge>) {
          // Only a gauge fills the third text, its value followed by the unit when there is one.
          return {"", "", v.unit.empty() ? core::number_text(v.value) : core::number_text(v.value) + " " + v.unit};
        } else {
          return {};
        }
      },
      binding.variant);
}

namespace {

Compiled compile_one(const DataBinding& binding, const std::optional<std::string>& domain,
                     const std::vector<types::ThresholdRange>* thresholds) {
  Flattened f = flatten(binding, domain, thresholds);
  // rows() is used rather than json() so that the rows can be moved into the result without a copy
  // kept in the table. They own their contents, so the result no longer depends on the binding.
  if (f.table) f.rows = f.table->rows();
  return {std::move(f.e), std::move(f.rows)};
}

CompiledScene scene_of(const DataBinding& binding, const std::optional<std::string>& domain, MarkBudget& budget) {
  Flattened f = flatten(binding, domain, nullptr);
  const ChartNames names = DataBindingCompiler::chart_names(binding);
  // A table is drawn straight from its columns, without making JSON rows; the other kinds go
  // through a view over theirs. The expression is read here and moved out only afterwards.
  scene::SceneGraph graph =
      f.table ? compile_view(f.e, *f.table, budget, &names) : compile_view(f.e, JsonRows(f.rows), budget, &names);
  return {std::move(f.e), std::move(graph)};
}

}  // namespace

HistogramBins histogram_bins(const std::vector<double>& values, std::uint64_t bins) {
  HistogramBins out;
  if (values.empty() || bins == 0) return out;
  MinMax m;
  for (const double v : values) m.add(v);
  // Values that are all practically equal would give bins of zero width and a division by zero
  // below, so they form one bin at the smallest value that holds the full count.
  if (std::abs(m.max - m.min) < kEpsilon) {
    out.centres = {m.min};
    out.counts = {static_cast<double>(values.size())};
    return out;
  }
  bins = std::min<std::uint64_t>(bins, kMaxChannelRows);
  const double width = (m.max - m.min) / static_cast<double>(bins);
  out.centres.resize(bins);
  out.counts.assign(bins, 0.0);
  // Values from 0 to 10 in 5 bins have a width of 2 and centres 1, 3, 5, 7 and 9.
  for (std::uint64_t k = 0; k < bins; ++k) out.centres[k] = std::fma(static_cast<double>(k) + 0.5, width, m.min);
  for (const double x : values) {
    // A value on an inner edge falls in the upper bin: with those 5 bins, 4 goes to bin 2. The
    // largest value, 10, would come out as bin 5, so it is held to the last one, bin 4.
    const std::uint64_t at = std::min(saturating_cast<std::uint64_t>(std::floor((x - m.min) / width)), bins - 1);
    out.counts[at] += 1.0;
  }
  return out;
}

// Ranges may overlap and come in any order: the most severe status among those holding the value
// wins, both ends of a range included.
std::string_view resolve_threshold_status(double value, const std::vector<types::ThresholdRange>& thresholds) {
  int worst = -1;  // 0 normal, 1 warning, 2 critical
  for (const types::ThresholdRange& t : thresholds) {
    // Written as a negation so that a NaN value or bound skips the range.
    if (!(t.min <= value && value <= t.max)) continue;
    // A range with any other status word is passed over; a value found only in such ranges ends as
    // "unknown".
    if (t.status == "normal") worst = std::max(worst, 0);
    else if (t.status == "warning") worst = std::max(worst, 1);
    else if (t.status == "critical") worst = std::max(worst, 2);
  }
  constexpr std::string_view kWords[] = {"normal", "warning", "critical"};
  return worst < 0 ? std::string_view("unknown") : kWords[worst];
}

Compiled DataBindingCompiler::compile(const DataBinding& binding, const std::optional<std::string>& domain) {
  return compile_one(binding, domain, nullptr);
}

Compiled DataBindingCompiler::compile_with_thresholds(const DataBinding& binding,
                                                      const std::optional<std::string>& domain,
                                                      const std::vector<types::ThresholdRange>& thresholds) {
  // The pointer is used only during the call, since the status texts are written into the rows
  // before it returns.
  return compile_one(binding, domain, &thresholds);
}

CompiledScene DataBindingCompiler::compile_scene(const DataBinding& binding, const std::optional<std::string>& domain) {
  // A budget of its own, so charts compiled through this overload do not draw on one another's.
  MarkBudget budget;
  return scene_of(binding, domain, budget);
}

CompiledScene DataBindingCompiler::compile_scene(const DataBinding& binding, const std::optional<std::string>& domain,
                                                 MarkBudget& budget) {
  // The caller's budget is passed on by reference, so several scenes can be compiled against the
  // same one.
  return scene_of(binding, domain, budget);
}

std::vector<Compiled> DataBindingCompiler::compile_batch(const std::vector<DataBinding>& bindings,
                                                         const std::optional<std::string>& domain) {
  std::vector<Compiled> out;
  out.reserve(bindings.size());
  // Results keep the order of the bindings, one for each, so callers can match them by index.
  for (const DataBinding& b : bindings) out.push_back(compile(b, domain));
  return out;
}

std::vector<Compiled> DataBindingCompiler::compile_batch_with_thresholds(
    const std::vector<DataBinding>& bindings, const std::optional<std::string>& domain,
    const std::vector<types::ThresholdRange>& thresholds) {
  std::vector<Compiled> out;
  out.reserve(bindings.size());
  // The same thresholds apply to each binding, though only heatmaps and field maps gain a status
  // from them.
  for (const DataBinding& b : bindings) out.push_back(compile_with_thresholds(b, domain, thresholds));
  return out;
}

}  // namespace orvane::compiler
