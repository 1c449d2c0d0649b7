/*
 * Turns a health status into its name and back through one table, shared by printing, writing and
 * reading.
 */
#include "orvane/core/model/health.hpp"

#include <array>
#include <ostream>
#include <string>

namespace orvane::core {

namespace {
// The position is the enumerator's numeric value: `to_string` indexes with it and `read_value`
// casts it back, so both orders must agree.
constexpr std::array<std::string_view, 4> kNames = {"Healthy", "Warning", "Critical", "Unknown"};
}

std::string_view to_string(VeltanHealthStatus h) noexcept { return kNames[static_cast<std::size_t>(h)]; }

std::ostream& operator<<(std::ostream& os, VeltanHealthStatus h) { return os << to_string(h); }

void read_value(serial::Source& s, VeltanHealthStatus& v) {
  const std::string name = s.enum_variant("enum VeltanHealthStatus");
  std::size_t i = 0;
  while (i < kNames.size() && kNames[i] != name) ++i;
  // Names match exactly, so "healthy" is refused.
  if (i == kNames.size()) {
    s.fail_unknown_variant(name, serial::one_of({kNames[0], kNames[1], kNames[2], kNames[3]}));
  }
  s.enum_unit();
  v = static_cast<VeltanHealthStatus>(i);
}

void write_value(serial::Sink& s, VeltanHealthStatus v) { s.unit_variant(to_string(v)); }

}  // namespace orvane::core
