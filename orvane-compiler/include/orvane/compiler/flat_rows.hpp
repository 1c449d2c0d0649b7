#pragma once
// Data rows of flat objects (fields holding numbers, texts, booleans or null), kept column by
// column as read from request text: the common shape of a chart's rows, drawn without first
// becoming one generic JSON object per row. Reads as the same rows as JSON values would.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/compiler/grammar.hpp"

namespace orvane::compiler {

class FlatRows {
 public:
  /// At most this many distinct field names over all rows; more are left to the generic rows.
  static constexpr std::size_t kMaxColumns = 64;

  FlatRows();
  ~FlatRows();
  FlatRows(FlatRows&&) noexcept;
  FlatRows& operator=(FlatRows&&) noexcept;

  /// Starts the next row; the fields set until the next call belong to it.
  void begin_row();
  /// The column of a field name, added when it is new; none when that would pass kMaxColumns.
  /// A reader that knows where each field of a row goes sets it there without this lookup.
  std::optional<std::size_t> column_for(std::string_view key);
  // The row's field in a column; one set twice in a row keeps the last value, as a JSON object
  // does. A text past 4 GiB is not kept (false).
  void set_null(std::size_t column);
  void set_bool(std::size_t column, bool v);
  void set_unsigned(std::size_t column, std::uint64_t v);
  void set_signed(std::size_t column, std::int64_t v);
  void set_float(std::size_t column, double v);
  bool set_string(std::size_t column, std::string_view v);

  std::size_t size() const { return rows_; }
  /// The column that holds a field name, if any row has it.
  std::optional<std::size_t> find_column(std::string_view key) const;
  /// The field's number as `get_number` reads it from the same row as a JSON object.
  std::optional<double> number(std::size_t row, std::string_view key) const;
  /// The field's text when it holds a string.
  std::optional<std::string> text(std::size_t row, std::string_view key) const;
  /// Whether the row holds the field with the value null.
  bool is_null(std::size_t row, std::string_view key) const;
  // The same, from a column that `find_column` gave.
  std::optional<double> number_in(std::size_t row, std::size_t column) const;
  std::optional<std::string> text_in(std::size_t row, std::size_t column) const;
  bool is_null_in(std::size_t row, std::size_t column) const;
  /// Whether any row set a text in the column (a column without one holds no words).
  bool holds_text(std::size_t column) const { return columns_[column].texts; }
  /// Calls `put(row, number, null)` for every row in order: the number `number_in` gives for
  /// the row, and whether the row holds null there; one pass over the column's cells.
  template <class Put> void each_number(std::size_t column, Put&& put) const {
    const std::vector<Cell>& cells = columns_[column].cells;
    for (std::size_t i = 0; i < rows_; ++i) {
      const Cell c = i < cells.size() ? cells[i] : Cell{};
      switch (c.kind) {
        case Kind::Float: put(i, std::optional<double>(std::bit_cast<double>(c.bits)), false); break;
        case Kind::Unsigned: put(i, std::optional<double>(static_cast<double>(c.bits)), false); break;
        case Kind::Signed:
          put(i, std::optional<double>(static_cast<double>(static_cast<std::int64_t>(c.bits))), false);
          break;
        case Kind::String: put(i, number_in(i, column), false); break;
        case Kind::Null: put(i, std::optional<double>(), true); break;
        default: put(i, std::optional<double>(), false); break;
      }
    }
  }
  /// The rows as JSON objects, built on first use.
  const Rows& json() const;
  /// One row as the JSON object `json` holds for it, built on its own.
  nlohmann::json row_json(std::size_t row) const;
  /// The field's value as a JSON value; none when the row lacks it.
  std::optional<nlohmann::json> value_in(std::size_t row, std::size_t column) const;

 private:
  enum class Kind : std::uint8_t { Absent, Null, Bool, Unsigned, Signed, Float, String };
  struct Cell {
    std::uint64_t bits = 0;  // the value, or the offset of a text in `texts_`
    std::uint32_t length = 0;  // a text's length
    Kind kind = Kind::Absent;
  };
  struct Column {
    std::string key;
    std::vector<Cell> cells;
    bool texts = false;  // a row set a text here
  };
  Cell& cell_at(std::size_t column);
  const Cell* cell_in(std::size_t row, std::size_t column) const;
  nlohmann::json value_of(const Cell& c) const;
  std::string_view text_of(const Cell& c) const { return std::string_view(texts_).substr(c.bits, c.length); }

  std::vector<Column> columns_;
  std::string texts_;
  std::size_t rows_ = 0;
  std::size_t next_column_ = 0;  // where the row's next field is looked for first
  mutable std::unique_ptr<Rows> json_;
};

/// Reads a JSON array of flat object rows from the source into `rows`; false when the value is
/// of another shape (the generic rows then read it). Throws core::serial::ReadError on text that
/// is not JSON; after a false or a throw the source is left mid-value.
bool read_flat_rows(core::serial::Source& s, FlatRows& rows);

}  // namespace orvane::compiler
