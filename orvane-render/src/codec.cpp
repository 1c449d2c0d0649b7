#include "codec.hpp"

namespace orvane::render::detail {

// The tag is read as a one-member object rather than through the enum calls of the source,
// so that tagged values nest (a bold run inside a link inside a paragraph).
std::size_t read_tag(serial::Source& s, std::string_view expected, std::initializer_list<std::string_view> names,
                     bool& has_payload) {
  std::string name;
  if (s.peek() == serial::Kind::String) {
    name = s.string(expected);
    has_payload = false;
  } else {
    if (s.struct_begin("", expected) != serial::StructForm::Map) s.fail_invalid_type("a sequence", expected);
    std::string_view key;
    if (!s.struct_key(key)) s.fail_invalid_length(0, "a map with a single key");
    name = std::string(key);
    has_payload = true;
  }
  std::size_t index = 0;
  for (std::string_view n : names) {
    if (n == name) return index;
    ++index;
  }
  s.fail_unknown_variant(name, serial::one_of(names));
}

void end_tag(serial::Source& s) {
  std::string_view key;
  if (s.struct_key(key)) s.fail_invalid_length(2, "a map with a single key");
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
  if (payload) {
    s.unit("unit variant");
    end_tag(s);
  }
  return index;
}

}  // namespace orvane::render::detail
