#pragma once
// Row fields as the drawing reads them, over JSON rows or over a channel's typed columns, so
// that a large channel is drawn without first becoming a million JSON objects. Both readings
// follow the same rules: a number as `get_number` gives it, a text only from a string value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/compiler/flat_rows.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::compiler {

/// A field of every row, found once for all of them: over columns, the column that holds it.
struct RowField {
  static constexpr std::size_t kByName = SIZE_MAX;  // looked up by name in each row
  static constexpr std::size_t kNone = SIZE_MAX - 1;  // no row holds it
  std::string_view key;
  std::size_t column = kByName;
};

class RowView {
 public:
  virtual ~RowView() = default;
  /// The field as every row's reads below find it.
  virtual RowField field(std::string_view key) const { return RowField{key}; }
  virtual std::optional<double> number(std::size_t i, const RowField& f) const { return number(i, f.key); }
  virtual std::optional<std::string> text(std::size_t i, const RowField& f) const { return text(i, f.key); }
  virtual bool is_null(std::size_t i, const RowField& f) const { return is_null(i, f.key); }
  /// False when no row holds a text in the field (true when that is not known).
  virtual bool may_hold_text(const RowField&) const { return true; }
  /// Sets each row's x (else y) in `points` to the field's number, where one that is not finite,
  /// or a null, is a missing value (NaN); a row with neither keeps its point's value.
  virtual void coordinates(const RowField& f, Points& points, bool x) const;

  virtual std::size_t size() const = 0;
  /// The field's number, as `get_number` reads it from the row.
  virtual std::optional<double> number(std::size_t i, std::string_view key) const = 0;
  /// The field's text when it holds a string.
  virtual std::optional<std::string> text(std::size_t i, std::string_view key) const = 0;
  /// Whether the row holds the field with the value null (a missing value, not an absent one).
  virtual bool is_null(std::size_t i, std::string_view key) const = 0;
  /// The rows as JSON values, for the drawings that read more than numbers and texts.
  virtual const Rows& json() const = 0;
  /// The rows at `index` as JSON values, in that order, without the others.
  virtual Rows rows_at(std::span<const std::size_t> index) const;
  /// The text rows are grouped by: a string field's content, any other value's compact JSON
  /// text, "(none)" when the row lacks the field or is not an object.
  virtual std::string group_key(std::size_t i, const RowField& f) const;

  /// `row_data_id` over the view.
  std::string data_id(std::size_t i, std::string_view prefix) const;
  /// The same, with the row's own "data_id" field found once.
  std::string data_id(std::size_t i, std::string_view prefix, const RowField& own) const;
};

class JsonRows final : public RowView {
 public:
  explicit JsonRows(const Rows& rows) : rows_(rows) {}
  using RowView::is_null;
  using RowView::number;
  using RowView::text;
  std::size_t size() const override { return rows_.size(); }
  std::optional<double> number(std::size_t i, std::string_view key) const override;
  std::optional<std::string> text(std::size_t i, std::string_view key) const override;
  bool is_null(std::size_t i, std::string_view key) const override;
  const Rows& json() const override { return rows_; }

 private:
  const Rows& rows_;
};

class FlatRowView final : public RowView {
 public:
  explicit FlatRowView(const FlatRows& rows) : rows_(rows) {}
  std::size_t size() const override { return rows_.size(); }
  std::optional<double> number(std::size_t i, std::string_view key) const override { return rows_.number(i, key); }
  std::optional<std::string> text(std::size_t i, std::string_view key) const override { return rows_.text(i, key); }
  bool is_null(std::size_t i, std::string_view key) const override { return rows_.is_null(i, key); }
  RowField field(std::string_view key) const override {
    return RowField{key, rows_.find_column(key).value_or(RowField::kNone)};
  }
  std::optional<double> number(std::size_t i, const RowField& f) const override {
    if (f.column == RowField::kByName) return rows_.number(i, f.key);
    return f.column == RowField::kNone ? std::nullopt : rows_.number_in(i, f.column);
  }
  std::optional<std::string> text(std::size_t i, const RowField& f) const override {
    if (f.column == RowField::kByName) return rows_.text(i, f.key);
    return f.column == RowField::kNone ? std::nullopt : rows_.text_in(i, f.column);
  }
  bool is_null(std::size_t i, const RowField& f) const override {
    if (f.column == RowField::kByName) return rows_.is_null(i, f.key);
    return f.column != RowField::kNone && rows_.is_null_in(i, f.column);
  }
  bool may_hold_text(const RowField& f) const override {
    if (f.column == RowField::kByName) return true;
    return f.column != RowField::kNone && rows_.holds_text(f.column);
  }
  void coordinates(const RowField& f, Points& points, bool x) const override;
  const Rows& json() const override { return rows_.json(); }
  Rows rows_at(std::span<const std::size_t> index) const override;
  std::string group_key(std::size_t i, const RowField& f) const override;

 private:
  const FlatRows& rows_;
};

/// A chart's marks in the order its scene lists them: the plot's, then the title when there is one.
struct ChartMarks {
  Marks main;
  std::optional<scene::Primitive> title;
};
ChartMarks chart_marks(const GrammarExpr& e, const RowView& rows, MarkBudget& budget, const ChartNames* names = nullptr);

/// `GrammarCompiler::compile` over a view, with the channel's names when given.
scene::SceneGraph compile_view(const GrammarExpr& e, const RowView& rows, MarkBudget& budget,
                               const ChartNames* names = nullptr);

/// Bands of the band axes (0 for a numeric axis): a bar is as wide as its band.
struct Bands {
  std::size_t x = 0, y = 0;
};

/// The geometry dispatch over a view: points, bars and tiles read the view, the others its rows.
Marks compile_geometry_view(const GrammarExpr& e, const RowView& rows, const Points& points, const Axes& axes,
                            const DomainPalette& palette, const scene::StrokeStyle& stroke, MarkBudget* budget,
                            Bands bands = {});

/// The screen width of a bar chart's slot: its band, else its share of the plot among its
/// positions when bars stand side by side there, else among its points; never wider than the
/// least step between neighbouring positions.
double bar_slot(const GrammarExpr& e, const RowView& rows, const Points& points, const Axes& axes, std::size_t bands);

/// A bar's width from its slot: four fifths of it, at least 1.6.
double bar_width(double slot);

/// A tile's side along x (or y): its band, else its share of the plot among the distinct
/// positions, no more than the least step between neighbouring positions and, when `framed`,
/// than twice the room of the outermost position up to the frame; at least 2.
double tile_side(const Points& points, const Axes& axes, std::size_t bands, bool x, bool framed);

}  // namespace orvane::compiler
