#include "path_text.hpp"

#include <string_view>

#include "orvane/core/env.hpp"

namespace orvane::mesh::detail {

std::string path_text(const std::filesystem::path& path) {
  const std::string_view raw = path.native();
  if (core::env::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len != 0 && i + len <= raw.size() && core::env::is_valid_utf8(raw.substr(i, len))) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace orvane::mesh::detail
