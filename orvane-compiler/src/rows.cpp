/*
 * Reads values out of data rows for drawing: numbers and text by key, point coordinates, grouping
 * keys and mark ids. Rows come either as JSON objects or from a column store, and RowView gives
 * both the same face: its base methods work through json() and single-value lookups, while
 * FlatRowView replaces some of them with column reads. Numbers held as text pass through
 * parse_number_text, so a JSON number and its spelling plot alike. A value that is not there shows
 * up as nullopt, kMissing or the group "(none)".
 */
#include "orvane/compiler/rows.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "numeric.hpp"
#include "row_view.hpp"
#include "value_text.hpp"

namespace orvane::compiler {

namespace {
// Lowers `a` alone, so `b` must already be lower case; the callers here pass lower-case literals.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Checks the whole text by hand before converting, so blanks, trailing units or a second sign give
// nullopt instead of a partial number. "-.5e3" loses its sign, passes with one digit and an
// exponent, converts to 500 and returns -500; "5." passes too, "." does not.
std::optional<double> parse_number_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    // from_chars takes no leading '+', so the sign is cut off here and put back at the return.
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // digits [. digits] with a digit on either side of the point, then an optional exponent.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0.0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is infinite, underflow zero, as the literal denotes when rounded.
    bool big = false;
    const std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos) big = body.find('-', e) == std::string_view::npos;
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -v : v;
}

std::optional<double> get_number(const nlohmann::json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  const auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return parse_number_text(it->get_ref<const std::string&>());
  return std::nullopt;
}

namespace {
// The first binding with the role wins; later ones for the same role are ignored.
std::optional<std::string> role_field(const GrammarExpr& e, VariableRole role) {
  for (const VariableBinding& b : e.variables) {
    if (b.role == role) return b.field;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> x_field(const GrammarExpr& e) { return role_field(e, VariableRole::X); }
std::optional<std::string> y_field(const GrammarExpr& e) { return role_field(e, VariableRole::Y); }

std::optional<double> JsonRows::number(std::size_t i, std::string_view key) const {
  if (i >= rows_.size()) return std::nullopt;
  return get_number(rows_[i], key);
}

std::optional<std::string> JsonRows::text(std::size_t i, std::string_view key) const {
  if (i >= rows_.size() || !rows_[i].is_object()) return std::nullopt;
  const auto it = rows_[i].find(key);
  if (it == rows_[i].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// True for a key present with null, false for an absent key; RowView::coordinates treats the two
// differently.
bool JsonRows::is_null(std::size_t i, std::string_view key) const {
  if (i >= rows_.size() || !rows_[i].is_object()) return false;
  const auto it = rows_[i].find(key);
  return it != rows_[i].end() && it->is_null();
}

// A finite number is stored; NaN, infinity or an explicit null becomes kMissing; an absent key or
// unreadable text leaves the point as the caller set it.
void RowView::coordinates(const RowField& f, Points& points, bool x) const {
  for (std::size_t i = 0; i < size() && i < points.size(); ++i) {
    double& p = x ? points[i].x : points[i].y;
    if (const std::optional<double> v = number(i, f)) p = std::isfinite(*v) ? *v : kMissing;
    else if (is_null(i, f)) p = kMissing;
  }
}

void FlatRowView::coordinates(const RowField& f, Points& points, bool x) const {
  if (f.column == RowField::kByName) return RowView::coordinates(f, points, x);
  if (f.column == RowField::kNone) return;
  const std::size_t n = std::min(size(), points.size());
  rows_.each_number(f.column, [&](std::size_t i, const std::optional<double>& v, bool null) {
    // The callback cannot end the walk, so rows beyond the shorter of the two sizes are passed
    // over to avoid writing outside `points`.
    if (i >= n) return;
    double& p = x ? points[i].x : points[i].y;
    if (v) p = std::isfinite(*v) ? *v : kMissing;
    else if (null) p = kMissing;
  });
}

// Copies rows in the order of `index`, repeats included; the indexes are not checked here, so they
// must lie below the row count.
Rows RowView::rows_at(std::span<const std::size_t> index) const {
  const Rows& all = json();
  Rows out;
  out.reserve(index.size());
  for (const std::size_t i : index) out.push_back(all[i]);
  return out;
}

std::string RowView::group_key(std::size_t i, const RowField& f) const {
  const nlohmann::json& row = json()[i];
  if (!row.is_object()) return "(none)";
  const auto it = row.find(f.key);
  return it == row.end() ? "(none)" : category_text(*it);
}

Rows FlatRowView::rows_at(std::span<const std::size_t> index) const {
  Rows out;
  out.reserve(index.size());
  for (const std::size_t i : index) out.push_back(rows_.row_json(i));
  return out;
}

std::string FlatRowView::group_key(std::size_t i, const RowField& f) const {
  std::optional<std::size_t> column;
  if (f.column == RowField::kByName) column = rows_.find_column(f.key);
  else if (f.column != RowField::kNone) column = f.column;
  const std::optional<nlohmann::json> v = column ? rows_.value_in(i, *column) : std::nullopt;
  return v ? category_text(*v) : "(none)";
}

std::string RowView::data_id(std::size_t index, std::string_view prefix) const {
  return data_id(index, prefix, RowField{"data_id"});
}

std::string RowView::data_id(std::size_t index, std::string_view prefix, const RowField& own_field) const {
  // A nonempty text id in the row itself wins, so marks keep the data's own ids; otherwise prefix
  // "bar" and index 12 give "bar-12".
  if (std::optional<std::string> own = text(index, own_field); own && !own->empty()) return std::move(*own);
  // Called once per mark: the text is built in place, in one allocation at most.
  char digits[20];
  // Twenty digits hold the largest 64-bit index, so the to_chars error code needs no check.
  const std::size_t length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, index).ptr - digits);
  std::string out;
  out.reserve(prefix.size() + 1 + length);
  out.append(prefix).append(1, '-').append(digits, length);
  return out;
}

std::string row_data_id(const Rows& rows, std::size_t index, std::string_view prefix) {
  return JsonRows(rows).data_id(index, prefix);
}

// Uses the same key rule as RowView::group_key. The map returns groups sorted by key, while rows
// inside a group keep their input order.
std::vector<std::pair<std::shared_ptr<const std::string>, Rows>> partition_by_field(const Rows& rows,
                                                                                   std::string_view field) {
  std::map<std::string, Rows> groups;
  for (const nlohmann::json& row : rows) {
    std::string key = "(none)";
    if (row.is_object()) {
      const auto it = row.find(field);
      if (it != row.end()) key = category_text(*it);
    }
    groups[std::move(key)].push_back(row);
  }
  std::vector<std::pair<std::shared_ptr<const std::string>, Rows>> out;
  out.reserve(groups.size());
  for (auto& [key, list] : groups) out.emplace_back(std::make_shared<const std::string>(key), std::move(list));
  return out;
}

}  // namespace orvane::compiler
