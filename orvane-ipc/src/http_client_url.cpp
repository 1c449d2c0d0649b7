/*
 * Builds the client's errors, turns response bytes into text and splits URLs into the parts a
 * request needs. HttpUrl::parse() checks the characters first, then cuts off scheme, authority and
 * target, and throws an InvalidUri error at the first part it cannot accept. An IPv6 host is kept
 * without its brackets, the form the address parser takes, and host_header() puts them back.
 */
#include <utility>

#include "orvane/ipc/http_client.hpp"

#include <cctype>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "http_connection.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane::ipc {

// ---- errors ----

void http_detail::wipe_bytes(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

// Works in whole milliseconds and cuts off the rest: 1500 ms prints as 1.500 and becomes 1.5s,
// 10000 ms gives 10s, and less than 1 ms gives 0s. The loop needs no check for an empty string, as
// the % test leaves a non-zero decimal to stop at.
std::string http_detail::seconds_text(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

using http_detail::seconds_text;


// The factories pass the kind, the full message and the bare detail, in that order.
HttpClientError HttpClientError::invalid_uri(std::string m) { return {Kind::InvalidUri, "invalid URI: " + m, m}; }
HttpClientError HttpClientError::request(std::string m) { return {Kind::Request, "HTTP request failed: " + m, m}; }
HttpClientError HttpClientError::timeout(std::chrono::nanoseconds limit) {
  std::string t = seconds_text(limit);
  return {Kind::Timeout, "HTTP request timed out after " + t, t};
}
HttpClientError HttpClientError::body(std::string m) { return {Kind::Body, "failed to read response body: " + m, m}; }
HttpClientError HttpClientError::json(std::string m) { return {Kind::Json, "JSON parse error: " + m, m}; }

namespace {
/// Index of the first byte that does not begin or continue a well-formed UTF-8 sequence.
std::size_t utf8_valid_up_to(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence; 0 marks a byte that cannot lead one, such as
    // a continuation byte.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end counts as invalid from its lead byte: the bytes 61 C3 give 1.
    if (n == 0 || i + n > s.size() || !core::env::is_valid_utf8(s.substr(i, n))) return i;
    i += n;
  }
  return i;
}
}  // namespace

std::string HttpResponse::text() && {
  std::string s(body.begin(), body.end());
  const std::size_t valid = utf8_valid_up_to(s);
  if (valid != s.size())
    throw HttpClientError::body(fmt::format("invalid UTF-8: invalid utf-8 sequence of 1 bytes from index {}", valid));
  return s;
}

// ---- URLs ----

namespace {
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}
// Spaces, control bytes and non-ASCII text are refused, so they must come percent-encoded.
bool is_uri_char(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' && c != '|' && c != '}'; }
}  // namespace

HttpUrl HttpUrl::parse(std::string_view text) {
  if (text.empty()) throw HttpClientError::invalid_uri("empty string");
  for (unsigned char c : text) {
    if (!is_uri_char(c)) throw HttpClientError::invalid_uri("invalid uri character");
  }
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    throw HttpClientError::invalid_uri("invalid format");
  HttpUrl url;
  // Lowercased because the default port and host_header() compare the scheme with lower-case
  // names.
  for (char c : text.substr(0, sep)) {
    if (!is_scheme_char(c)) throw HttpClientError::invalid_uri("invalid scheme");
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(sep + 3);
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  // A fragment is meant for the client alone and is not part of the request.
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // User information is dropped. The last @ ends it, so a@b@h leaves h.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) throw HttpClientError::invalid_uri("empty host");

  std::string_view port_text;
  bool has_port = false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw HttpClientError::invalid_uri("invalid authority");
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6 = true;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(url.host, ec);
    if (ec) throw HttpClientError::invalid_uri("invalid authority");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw HttpClientError::invalid_uri("invalid authority");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      // With a second colon the start of the port would be ambiguous, so an IPv6 address needs its
      // brackets.
      if (authority.find(':') != colon) throw HttpClientError::invalid_uri("invalid authority");
      port_text = authority.substr(colon + 1);
      has_port = true;
      authority = authority.substr(0, colon);
    }
    if (authority.empty()) throw HttpClientError::invalid_uri("empty host");
    url.host = std::string(authority);
  }
  // A colon with nothing after it, as in "h:", takes the default port, as if it were not there.
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // Refuses a missing number or an overflow, trailing characters as in 80a, and values such as
    // 65536, which the cast below would turn into 0.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || value > 65535)
      throw HttpClientError::invalid_uri("invalid port");
    url.port = static_cast<std::uint16_t>(value);
  } else {
    // A scheme other than http and https is accepted here, with port 0 when the URL names none.
    url.port = url.scheme == "https" ? 443 : url.scheme == "http" ? 80 : 0;
  }
  url.target = target.empty() ? "/" : std::string(target);
  // The path in a request line begins with a slash: "?a=1" becomes "/?a=1".
  if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

// The port is left out only where it is the default: https on 443 gives "h", http on 443 gives
// "h:443".
std::string HttpUrl::host_header() const {
  std::string h = ipv6 ? "[" + host + "]" : host;
  const std::uint16_t own = scheme == "https" ? 443 : 80;
  if (port != own) h += ":" + std::to_string(port);
  return h;
}

}  // namespace orvane::ipc
