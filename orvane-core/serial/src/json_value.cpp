#include "orvane/core/serial/json_value.hpp"

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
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

namespace {

/// A scalar read whole (no allocation but for a string) as the tree's value.
json scalar_value(const Content& c) {
  switch (c.type()) {
    case Content::Type::Bool: return c.as_bool();
    case Content::Type::Unsigned: return c.as_unsigned();
    case Content::Type::Signed: return c.as_signed();
    case Content::Type::Float: return c.as_float();
    case Content::Type::Null: return nullptr;
    default: return content_to_value(c);
  }
}

/// JSON text straight into the tree, through the reader's own scanning, so that messages,
/// positions and the nesting limit are those of every other read; an object keeps the last of
/// repeated keys. Large documents (a million data rows) skip the buffered copy this way.
void read_tree(JsonTextSource& s, json& out) {
  switch (s.peek()) {
    case Kind::Seq: {
      s.seq_begin("a sequence");
      out = json::array();
      json::array_t& items = *out.get_ptr<json::array_t*>();
      while (s.seq_next()) read_tree(s, items.emplace_back());
      return;
    }
    case Kind::Map: {
      s.map_begin("a map");
      out = json::object();
      json::object_t& members = *out.get_ptr<json::object_t*>();
      while (s.map_next()) {
        // Keys mostly arrive in order: the hint makes each insertion constant time.
        const auto at = members.emplace_hint(members.end(), std::string(s.string_view("a string")), json());
        read_tree(s, at->second);
      }
      return;
    }
    case Kind::String: out = std::string(s.string_view("a string")); return;
    default: out = scalar_value(s.buffer()); return;  // also raises the reader's own errors
  }
}

}  // namespace

void read_value(Source& s, JsonValue& v) {
  if (auto* text = dynamic_cast<JsonTextSource*>(&s)) {
    json tree;
    read_tree(*text, tree);
    v = JsonValue(std::move(tree));
    return;
  }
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
