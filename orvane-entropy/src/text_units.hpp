#pragma once
// UTF-8 decoding and encoding into wiping storage, and the entropy count over sorted symbols.

#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "orvane/entropy/wiping.hpp"

namespace orvane::entropy::detail {

/// The code points of well-formed UTF-8 text (a malformed byte counts as U+FFFD).
WipingVector<char32_t> code_points(std::string_view text);
/// Unicode White_Space.
bool is_unicode_space(char32_t c) noexcept;
/// The UTF-8 bytes of a scalar value into `out`; their count.
std::size_t encode_utf8(char32_t c, char out[4]) noexcept;

/// Shannon entropy in bits of sorted symbols (distinct ones summed in ascending order), and how
/// many distinct symbols there are.
template <class List>
std::pair<double, std::size_t> sorted_entropy(const List& sorted) {
  const double n = static_cast<double>(sorted.size());
  double h = 0.0;
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    const double p = static_cast<double>(j - i) / n;
    h -= p * std::log2(p);
    ++distinct;
    i = j;
  }
  return {h, distinct};
}

}  // namespace orvane::entropy::detail
