/*
 * Makes, parses and prints 16-byte identifiers, and builds the error type that parsing throws. A
 * new id takes its bytes from the kernel's random source. `parse` accepts four spellings, but
 * `as_str` gives a single one, lower-case with hyphens, which the serial writer uses and the
 * serial reader passes back to `parse`.
 */
#include "orvane/core/model/instance_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <ostream>
#include <system_error>

namespace orvane::core {

namespace {

std::string_view prefix(InstanceError::Kind k) {
  switch (k) {
    case InstanceError::Kind::InvalidId: return "Invalid instance ID: ";
    case InstanceError::Kind::NotFound: return "Instance not found: ";
    case InstanceError::Kind::Io: return "IO error: ";
    case InstanceError::Kind::Parse: return "Parse error: ";
    case InstanceError::Kind::Serialize: return "Serialize error: ";
    case InstanceError::Kind::Directory: return "Directory error: ";
  }
  return "";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void invalid(const std::string& reason) {
  throw InstanceError(InstanceError::Kind::InvalidId, "Invalid UUID: " + reason);
}

}  // namespace

// `what()` carries the prefix while `text()` stays bare. The base is initialised first, so `text`
// is still whole when it is joined and is moved only afterwards.
InstanceError::InstanceError(Kind kind, std::string text)
    : std::runtime_error(std::string(prefix(kind)) + text), kind_(kind), text_(std::move(text)) {}

void secure_random_bytes(void* out, std::size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  // `getrandom` may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on with the remainder until the buffer is full.
  while (len > 0) {
    const ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

InstanceId::InstanceId() {
  secure_random_bytes(bytes_.data(), bytes_.size());
  // Only the upper bits are overwritten: 0xff becomes 0x4f here and 0xbf in byte 8, leaving 122
  // random bits.
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0f) | 0x40);  // version 4
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
}

// Takes the bytes as given, without setting version or variant bits.
InstanceId InstanceId::from_bytes(const std::array<std::uint8_t, 16>& bytes) noexcept { return InstanceId(bytes); }

InstanceId InstanceId::parse(std::string_view text) {
  std::string_view t = text;
  // Only the all-lower and all-upper prefixes are removed. This form and the braced one both
  // shrink to 36 characters, so hyphens are required in them.
  if (t.size() == 45 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:")) t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  bool hyphenated = false;
  if (t.size() == 36) hyphenated = true;
  else if (t.size() != 32) invalid("invalid length: expected 32 or 36 characters, found " + std::to_string(text.size()));
  std::array<std::uint8_t, 16> b{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      // Positions in this message and the next count from 1 within the text left after stripping.
      if (c != '-') invalid("invalid group separator at character " + std::to_string(i + 1));
      continue;
    }
    const int v = hex_digit(c);
    if (v < 0) invalid("invalid character at position " + std::to_string(i + 1));
    // The first digit of a pair fills the high half: "4f" gives 0x40, then 0x4f. `digit` skips
    // hyphens, so both lengths supply exactly 32 digits for 16 bytes.
    b[digit / 2] = static_cast<std::uint8_t>(b[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return InstanceId(b);
}

std::string InstanceId::as_str() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0f]);
  }
  return out;
}

std::string random_uuid_v4() { return InstanceId().as_str(); }

std::ostream& operator<<(std::ostream& os, const InstanceId& id) { return os << id.as_str(); }

void read_value(serial::Source& s, InstanceId& v) {
  s.newtype_begin("InstanceId");
  const std::string text = s.string("a formatted UUID string");
  try {
    v = InstanceId::parse(text);
  } catch (const InstanceError& e) {
    // Passes on the bare text, so a bad id is reported as a failure of the source and not as an
    // `InstanceError`.
    s.fail(e.text());
  }
  s.newtype_end();
}

void write_value(serial::Sink& s, const InstanceId& v) {
  s.newtype_begin("InstanceId");
  s.string(v.as_str());
  s.newtype_end();
}

}  // namespace orvane::core
