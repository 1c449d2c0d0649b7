#include "orvane/render/export_page.hpp"

#include <cstdint>

#include "orvane/core/log/log.hpp"

namespace orvane::render {

namespace {

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\" /><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"
    "<title>Orvane Export</title><style>body{margin:0;display:flex;justify-content:center;align-items:center;"
    "min-height:100vh;background:#1a1a2e}svg{max-width:100%;height:auto;background:#fff}</style></head>\n"
    "<body>\n";
constexpr std::string_view kTail = "\n</body>\n</html>";

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `i`; false (and nothing consumed) otherwise.
bool decode_at(std::string_view s, std::size_t i, char32_t& c, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    c = b0;
    len = 1;
    return true;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return false;
  char32_t v = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    v = (v << 6) | (b & 0x3F);
  }
  c = v;
  len = n;
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (ascii_lower(s[i]) != lower_prefix[i]) return false;
  return true;
}

bool contains_ci(std::string_view s, std::string_view lower_needle) {
  if (s.size() < lower_needle.size()) return false;
  for (std::size_t i = 0; i + lower_needle.size() <= s.size(); ++i)
    if (starts_with_ci(s.substr(i), lower_needle)) return true;
  return false;
}

}  // namespace

std::string wrap_svg_in_html(std::string_view svg) {
  std::string page;
  page.reserve(kHead.size() + svg.size() + kTail.size());
  page.append(kHead).append(svg).append(kTail);
  if (!validate_standalone_html_export(page))
    core::log::warn("orvane::render::export_page", "HTML export validation failed after wrap_svg_in_html");
  return page;
}

bool validate_standalone_html_export(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = 0;
    if (!decode_at(text, i, c, len) || !is_unicode_space(c)) break;
    i += len;
  }
  const std::string_view rest = text.substr(i);
  // A byte-wise prefix cannot end inside a multi-byte character: the prefixes are ASCII.
  if (!starts_with_ci(rest, "<!doctype") && !starts_with_ci(rest, "<html")) return false;
  return contains_ci(rest, "</html>");
}

}  // namespace orvane::render
