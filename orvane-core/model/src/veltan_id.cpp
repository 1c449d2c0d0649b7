#include "orvane/core/model/veltan_id.hpp"

#include <ostream>

namespace orvane::core {

namespace {
const std::shared_ptr<const std::string>& empty_text() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}
}  // namespace

VeltanId::VeltanId() : text_(empty_text()) {}
VeltanId::VeltanId(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
VeltanId::VeltanId(std::string_view text) : text_(std::make_shared<const std::string>(text)) {}

std::ostream& operator<<(std::ostream& os, const VeltanId& id) { return os << id.str(); }

void read_value(serial::Source& s, VeltanId& v) { v = VeltanId(s.string_view("a string")); }
void write_value(serial::Sink& s, const VeltanId& v) { s.string(v.str()); }

}  // namespace orvane::core
