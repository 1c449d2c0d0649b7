#pragma once
// An optional whose value lives on the heap: one pointer wide, for blocks a record rarely holds
// (a million records then carry eight bytes each instead of the block's full size). Copies are
// deep; reads and writes go as those of std::optional.

#include <compare>
#include <memory>
#include <optional>
#include <utility>

#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

template <class T>
class HeapOptional {
 public:
  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}
  HeapOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}
  HeapOptional(std::optional<T> value) {
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  HeapOptional(const HeapOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }
  HeapOptional& operator=(T value) {
    if (value_) *value_ = std::move(value);
    else value_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }
  template <class... A> T& emplace(A&&... args) {
    value_ = std::make_unique<T>(std::forward<A>(args)...);
    return *value_;
  }
  void reset() noexcept { value_.reset(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.value_; }

 private:
  std::unique_ptr<T> value_;
};

template <class T> void read_value(serial::Source& s, HeapOptional<T>& v) {
  std::optional<T> inner;
  serial::read_value(s, inner);
  v = HeapOptional<T>(std::move(inner));
}

template <class T> void write_value(serial::Sink& s, const HeapOptional<T>& v) {
  if (!v) return s.none();
  s.some_begin();
  write_value(s, *v);
  s.some_end();
}

}  // namespace orvane::core

namespace orvane::core::serial {
// Absent when missing and left out under kSkipNone, as std::optional.
template <class T> struct is_optional<HeapOptional<T>> : std::true_type {};
}  // namespace orvane::core::serial
