#include "orvane/core/model/property_value.hpp"

#include <cmath>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::core {

using serial::Content;

std::optional<std::uint8_t> PropertyValue::as_u8() const noexcept {
  const double* n = if_number();
  if (n == nullptr || !(*n >= 0.0 && *n <= 255.0)) return std::nullopt;  // NaN fails both tests
  return static_cast<std::uint8_t>(*n);
}

namespace {

// The alternatives in declaration order over the buffered value. Each kind of buffered value is
// accepted by at most one alternative, so the first match is found by its kind; an object or
// array with one unacceptable member is accepted by none. Texts are moved out of the buffer.
bool from_content(Content& c, PropertyValue& out) {
  switch (c.type()) {
    case Content::Type::String: out = PropertyValue(std::move(c.as_string())); return true;
    case Content::Type::Unsigned: out = PropertyValue(static_cast<double>(c.as_unsigned())); return true;
    case Content::Type::Signed: out = PropertyValue(static_cast<double>(c.as_signed())); return true;
    case Content::Type::Float: out = PropertyValue(c.as_float()); return true;
    case Content::Type::Bool: out = PropertyValue(c.as_bool()); return true;
    case Content::Type::Map: {
      PropertyValue::Object obj;
      obj.reserve(c.map_size());
      auto& flat = c.items();
      for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
        Content& key = flat[i];
        if (key.type() != Content::Type::String) return false;
        PropertyValue item;
        if (!from_content(flat[i + 1], item)) return false;
        obj.insert_or_assign(std::move(key.as_string()), std::move(item));  // the last of two equal keys wins
      }
      out = PropertyValue(std::move(obj));
      return true;
    }
    case Content::Type::Seq: {
      PropertyValue::Array arr;
      arr.reserve(c.items().size());
      for (Content& item : c.items()) {
        if (!from_content(item, arr.emplace_back())) return false;
      }
      out = PropertyValue(std::move(arr));
      return true;
    }
    case Content::Type::Null:
    case Content::Type::Unit: out = PropertyValue(); return true;
    case Content::Type::Char:
    case Content::Type::Some: return false;
  }
  return false;
}

}  // namespace

void read_value(serial::Source& s, PropertyValue& v) {
  // From JSON text a scalar is read straight into its alternative, with the same reads and
  // messages as buffering it would make; objects, arrays and anything unusual are buffered.
  if (s.is_json_text()) {
    auto& text = static_cast<serial::JsonTextSource&>(s);
    switch (text.peek()) {
      case serial::Kind::String: v = PropertyValue(std::string(text.string_view("a string"))); return;
      case serial::Kind::Unsigned:
      case serial::Kind::Signed:
      case serial::Kind::Float: v = PropertyValue(text.number("f64", false)); return;
      case serial::Kind::Bool: v = PropertyValue(text.boolean("a boolean")); return;
      case serial::Kind::Null: text.unit("unit"); v = PropertyValue(); return;
      default: break;
    }
  }
  Content c = s.buffer();
  if (!from_content(c, v)) s.fail_untagged("PropertyValue");
}

void write_value(serial::Sink& s, const PropertyValue& v) {
  switch (v.kind()) {
    case PropertyValue::Kind::String: return s.string(*v.if_string());
    case PropertyValue::Kind::Number: return s.f64(*v.if_number());
    case PropertyValue::Kind::Bool: return s.boolean(*v.if_bool());
    case PropertyValue::Kind::Object:
      s.map_begin();
      for (const auto& [key, item] : *v.if_object()) {
        s.string(key);
        write_value(s, item);
      }
      return s.map_end();
    case PropertyValue::Kind::Array:
      s.seq_begin();
      for (const auto& item : *v.if_array()) write_value(s, item);
      return s.seq_end();
    case PropertyValue::Kind::Null: return s.null();
  }
}

std::string to_json_string(const PropertyValue& v) { return serial::write_json(v); }

}  // namespace orvane::core
