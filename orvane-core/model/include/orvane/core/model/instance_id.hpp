#pragma once
// The identity of a running instance: a 128-bit UUID, random version 4 when created. Its text
// form is the 36-character lower-case hyphenated UUID; JSON writes that text as a string, RON as a
// one-member tuple around the string.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

/// The error of the instance module; what() is the variant's prefix followed by the text.
class InstanceError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { InvalidId, NotFound, Io, Parse, Serialize, Directory };

  InstanceError(Kind kind, std::string text);
  Kind kind() const noexcept { return kind_; }
  /// The carried text, without the prefix.
  const std::string& text() const noexcept { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

/// Fills `out` from the kernel's random source (getrandom); throws std::system_error on failure.
void secure_random_bytes(void* out, std::size_t len);

/// A fresh random version-4 UUID in its hyphenated lower-case form.
std::string random_uuid_v4();

class InstanceId {
 public:
  /// A fresh random id (never the nil UUID).
  InstanceId();
  static InstanceId from_bytes(const std::array<std::uint8_t, 16>& bytes) noexcept;

  /// Accepts the hyphenated, the 32-digit simple, the braced and the "urn:uuid:" forms, in upper
  /// or lower case. Throws InstanceError (InvalidId) "Invalid UUID: {reason}".
  static InstanceId parse(std::string_view text);

  /// The 36-character lower-case hyphenated text.
  std::string as_str() const;
  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

  friend bool operator==(const InstanceId&, const InstanceId&) = default;
  friend auto operator<=>(const InstanceId&, const InstanceId&) = default;

 private:
  explicit InstanceId(const std::array<std::uint8_t, 16>& b) noexcept : bytes_(b) {}
  std::array<std::uint8_t, 16> bytes_;
};

std::ostream& operator<<(std::ostream& os, const InstanceId& id);

/// JSON: the text as a string; RON: ("text").
void read_value(serial::Source& s, InstanceId& v);
void write_value(serial::Sink& s, const InstanceId& v);

}  // namespace orvane::core

template <> struct std::hash<orvane::core::InstanceId> {
  std::size_t operator()(const orvane::core::InstanceId& id) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes()[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes()[i];
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
