/*
 * Builds a double-quoted, escaped form of a text for debug output.
 */
#include "orvane/core/base/debug_form.hpp"

#include <fmt/format.h>

#include "orvane/core/base/escape.hpp"

namespace orvane::debug_form {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const auto e = core::common_escape(c); !e.empty()) out += e;
    else if (c == '\0') out += "\\0";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
    else out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace orvane::debug_form
