#include "orvane/render/export_page.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "orvane/core/log/log.hpp"

namespace orvane::render {

namespace {

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\" /><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"
    "<title>Orvane Export</title><style>body{margin:0;display:flex;justify-content:center;align-items:center;"
    "min-height:100vh;background:#1a1a2e}svg{max-width:100%;height:auto;background:#fff}";
constexpr std::string_view kHeadEnd = "</style></head>\n<body>\n";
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

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The start tag of the document's root element, after the prolog (declaration, comments,
// doctype), if that root is an `svg` element; its text up to the closing ">" or "/>".
std::optional<std::string_view> root_svg_tag(std::string_view s) {
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && is_xml_space(s[i])) ++i;
    const std::string_view rest = s.substr(i);
    std::string_view close;
    if (rest.starts_with("<?")) close = "?>";
    else if (rest.starts_with("<!--")) close = "-->";
    else if (rest.starts_with("<!")) close = ">";
    else break;
    const auto end = rest.find(close, 2);
    if (end == std::string_view::npos) return std::nullopt;
    i += end + close.size();
  }
  const std::string_view rest = s.substr(i);
  if (!starts_with_ci(rest, "<svg") || rest.size() == 4 || !(is_xml_space(rest[4]) || rest[4] == '>' || rest[4] == '/'))
    return std::nullopt;
  char quote = 0;
  for (std::size_t k = 4; k < rest.size(); ++k) {
    if (quote) {
      if (rest[k] == quote) quote = 0;
    } else if (rest[k] == '"' || rest[k] == '\'') {
      quote = rest[k];
    } else if (rest[k] == '>') {
      return rest.substr(0, k);
    }
  }
  return std::nullopt;
}

// The value of the attribute `lower_name` in a start tag, without its quotes; names are matched
// without regard to case, as the page's HTML parser reads them.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view lower_name) {
  char quote = 0;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    if (quote) {
      if (tag[k] == quote) quote = 0;
      continue;
    }
    if (tag[k] == '"' || tag[k] == '\'') {
      quote = tag[k];
      continue;
    }
    if (!is_xml_space(tag[k]) || !starts_with_ci(tag.substr(k + 1), lower_name)) continue;
    std::size_t j = k + 1 + lower_name.size();
    while (j < tag.size() && is_xml_space(tag[j])) ++j;
    if (j >= tag.size() || tag[j] != '=') continue;
    ++j;
    while (j < tag.size() && is_xml_space(tag[j])) ++j;
    if (j >= tag.size() || (tag[j] != '"' && tag[j] != '\'')) return std::nullopt;
    const auto close = tag.find(tag[j], j + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(j + 1, close - j - 1);
  }
  return std::nullopt;
}

// The width of the root element's viewBox: the size the picture was laid out for.
std::optional<double> viewbox_width(std::string_view svg) {
  const auto tag = root_svg_tag(svg);
  if (!tag) return std::nullopt;
  const auto box = attribute(*tag, "viewbox");
  if (!box) return std::nullopt;
  double v[4];
  std::size_t at = 0;
  for (double& n : v) {
    while (at < box->size() && (is_xml_space((*box)[at]) || (*box)[at] == ',')) ++at;
    if (at < box->size() && (*box)[at] == '+') ++at;
    const char* first = box->data() + at;
    const auto [ptr, ec] = std::from_chars(first, box->data() + box->size(), n);
    if (ec != std::errc() || ptr == first) return std::nullopt;
    at = static_cast<std::size_t>(ptr - box->data());
  }
  if (!std::isfinite(v[2]) || !std::isfinite(v[3]) || v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return v[2];
}

}  // namespace

std::string wrap_svg_in_html(std::string_view svg) {
  // Without a width of its own an SVG fills the window, however small it was drawn: it is shown
  // at its viewBox width, and only shrinks (keeping its proportions) in a narrower window.
  std::string own_width;
  if (const auto width = viewbox_width(svg)) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, *width).ptr;
    own_width.append("body>svg{width:").append(digits, end).append("px}");
  }
  std::string page;
  page.reserve(kHead.size() + own_width.size() + kHeadEnd.size() + svg.size() + kTail.size());
  page.append(kHead).append(own_width).append(kHeadEnd).append(svg).append(kTail);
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
