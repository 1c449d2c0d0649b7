#include "orvane/compiler/flat_rows.hpp"

#include <bit>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "orvane/compiler/rows.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::compiler {

FlatRows::FlatRows() = default;
FlatRows::~FlatRows() = default;
FlatRows::FlatRows(FlatRows&&) noexcept = default;
FlatRows& FlatRows::operator=(FlatRows&&) noexcept = default;

void FlatRows::begin_row() {
  ++rows_;
  next_column_ = 0;
}

FlatRows::Cell* FlatRows::cell_for(std::string_view key) {
  // Rows mostly list their fields in the same order: the column after the last one set is
  // tried first.
  Column* column = nullptr;
  if (next_column_ < columns_.size() && columns_[next_column_].key == key) {
    column = &columns_[next_column_];
  } else {
    for (Column& c : columns_) {
      if (c.key == key) {
        column = &c;
        break;
      }
    }
  }
  if (column == nullptr) {
    if (columns_.size() == kMaxColumns) return nullptr;
    column = &columns_.emplace_back(Column{std::string(key), {}});
  }
  next_column_ = static_cast<std::size_t>(column - columns_.data()) + 1;
  json_.reset();
  // A row that sets the field again overwrites it; rows without it are absent in between.
  if (column->cells.size() == rows_) return &column->cells.back();
  column->cells.resize(rows_);
  return &column->cells.back();
}

bool FlatRows::put(std::string_view key, Cell value) {
  Cell* c = cell_for(key);
  if (c == nullptr) return false;
  *c = value;
  return true;
}

bool FlatRows::set_null(std::string_view key) { return put(key, Cell{0, 0, Kind::Null}); }
bool FlatRows::set_bool(std::string_view key, bool v) { return put(key, Cell{v ? 1u : 0u, 0, Kind::Bool}); }
bool FlatRows::set_unsigned(std::string_view key, std::uint64_t v) { return put(key, Cell{v, 0, Kind::Unsigned}); }
bool FlatRows::set_signed(std::string_view key, std::int64_t v) {
  return put(key, Cell{static_cast<std::uint64_t>(v), 0, Kind::Signed});
}
bool FlatRows::set_float(std::string_view key, double v) {
  return put(key, Cell{std::bit_cast<std::uint64_t>(v), 0, Kind::Float});
}
bool FlatRows::set_string(std::string_view key, std::string_view v) {
  if (v.size() > UINT32_MAX || !put(key, Cell{texts_.size(), static_cast<std::uint32_t>(v.size()), Kind::String})) return false;
  texts_.append(v);
  return true;
}

const FlatRows::Cell* FlatRows::find(std::size_t row, std::string_view key) const {
  for (const Column& c : columns_) {
    if (c.key != key) continue;
    if (row >= c.cells.size() || c.cells[row].kind == Kind::Absent) return nullptr;
    return &c.cells[row];
  }
  return nullptr;
}

std::optional<double> FlatRows::number(std::size_t row, std::string_view key) const {
  const Cell* c = find(row, key);
  if (c == nullptr) return std::nullopt;
  switch (c->kind) {
    case Kind::Unsigned: return static_cast<double>(c->bits);
    case Kind::Signed: return static_cast<double>(static_cast<std::int64_t>(c->bits));
    case Kind::Float: return std::bit_cast<double>(c->bits);
    case Kind::String: return parse_number_text(text_of(*c));
    default: return std::nullopt;
  }
}

std::optional<std::string> FlatRows::text(std::size_t row, std::string_view key) const {
  const Cell* c = find(row, key);
  if (c == nullptr || c->kind != Kind::String) return std::nullopt;
  return std::string(text_of(*c));
}

bool FlatRows::is_null(std::size_t row, std::string_view key) const {
  const Cell* c = find(row, key);
  return c != nullptr && c->kind == Kind::Null;
}

const Rows& FlatRows::json() const {
  if (json_) return *json_;
  auto rows = std::make_unique<Rows>(rows_, nlohmann::json::object());
  for (const Column& column : columns_) {
    for (std::size_t i = 0; i < column.cells.size(); ++i) {
      const Cell& c = column.cells[i];
      nlohmann::json value;
      switch (c.kind) {
        case Kind::Absent: continue;
        case Kind::Null: break;
        case Kind::Bool: value = c.bits != 0; break;
        case Kind::Unsigned: value = c.bits; break;
        case Kind::Signed: value = static_cast<std::int64_t>(c.bits); break;
        case Kind::Float: value = std::bit_cast<double>(c.bits); break;
        case Kind::String: value = std::string(text_of(c)); break;
      }
      (*rows)[i][column.key] = std::move(value);
    }
  }
  json_ = std::move(rows);
  return *json_;
}

bool read_flat_rows(core::serial::Source& s, FlatRows& rows) {
  using core::serial::Content;
  using core::serial::Kind;
  if (s.peek() != Kind::Seq) return false;
  s.seq_begin("a sequence");
  std::string key;
  while (s.seq_next()) {
    if (s.peek() != Kind::Map) return false;
    s.map_begin("a map");
    rows.begin_row();
    while (s.map_next()) {
      key.assign(s.string_view("a string"));
      bool kept = false;
      switch (s.peek()) {
        case Kind::String: kept = rows.set_string(key, s.string_view("a string")); break;
        case Kind::Seq:
        case Kind::Map: return false;
        default: {
          // Numbers keep their kind as the generic value does (an integer past 64 bits is a float).
          const Content c = s.buffer();
          switch (c.type()) {
            case Content::Type::Null: kept = rows.set_null(key); break;
            case Content::Type::Bool: kept = rows.set_bool(key, c.as_bool()); break;
            case Content::Type::Unsigned: kept = rows.set_unsigned(key, c.as_unsigned()); break;
            case Content::Type::Signed: kept = rows.set_signed(key, c.as_signed()); break;
            case Content::Type::Float: kept = rows.set_float(key, c.as_float()); break;
            default: return false;
          }
        }
      }
      if (!kept) return false;
    }
  }
  return true;
}

}  // namespace orvane::compiler
