#pragma once
// The JSON-like value of the open `properties` map of a service description. Untagged in every
// form: a value stands in the document as a bare JSON or RON value. Every number is a 64-bit
// float; objects are unordered hash maps (no order is kept or promised).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane/core/base/seeded_hash.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

class PropertyValue {
 public:
  using Object = SeededMap<PropertyValue>;
  using Array = std::vector<PropertyValue>;
  struct Null {
    bool operator==(const Null&) const = default;
  };
  /// The alternatives, in the order reading tries them.
  enum class Kind : std::uint8_t { String, Number, Bool, Object, Array, Null };
  using Variant = std::variant<std::string, double, bool, Object, Array, Null>;

  PropertyValue() : value_(Null{}) {}
  PropertyValue(Null) : value_(Null{}) {}
  PropertyValue(std::string s) : value_(std::move(s)) {}
  PropertyValue(std::string_view s) : value_(std::string(s)) {}
  PropertyValue(const char* s) : value_(std::string(s)) {}
  PropertyValue(bool b) : value_(b) {}
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  PropertyValue(T n) : value_(static_cast<double>(n)) {}
  PropertyValue(Object o) : value_(std::move(o)) {}
  PropertyValue(Array a) : value_(std::move(a)) {}

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& variant() const noexcept { return value_; }
  Variant& variant() noexcept { return value_; }

  bool is_null() const noexcept { return kind() == Kind::Null; }
  /// The held alternative, or null when the value is of another kind.
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&value_); }
  const double* if_number() const noexcept { return std::get_if<double>(&value_); }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&value_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&value_); }
  Object* if_object() noexcept { return std::get_if<Object>(&value_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&value_); }
  Array* if_array() noexcept { return std::get_if<Array>(&value_); }

  /// A `Number` in 0..255, truncated toward zero; none for anything else (NaN, other kinds).
  std::optional<std::uint8_t> as_u8() const noexcept;

  bool operator==(const PropertyValue&) const = default;

 private:
  Variant value_;
};

/// Reading buffers the value and takes the first alternative that accepts it, else fails with
/// "data did not match any variant of untagged enum PropertyValue".
void read_value(serial::Source& s, PropertyValue& v);
/// Writing: a non-finite number is JSON null (RON NaN/inf/-inf); `Null` is JSON null, RON ().
void write_value(serial::Sink& s, const PropertyValue& v);

/// Compact JSON text of one value.
std::string to_json_string(const PropertyValue& v);

}  // namespace orvane::core
