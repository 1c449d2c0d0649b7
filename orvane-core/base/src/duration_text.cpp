/*
 * Formats a nanosecond count in the largest unit that it fills, without trailing zeros.
 */
#include "orvane/core/base/duration_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace orvane::core {

std::string duration_text(std::chrono::nanoseconds d) {
  struct Unit {
    std::int64_t ns;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  // Negative durations count as zero and come out as 0ns.
  const std::int64_t v = d.count() < 0 ? 0 : d.count();
  for (const auto& u : units) {
    if (v < u.ns && u.ns != 1) continue;
    std::string text = std::to_string(v / u.ns);
    if (const std::int64_t frac = v % u.ns; frac != 0) {
      // Padding keeps the leading zeros: 1'050'000'000 leaves 50'000'000, padded to 050000000 and
      // trimmed to 05, hence 1.05s.
      std::string f = fmt::format("{:0{}}", frac, u.digits);
      f.erase(f.find_last_not_of('0') + 1);
      text += '.' + f;
    }
    return text + u.name;
  }
  return "0ns";
}

}  // namespace orvane::core
