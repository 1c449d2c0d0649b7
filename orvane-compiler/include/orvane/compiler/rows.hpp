#pragma once
// The one agreed reading of data rows: numbers, data ids, bound fields and grouping.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/compiler/grammar.hpp"

namespace orvane::compiler {

/// The number under `key` of an object row: a JSON number, or a string that is wholly a decimal
/// floating-point literal (or inf, infinity, nan in any case, optionally signed).
std::optional<double> get_number(const nlohmann::json& row, std::string_view key);
/// A text that is wholly such a literal.
std::optional<double> parse_number_text(std::string_view text);

/// The field of the first binding of role X (Y).
std::optional<std::string> x_field(const GrammarExpr& e);
std::optional<std::string> y_field(const GrammarExpr& e);

/// The row's own non-empty string "data_id", else "{prefix}-{index}".
std::string row_data_id(const Rows& rows, std::size_t index, std::string_view prefix);

/// Groups of rows by the text of a field ("(none)" when absent), in ascending key order.
std::vector<std::pair<std::shared_ptr<const std::string>, Rows>> partition_by_field(const Rows& rows,
                                                                                   std::string_view field);

}  // namespace orvane::compiler
