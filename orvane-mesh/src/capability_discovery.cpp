/*
 * Builds the errors of capability discovery and decides whether an offered capability answers a
 * query. A match goes from domain to operation to version, with the cheap string tests first and
 * parse_version used only when the query asks for a version. A cache key is made from a query's
 * domain and operation, quoted so that different operations cannot give the same text.
 */
#include "orvane/mesh/capability_discovery.hpp"

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"

namespace orvane::mesh {

// In each of these factories the text is formatted first, because the argument is moved into the
// error afterwards.
DiscoveryError DiscoveryError::not_found(std::string domain) {
  auto what = fmt::format("No veltan found providing capability: {}", domain);
  return {Kind::NotFound, std::move(domain), what};
}
DiscoveryError DiscoveryError::backend_unavailable(std::string reason) {
  auto what = fmt::format("Discovery backend unavailable: {}", reason);
  return {Kind::BackendUnavailable, std::move(reason), what};
}
DiscoveryError DiscoveryError::communication(std::string reason) {
  auto what = fmt::format("Communication error: {}", reason);
  return {Kind::Communication, std::move(reason), what};
}
DiscoveryError DiscoveryError::ambiguous(std::string capability) {
  auto what = fmt::format("Multiple veltans provide capability (ambiguous): {}", capability);
  return {Kind::Ambiguous, std::move(capability), what};
}

namespace {
// Digits after an optional "+", within range, white space around them ignored.
std::optional<std::uint32_t> read_part(std::string_view s) {
  return core::env::parse_unsigned<std::uint32_t>(core::env::trim(s));
}
}  // namespace

// Only the major part is required: "2" gives 2.0.0 and "1.4.x" gives 1.4.0, while "" and "v1.2"
// give nothing. Parts after the third are ignored.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> parse_version(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The loop pushes at least one part, even for empty text, so parts[0] exists.
  auto major = read_part(parts[0]);
  if (!major) return std::nullopt;
  std::uint32_t minor = parts.size() > 1 ? read_part(parts[1]).value_or(0) : 0;
  std::uint32_t patch = parts.size() > 2 ? read_part(parts[2]).value_or(0) : 0;
  return std::make_tuple(*major, minor, patch);
}

// An offer without an operation fails a query that names one, but a query without one accepts
// either. For a required 1.2.3, versions 1.2.3, 1.2.9 and 1.3.0 match, while 1.2.2 and 2.0.0 do
// not.
bool Capability::matches(const CapabilityQuery& q) const {
  if (domain != q.domain) return false;
  if (q.operation && (!operation || *operation != *q.operation)) return false;
  if (!q.version_req) return true;
  auto have = parse_version(version);
  if (!have) return false;
  auto want = parse_version(*q.version_req);
  // A requirement that cannot be parsed sets no limit, whereas an offered version that cannot be
  // parsed has already failed above.
  if (!want) return true;
  auto [hm, hn, hp] = *have;
  auto [wm, wn, wp] = *want;
  if (hm != wm) return false;
  if (hn == wn) return hp >= wp;
  return hn > wn;
}

// Domain "viz" without an operation gives viz:None, and with operation draw it gives
// viz:Some("draw"). An operation named None therefore stays distinct from a missing one.
std::string cache_key(const CapabilityQuery& q) {
  std::string key = q.domain + ":";
  if (!q.operation) return key + "None";
  key += "Some(\"";
  for (unsigned char c : *q.operation) {
    switch (c) {
      case '"': key += "\\\""; break;
      case '\\': key += "\\\\"; break;
      case '\n': key += "\\n"; break;
      case '\r': key += "\\r"; break;
      case '\t': key += "\\t"; break;
      case '\0': key += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) key += fmt::format("\\u{{{:x}}}", c);
        else key += static_cast<char>(c);
    }
  }
  key += "\")";
  return key;
}

}  // namespace orvane::mesh
