#include "orvane/core/serial/json_value.hpp"

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json_tree.hpp"

namespace orvane::core::serial {
using nlohmann::json;

namespace {
const json& null_json() {
  static const json kNull;
  return kNull;
}
}  // namespace

JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(json value) {
  if (!value.is_null()) value_ = std::make_unique<json>(std::move(value));
}
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) value_ = other.value_ ? std::make_unique<json>(*other.value_) : nullptr;
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

const json& JsonValue::get() const { return value_ ? *value_ : null_json(); }
json& JsonValue::get() {
  if (!value_) value_ = std::make_unique<json>();
  return *value_;
}
bool JsonValue::is_null() const { return !value_ || value_->is_null(); }

bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }

void read_value(Source& s, JsonValue& v) {
  // Through buffered content, which keeps number kinds; the tree keeps the last repeated key.
  v = JsonValue(content_to_value(s.buffer()));
}

void write_json_value(Sink& s, const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return s.boolean(v.get<bool>());
    case json::value_t::number_unsigned: return s.unsigned_int(v.get<std::uint64_t>());
    case json::value_t::number_integer: return s.signed_int(v.get<std::int64_t>());
    case json::value_t::number_float: return s.f64(v.get<double>());
    case json::value_t::string: return s.string(v.get_ref<const std::string&>());
    case json::value_t::array:
      s.seq_begin();
      for (const auto& e : v) write_json_value(s, e);
      return s.seq_end();
    case json::value_t::object:
      s.map_begin();
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        s.string(it.key());
        write_json_value(s, it.value());
      }
      return s.map_end();
    default: return s.null();
  }
}

void write_value(Sink& s, const JsonValue& v) { write_json_value(s, v.get()); }

}  // namespace orvane::core::serial
