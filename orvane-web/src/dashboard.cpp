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
  auto nibble = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(nibble(kDashboardScriptSha256[2 * i]) << 4 | nibble(kDashboardScriptSha256[2 * i + 1]));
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
