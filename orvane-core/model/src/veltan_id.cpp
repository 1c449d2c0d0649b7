#include "orvane/core/model/veltan_id.hpp"

#include <ostream>

namespace orvane::core {

const std::string& VeltanId::empty_text() noexcept {
  static const std::string empty;
  return empty;
}

VeltanId::VeltanId(std::string text) : text_(text.empty() ? nullptr : new Text{{1}, std::move(text)}) {}
VeltanId::VeltanId(std::string_view text) : text_(text.empty() ? nullptr : new Text{{1}, std::string(text)}) {}

std::ostream& operator<<(std::ostream& os, const VeltanId& id) { return os << id.str(); }

void read_value(serial::Source& s, VeltanId& v) { v = VeltanId(s.string_view("a string")); }
void write_value(serial::Sink& s, const VeltanId& v) { s.string(v.str()); }

}  // namespace orvane::core
