#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding is strict: only the
// canonical encoding of some bytes is accepted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::handlers {

std::string base64_encode(std::span<const std::uint8_t> bytes);
/// None for anything but the canonical padded form (stray characters, bad padding, non-zero
/// unused bits).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace orvane::handlers
