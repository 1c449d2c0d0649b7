#pragma once
// The identity of one service: an immutable, shared text. Copies share the bytes; equality and
// hashing go by the text, so maps keyed by `VeltanId` can be searched with plain text.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

class VeltanId {
 public:
  /// The empty id.
  VeltanId() noexcept = default;
  /// The text copied once into the shared storage.
  VeltanId(const std::string& text) : VeltanId(std::string_view(text)) {}
  VeltanId(std::string_view text);
  VeltanId(const char* text) : VeltanId(std::string_view(text)) {}
  VeltanId(const VeltanId& other) noexcept : text_(other.text_) { retain(); }
  VeltanId(VeltanId&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  VeltanId& operator=(const VeltanId& other) noexcept {
    VeltanId copy(other);
    std::swap(text_, copy.text_);
    return *this;
  }
  VeltanId& operator=(VeltanId&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~VeltanId() { release(); }

  std::string_view str() const noexcept { return text_ ? std::string_view(text_->chars(), text_->size) : std::string_view(); }
  std::string as_string() const { return std::string(str()); }

  friend bool operator==(const VeltanId& a, const VeltanId& b) noexcept { return a.text_ == b.text_ || a.str() == b.str(); }
  friend bool operator==(const VeltanId& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const VeltanId& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const VeltanId& a, const char* b) noexcept { return a.str() == b; }
  friend auto operator<=>(const VeltanId& a, const VeltanId& b) noexcept { return a.str() <=> b.str(); }

 private:
  // One allocation holds the count, the length and the bytes right behind them (a short id takes
  // 24 bytes of heap); the empty id holds none (one pointer per id).
  struct Text {
    std::atomic<std::uint32_t> refs{1};
    std::uint32_t size = 0;
    const char* chars() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    static Text* make(std::string_view text);
    static void destroy(Text* t) noexcept;
  };
  void retain() const noexcept {
    if (text_) text_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (text_ && text_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Text::destroy(text_);
  }
  Text* text_ = nullptr;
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
