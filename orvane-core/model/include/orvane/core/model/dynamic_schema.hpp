#pragma once
// Self-describing documents: an optional schema version plus a map from top-level key to a
// JSON-like value tree, read from and written to JSON. Failures are `OrvaneError`s (thrown).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/base/error.hpp"
#include "orvane/core/base/seeded_hash.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

struct SchemaVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  /// "MAJOR.MINOR.PATCH", each an optional "+" and decimal digits fitting 32 bits. Throws
  /// `OrvaneError` (InvalidVersion): the input itself when there are not three pieces, else
  /// "Invalid major version: {}" (minor, patch) with the number's fault.
  static SchemaVersion parse(std::string_view text);
  /// "1.2.3".
  std::string to_string() const;

  bool operator==(const SchemaVersion&) const = default;
};

/// JSON: an object with "major", "minor", "patch".
void read_value(serial::Source& s, SchemaVersion& v);
void write_value(serial::Sink& s, const SchemaVersion& v);

class DynamicValue {
 public:
  using Object = SeededMap<DynamicValue>;
  using Array = std::vector<DynamicValue>;
  struct Null {
    bool operator==(const Null&) const = default;
  };
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  using Variant = std::variant<Null, bool, double, std::string, Array, Object>;

  DynamicValue() : value_(Null{}) {}
  DynamicValue(Null) : value_(Null{}) {}
  DynamicValue(bool b) : value_(b) {}
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  DynamicValue(T n) : value_(static_cast<double>(n)) {}
  DynamicValue(std::string s) : value_(std::move(s)) {}
  DynamicValue(std::string_view s) : value_(std::string(s)) {}
  DynamicValue(const char* s) : value_(std::string(s)) {}
  DynamicValue(Array a) : value_(std::move(a)) {}
  DynamicValue(Object o) : value_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& variant() const noexcept { return value_; }
  Variant& variant() noexcept { return value_; }

  bool is_null() const noexcept { return kind() == Kind::Null; }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&value_); }
  const double* if_number() const noexcept { return std::get_if<double>(&value_); }
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&value_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&value_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&value_); }

  /// Every number becomes a 64-bit float (large integers lose precision).
  static DynamicValue from_json_value(const nlohmann::json& j);
  /// Objects take the generic value's sorted key order; a non-finite number becomes null.
  nlohmann::json to_json_value() const;

  bool operator==(const DynamicValue&) const = default;

 private:
  Variant value_;
};

/// Untagged JSON: the value itself. A non-finite number is written as null.
void read_value(serial::Source& s, DynamicValue& v);
void write_value(serial::Sink& s, const DynamicValue& v);

/// The standard conversions to and from the generic JSON value.
void to_json(nlohmann::json& j, const DynamicValue& v);
void from_json(const nlohmann::json& j, DynamicValue& v);

class DynamicData {
 public:
  using Fields = SeededMap<DynamicValue>;

  std::optional<SchemaVersion> version;
  /// Every top-level key but "version".
  Fields fields;

  DynamicData() = default;
  static DynamicData with_version(SchemaVersion v);

  /// Throws `OrvaneError` (Json) "Failed to parse dynamic data from JSON: {}".
  static DynamicData from_json_str(std::string_view text);
  /// Throws `OrvaneError` (Json) "Failed to read file {}: {}", or as `from_json_str`.
  static DynamicData from_json_file(const std::filesystem::path& path);
  /// Pretty JSON, two spaces per level; "version" first when present.
  std::string to_json_string() const;

  const DynamicValue* get(std::string_view key) const;
  void set(std::string key, DynamicValue value);
  /// Key-level overwrite: each key of `other` replaces the whole value here; versions unchanged.
  void merge(const DynamicData& other);

  std::optional<double> get_f64(std::string_view key) const;
  std::optional<std::string_view> get_str(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;

  bool operator==(const DynamicData&) const = default;
};

/// One JSON object: "version" (absent, null, a version text or an object) and the fields.
void read_value(serial::Source& s, DynamicData& v);
void write_value(serial::Sink& s, const DynamicData& v);

}  // namespace orvane::core
