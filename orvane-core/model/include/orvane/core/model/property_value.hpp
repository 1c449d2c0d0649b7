#pragma once
// The JSON-like value of the open `properties` map of a service description. Untagged in every
// form: a value stands in the document as a bare JSON or RON value. Every number is a 64-bit
// float; objects are unordered hash maps (no order is kept or promised). An object is held on
// the heap: services rarely carry one, and every value is then no wider than a text.

#include <cstdint>
#include <memory>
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
  /// An object on the heap; copies are deep and compare by content. A moved-from box reads as
  /// an empty object.
  class ObjectBox {
   public:
    ObjectBox();
    explicit ObjectBox(Object o);
    ObjectBox(const ObjectBox& other);
    ObjectBox(ObjectBox&&) noexcept = default;
    ObjectBox& operator=(const ObjectBox& other);
    ObjectBox& operator=(ObjectBox&&) noexcept = default;
    ~ObjectBox();
    Object& get();
    const Object& get() const noexcept;
    friend bool operator==(const ObjectBox& a, const ObjectBox& b);

   private:
    std::unique_ptr<Object> object_;
  };
  /// The alternatives, in the order reading tries them.
  enum class Kind : std::uint8_t { String, Number, Bool, Object, Array, Null };
  using Variant = std::variant<std::string, double, bool, ObjectBox, Array, Null>;

  PropertyValue() : value_(Null{}) {}
  PropertyValue(Null) : value_(Null{}) {}
  PropertyValue(std::string s) : value_(std::move(s)) {}
  PropertyValue(std::string_view s) : value_(std::string(s)) {}
  PropertyValue(const char* s) : value_(std::string(s)) {}
  PropertyValue(bool b) : value_(b) {}
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  PropertyValue(T n) : value_(static_cast<double>(n)) {}
  PropertyValue(Object o) : value_(ObjectBox(std::move(o))) {}
  PropertyValue(Array a) : value_(std::move(a)) {}

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& variant() const noexcept { return value_; }
  Variant& variant() noexcept { return value_; }

  bool is_null() const noexcept { return kind() == Kind::Null; }
  /// The held alternative, or null when the value is of another kind.
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&value_); }
  const double* if_number() const noexcept { return std::get_if<double>(&value_); }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&value_); }
  const Object* if_object() const noexcept {
    const ObjectBox* box = std::get_if<ObjectBox>(&value_);
    return box ? &box->get() : nullptr;
  }
  Object* if_object() {
    ObjectBox* box = std::get_if<ObjectBox>(&value_);
    return box ? &box->get() : nullptr;
  }
  const Array* if_array() const noexcept { return std::get_if<Array>(&value_); }
  Array* if_array() noexcept { return std::get_if<Array>(&value_); }

  /// A `Number` in 0..255, truncated toward zero; none for anything else (NaN, other kinds).
  std::optional<std::uint8_t> as_u8() const noexcept;

  bool operator==(const PropertyValue&) const = default;

 private:
  Variant value_;
};

inline PropertyValue::ObjectBox::ObjectBox() : object_(std::make_unique<Object>()) {}
inline PropertyValue::ObjectBox::ObjectBox(Object o) : object_(std::make_unique<Object>(std::move(o))) {}
inline PropertyValue::ObjectBox::ObjectBox(const ObjectBox& other) : object_(std::make_unique<Object>(other.get())) {}
inline PropertyValue::ObjectBox& PropertyValue::ObjectBox::operator=(const ObjectBox& other) {
  if (this != &other) object_ = std::make_unique<Object>(other.get());
  return *this;
}
inline PropertyValue::Object& PropertyValue::ObjectBox::get() {
  if (!object_) object_ = std::make_unique<Object>();
  return *object_;
}
inline const PropertyValue::Object& PropertyValue::ObjectBox::get() const noexcept {
  static const Object kEmpty;
  return object_ ? *object_ : kEmpty;
}
inline PropertyValue::ObjectBox::~ObjectBox() = default;
inline bool operator==(const PropertyValue::ObjectBox& a, const PropertyValue::ObjectBox& b) { return a.get() == b.get(); }

/// Reading buffers the value and takes the first alternative that accepts it, else fails with
/// "data did not match any variant of untagged enum PropertyValue".
void read_value(serial::Source& s, PropertyValue& v);
/// Writing: a non-finite number is JSON null (RON NaN/inf/-inf); `Null` is JSON null, RON ().
void write_value(serial::Sink& s, const PropertyValue& v);

/// Compact JSON text of one value.
std::string to_json_string(const PropertyValue& v);

}  // namespace orvane::core
