/*
 * Stores rows of scalar fields by column, and fills them straight from a serial source. Each
 * column keeps one small tagged cell per row, and string bytes go into one shared buffer that
 * cells point into by offset and length. Writing follows a fixed order: begin a row, look up the
 * column for a key, then set its value. Reads go by key or by column index, and a JSON form of all
 * rows is built on request and kept until a cell is next written.
 */
#include "orvane/compiler/flat_rows.hpp"

#include <bit>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "orvane/compiler/rows.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::compiler {

// Defaulted here, after the JSON header is included, since destroying the rows that json_ owns
// needs their complete type.
FlatRows::FlatRows() = default;
FlatRows::~FlatRows() = default;
FlatRows::FlatRows(FlatRows&&) noexcept = default;
FlatRows& FlatRows::operator=(FlatRows&&) noexcept = default;

void FlatRows::begin_row() {
  ++rows_;
  next_column_ = 0;
}

// Returns the key's column, adding one if the key is new, or none once kMaxColumns exist. The
// position guess moves only when a cell is written: after x is set in column 0, y is tried in
// column 1 first, and begin_row starts again at 0.
std::optional<std::size_t> FlatRows::column_for(std::string_view key) {
  // Rows mostly list their fields in the same order: the column after the last one set is
  // tried first.
  std::size_t at = columns_.size();
  if (next_column_ < columns_.size() && columns_[next_column_].key == key) {
    at = next_column_;
  } else {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (columns_[c].key == key) {
        at = c;
        break;
      }
    }
  }
  if (at == columns_.size()) {
    if (columns_.size() == kMaxColumns) return std::nullopt;
    columns_.push_back(Column{std::string(key), {}, false});
  }
  return at;
}

// Needs begin_row to have run, as the cell belongs to the latest row. The reference holds only
// until the column grows again, so the setters assign through it at once.
FlatRows::Cell& FlatRows::cell_at(std::size_t column) {
  next_column_ = column + 1;
  // The cached JSON would otherwise go on showing the old value of this cell.
  json_.reset();
  // A row that sets the field again overwrites it; rows without it are absent in between.
  std::vector<Cell>& cells = columns_[column].cells;
  if (cells.size() + 1 == rows_) return cells.emplace_back();  // the row before had the field
  // Fills the gap for rows that lacked the field: a column last set in row 2 and now in row 5
  // grows from 2 cells to 5, and the last one is returned.
  if (cells.size() != rows_) cells.resize(rows_);
  return cells.back();
}

void FlatRows::set_null(std::size_t column) { cell_at(column) = Cell{0, 0, Kind::Null}; }
void FlatRows::set_bool(std::size_t column, bool v) { cell_at(column) = Cell{v ? 1u : 0u, 0, Kind::Bool}; }
void FlatRows::set_unsigned(std::size_t column, std::uint64_t v) { cell_at(column) = Cell{v, 0, Kind::Unsigned}; }
void FlatRows::set_signed(std::size_t column, std::int64_t v) {
  // The cast keeps the bit pattern, so number_in and value_of get a negative value back by casting
  // the other way.
  cell_at(column) = Cell{static_cast<std::uint64_t>(v), 0, Kind::Signed};
}
void FlatRows::set_float(std::size_t column, double v) {
  cell_at(column) = Cell{std::bit_cast<std::uint64_t>(v), 0, Kind::Float};
}
bool FlatRows::set_string(std::size_t column, std::string_view v) {
  // The cell keeps the length in 32 bits. A longer string is refused before anything changes.
  if (v.size() > UINT32_MAX) return false;
  // The offset is the buffer's size before the append, so the cell must be written first.
  cell_at(column) = Cell{texts_.size(), static_cast<std::uint32_t>(v.size()), Kind::String};
  columns_[column].texts = true;
  texts_.append(v);
  return true;
}

std::optional<std::size_t> FlatRows::find_column(std::string_view key) const {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].key == key) return c;
  }
  return std::nullopt;
}

// Gives null for a missing field in both its forms: a gap inside the column, and a row past the
// column's end, since a column is not padded after its last value. The column index is not
// checked.
const FlatRows::Cell* FlatRows::cell_in(std::size_t row, std::size_t column) const {
  const std::vector<Cell>& cells = columns_[column].cells;
  if (row >= cells.size() || cells[row].kind == Kind::Absent) return nullptr;
  return &cells[row];
}

std::optional<double> FlatRows::number(std::size_t row, std::string_view key) const {
  const std::optional<std::size_t> c = find_column(key);
  return c ? number_in(row, *c) : std::nullopt;
}

std::optional<std::string> FlatRows::text(std::size_t row, std::string_view key) const {
  const std::optional<std::size_t> c = find_column(key);
  return c ? text_in(row, *c) : std::nullopt;
}

bool FlatRows::is_null(std::size_t row, std::string_view key) const {
  const std::optional<std::size_t> c = find_column(key);
  return c && is_null_in(row, *c);
}

// Strings are parsed as numbers too, while a bool, a null or a missing field gives none.
std::optional<double> FlatRows::number_in(std::size_t row, std::size_t column) const {
  const Cell* c = cell_in(row, column);
  if (c == nullptr) return std::nullopt;
  switch (c->kind) {
    case Kind::Unsigned: return static_cast<double>(c->bits);
    case Kind::Signed: return static_cast<double>(static_cast<std::int64_t>(c->bits));
    case Kind::Float: return std::bit_cast<double>(c->bits);
    case Kind::String: return parse_number_text(text_of(*c));
    default: return std::nullopt;
  }
}

// Only string cells answer; a number is not turned into text here.
std::optional<std::string> FlatRows::text_in(std::size_t row, std::size_t column) const {
  const Cell* c = cell_in(row, column);
  if (c == nullptr || c->kind != Kind::String) return std::nullopt;
  return std::string(text_of(*c));
}

// A missing field is not null; the field must be present and hold null.
bool FlatRows::is_null_in(std::size_t row, std::size_t column) const {
  const Cell* c = cell_in(row, column);
  return c != nullptr && c->kind == Kind::Null;
}

nlohmann::json FlatRows::value_of(const Cell& c) const {
  switch (c.kind) {
    case Kind::Bool: return c.bits != 0;
    case Kind::Unsigned: return c.bits;
    case Kind::Signed: return static_cast<std::int64_t>(c.bits);
    case Kind::Float: return std::bit_cast<double>(c.bits);
    case Kind::String: return std::string(text_of(c));
    default: return nullptr;
  }
}

std::optional<nlohmann::json> FlatRows::value_in(std::size_t row, std::size_t column) const {
  const Cell* c = cell_in(row, column);
  if (c == nullptr) return std::nullopt;
  return value_of(*c);
}

// Missing fields are left out of the object, while null ones appear with the value null.
nlohmann::json FlatRows::row_json(std::size_t row) const {
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (const Cell* cell = cell_in(row, c)) out[columns_[c].key] = value_of(*cell);
  }
  return out;
}

const Rows& FlatRows::json() const {
  if (json_) return *json_;
  // Every row starts as an empty object, so a row without fields still keeps its place.
  auto rows = std::make_unique<Rows>(rows_, nlohmann::json::object());
  for (const Column& column : columns_) {
    for (std::size_t i = 0; i < column.cells.size(); ++i) {
      const Cell& c = column.cells[i];
      if (c.kind != Kind::Absent) (*rows)[i][column.key] = value_of(c);
    }
  }
  json_ = std::move(rows);
  return *json_;
}

// Accepts only a sequence of maps whose values are scalars, and returns false on anything else or
// when a column or string limit is hit. The rows read up to then stay in `rows`, so on false the
// caller must not take it as complete. An empty sequence succeeds with no rows added.
bool read_flat_rows(core::serial::Source& s, FlatRows& rows) {
  using core::serial::Content;
  using core::serial::Kind;
  if (s.peek() != Kind::Seq) return false;
  s.seq_begin("a sequence");
  while (s.seq_next()) {
    if (s.peek() != Kind::Map) return false;
    s.map_begin("a map");
    rows.begin_row();
    while (s.map_next()) {
      // Going by the key rather than its position lets rows differ in their fields:
      // [{"a":1},{"b":2}] gives two columns, with b absent in the first row.
      const std::optional<std::size_t> column = rows.column_for(s.string_view("a string"));
      if (!column) return false;
      switch (s.peek()) {
        case Kind::String:
          if (!rows.set_string(*column, s.string_view("a string"))) return false;
          break;
        case Kind::Seq:
        case Kind::Map: return false;
        default: {
          // Numbers keep their kind as the generic value does (an integer past 64 bits is a float).
          const Content c = s.buffer();
          switch (c.type()) {
            case Content::Type::Null: rows.set_null(*column); break;
            case Content::Type::Bool: rows.set_bool(*column, c.as_bool()); break;
            case Content::Type::Unsigned: rows.set_unsigned(*column, c.as_unsigned()); break;
            case Content::Type::Signed: rows.set_signed(*column, c.as_signed()); break;
            case Content::Type::Float: rows.set_float(*column, c.as_float()); break;
            default: return false;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace orvane::compiler
