#pragma once
// The identity of one service: an immutable, shared text. Copies share the bytes; equality and
// hashing go by the text, so maps keyed by `VeltanId` can be searched with plain text.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

class VeltanId {
 public:
  /// The empty id.
  VeltanId();
  /// Takes the text over (copied once into the shared storage).
  VeltanId(std::string text);
  VeltanId(std::string_view text);
  VeltanId(const char* text) : VeltanId(std::string_view(text)) {}

  std::string_view str() const noexcept { return *text_; }
  const std::string& as_string() const noexcept { return *text_; }

  friend bool operator==(const VeltanId& a, const VeltanId& b) noexcept {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend bool operator==(const VeltanId& a, std::string_view b) noexcept { return *a.text_ == b; }
  friend bool operator==(const VeltanId& a, const std::string& b) noexcept { return *a.text_ == b; }
  friend bool operator==(const VeltanId& a, const char* b) noexcept { return *a.text_ == b; }
  friend auto operator<=>(const VeltanId& a, const VeltanId& b) noexcept { return *a.text_ <=> *b.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

/// Writes the text exactly.
std::ostream& operator<<(std::ostream& os, const VeltanId& id);

/// Transparent hash: an id hashes as its text (heterogeneous lookup with std::equal_to<>).
struct VeltanIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  std::size_t operator()(const VeltanId& id) const noexcept { return (*this)(id.str()); }
  std::size_t operator()(const std::string& s) const noexcept { return (*this)(std::string_view(s)); }
  std::size_t operator()(const char* s) const noexcept { return (*this)(std::string_view(s)); }
};

/// JSON: a string; RON: a string literal.
void read_value(serial::Source& s, VeltanId& v);
void write_value(serial::Sink& s, const VeltanId& v);

}  // namespace orvane::core

template <> struct std::hash<orvane::core::VeltanId> {
  std::size_t operator()(const orvane::core::VeltanId& id) const noexcept {
    return std::hash<std::string_view>{}(id.str());
  }
};
