#pragma once
// The answer of a content handler, independent of the HTTP server: the web layer copies it
// into its own response type.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::content {

struct ContentResponse {
  unsigned status = 200;
  std::string content_type;
  /// Cache lifetime in seconds; 0 sends no Cache-Control header.
  std::uint64_t max_age = 0;
  /// Further headers, in order (Vary, Content-Security-Policy).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The Cache-Control value, or empty when there is none.
  std::string cache_control() const;
};

inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kPlainType = "text/plain; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

/// Keeps rendered notebook markup inert: no scripts, no outside requests, inline styles only.
inline constexpr std::string_view kNotebookCsp =
    "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'";

/// Status 200 with the body; a content type holding a control byte other than tab becomes
/// "application/octet-stream".
ContentResponse build_response(std::string body, std::string_view content_type, std::uint64_t max_age);
/// A short plain-text answer without a cache header.
ContentResponse text_response(unsigned status, std::string body);
ContentResponse not_found();

}  // namespace orvane::content
