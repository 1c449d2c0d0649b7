#pragma once
// Identifier of a scene node: an immutable text shared between copies.
//
// Identifiers are copied into map keys, children lists and every flattened entry, so a copy
// only bumps an atomic count; equality, ordering and hashing are over the text bytes.

#include <atomic>
#include <compare>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::scene {

class NodeId {
 public:
  /// The empty identifier (a valid identifier like any other text).
  NodeId() noexcept = default;

  static NodeId from(std::string_view text);
  static NodeId from(const std::string& text) { return from(std::string_view(text)); }
  static NodeId from(const char* text) { return from(std::string_view(text)); }
  static NodeId from(std::span<const char> chars) { return from(std::string_view(chars.data(), chars.size())); }

  NodeId(const NodeId& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  NodeId(NodeId&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  NodeId& operator=(const NodeId& other) noexcept {
    NodeId tmp(other);
    std::swap(rep_, tmp.rep_);
    return *this;
  }
  NodeId& operator=(NodeId&& other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~NodeId() { release(); }

  std::string_view view() const noexcept { return rep_ ? std::string_view(rep_->data(), rep_->size) : std::string_view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return rep_ == nullptr || rep_->size == 0; }

  /// Whether two identifiers share one text buffer (copies do).
  bool shares_text_with(const NodeId& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const NodeId& a, const NodeId& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const NodeId& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }

 private:
  struct Rep {
    std::atomic<std::size_t> refs;
    std::size_t size;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  void release() noexcept;
  Rep* rep_ = nullptr;
};

/// Hash and equality that accept plain text, so maps keyed by NodeId are searched by text.
struct NodeIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const NodeId& id) const noexcept { return (*this)(id.view()); }
};
struct NodeIdEqual {
  using is_transparent = void;
  bool operator()(const NodeId& a, const NodeId& b) const noexcept { return a == b; }
  bool operator()(const NodeId& a, std::string_view b) const noexcept { return a.view() == b; }
  bool operator()(std::string_view a, const NodeId& b) const noexcept { return a == b.view(); }
};

/// Writes the text as it is: no quotes, no escapes.
std::ostream& operator<<(std::ostream& os, const NodeId& id);

void read_value(core::serial::Source& s, NodeId& v);
void write_value(core::serial::Sink& s, const NodeId& v);

}  // namespace orvane::scene

template <> struct std::hash<orvane::scene::NodeId> {
  std::size_t operator()(const orvane::scene::NodeId& id) const noexcept { return orvane::scene::NodeIdHash{}(id); }
};

template <> struct fmt::formatter<orvane::scene::NodeId> : fmt::formatter<std::string_view> {
  template <class Ctx> auto format(const orvane::scene::NodeId& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(id.view(), ctx);
  }
};
