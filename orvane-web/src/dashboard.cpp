/*
 * Supplies the built-in dashboard page, its content security policy and its icon. The policy and
 * the icon's address are worked out on first use and kept in function-local statics, so the
 * returned views outlive the call. index_handler joins the page and policy into a response and
 * shares one set of compressed forms among requests, while svg_with_page_icon puts the page's icon
 * into an SVG document.
 */
#include "orvane/web/dashboard.hpp"

#include <string>

namespace orvane::web {

// Written by the build from page/dashboard.html.
extern const char kDashboardPage[];
extern const std::size_t kDashboardPageSize;
extern const char kDashboardScriptSha256[];  // hexadecimal

namespace {

std::string base64(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Three bytes form one 24-bit group, with zeros for those past the end; '=' then marks the
    // missing ones. A 32-byte digest gives 44 characters, the last of them '='.
    const unsigned v = (data[i] << 16) | (i + 1 < n ? data[i + 1] << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string make_csp() {
  unsigned char digest[32];
  // Expects digits or lowercase a to f: 'c' gives 12.
  auto nibble = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(nibble(kDashboardScriptSha256[2 * i]) << 4 | nibble(kDashboardScriptSha256[2 * i + 1]));
  // A CSP hash source is the base64 of the raw digest, so the hexadecimal text has to be decoded
  // first.
  return "default-src 'self'; script-src 'sha256-" + base64(digest, 32) +
         "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace

std::string_view dashboard_page() { return {kDashboardPage, kDashboardPageSize}; }

std::string_view dashboard_csp() {
  static const std::string csp = make_csp();
  return csp;
}

std::string_view page_icon() {
  static const std::string_view href = [] {
    const std::string_view page = dashboard_page();
    constexpr std::string_view kLink = "<link rel=\"icon\" href=\"";
    const auto at = page.find(kLink);
    // Without the link the icon is empty, and svg_with_page_icon then returns its input unchanged.
    if (at == std::string_view::npos) return std::string_view();
    const auto begin = at + kLink.size();
    return page.substr(begin, page.find('"', begin) - begin);
  }();
  return href;
}

std::string svg_with_page_icon(std::string svg) {
  const auto root = svg.find("<svg");
  const auto end = root == std::string::npos ? std::string::npos : svg.find('>', root);
  // A root ending in "/>" has no inside where a link could go.
  if (end == std::string::npos || svg[end - 1] == '/' || page_icon().empty()) return svg;
  // The namespace is needed because SVG is XML: without it the link would be an unknown SVG
  // element instead of an XHTML one.
  svg.insert(end + 1, "<link xmlns=\"http://www.w3.org/1999/xhtml\" rel=\"icon\" href=\"" + std::string(page_icon()) + "\"/>");
  return svg;
}

Handler index_handler() {
  // The page is compressed once per encoding, not per request.
  auto forms = std::make_shared<const EncodedForms>(dashboard_page());
  return [forms](Request&) -> boost::asio::awaitable<Response> {
    Response r;
    r.headers.set("content-type", "text/html; charset=utf-8");
    r.headers.set("content-security-policy", std::string(dashboard_csp()));
    r.body = std::string(dashboard_page());
    r.encoded = forms;
    r.unchanged = [] { return true; };
    co_return r;
  };
}

}  // namespace orvane::web
