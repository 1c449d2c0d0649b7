#pragma once
// The health a service description carries. One text form everywhere: the value's name.

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

enum class VeltanHealthStatus : std::uint8_t { Healthy, Warning, Critical, Unknown };

/// "Healthy", "Warning", "Critical", "Unknown".
std::string_view to_string(VeltanHealthStatus h) noexcept;
std::ostream& operator<<(std::ostream& os, VeltanHealthStatus h);

/// JSON: the name as a string, or an object holding only the name with null; RON: the bare name.
void read_value(serial::Source& s, VeltanHealthStatus& v);
void write_value(serial::Sink& s, VeltanHealthStatus v);

}  // namespace orvane::core
