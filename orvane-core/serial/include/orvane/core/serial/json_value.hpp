#pragma once
// A free JSON value carried inside a record (a game scene, a soundscape definition, a genome
// segment). It owns a generic JSON value: objects hold each key once, sorted by key, and numbers
// keep their kind (unsigned, negative integer, float). Copies are deep.

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

class JsonValue {
 public:
  JsonValue() noexcept;  // null
  explicit JsonValue(nlohmann::json value);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  const nlohmann::json& get() const;
  nlohmann::json& get();
  bool is_null() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::unique_ptr<nlohmann::json> value_;  // empty means null
};

/// Reads any value as the generic JSON value; objects keep the last of repeated keys. From JSON
/// text the tree may hold at most 8 times the text it was read from, plus 16 MiB ("too much
/// memory for a value: …").
void read_json_value(Source& s, nlohmann::json& v);
/// Reads any value; objects keep the last of repeated keys.
void read_value(Source& s, JsonValue& v);
/// Compact form: objects with their keys in sorted order, non-finite floats as null.
void write_value(Sink& s, const JsonValue& v);
/// Writes a generic JSON value through a sink (as above).
void write_json_value(Sink& s, const nlohmann::json& v);

}  // namespace orvane::core::serial
