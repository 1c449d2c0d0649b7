/*
 * Exact, case-sensitive membership tests on lists of strings. has_any_text tries has_text for each
 * wanted text and stops at the first hit; an empty list or no wanted texts gives false.
 */
#include "orvane/core/model/veltan_types.hpp"

#include <algorithm>

namespace orvane::core::detail {

bool has_text(const std::vector<std::string>& list, std::string_view text) noexcept {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s == text; });
}

bool has_any_text(const std::vector<std::string>& list, std::span<const std::string_view> texts) noexcept {
  return std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return has_text(list, t); });
}

}  // namespace orvane::core::detail
