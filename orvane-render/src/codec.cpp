#include "codec.hpp"

namespace orvane::render::detail {

std::size_t read_tag(serial::Source& s, std::string_view expected, std::initializer_list<std::string_view> names,
                     bool& has_payload) {
  const std::string name = s.enum_variant(expected);
  std::size_t index = 0;
  for (std::string_view n : names) {
    if (n == name) {
      has_payload = s.enum_has_payload();
      return index;
    }
    ++index;
  }
  s.fail_unknown_variant(name, serial::one_of(names));
}

std::size_t read_struct_tag(serial::Source& s, std::string_view expected,
                            std::initializer_list<std::string_view> names) {
  bool payload = false;
  const std::size_t index = read_tag(s, expected, names, payload);
  if (!payload) s.fail_invalid_type("unit variant", "struct variant");
  return index;
}

std::size_t read_unit_tag(serial::Source& s, std::string_view expected, std::initializer_list<std::string_view> names) {
  bool payload = false;
  const std::size_t index = read_tag(s, expected, names, payload);
  s.enum_unit();
  return index;
}

}  // namespace orvane::render::detail
