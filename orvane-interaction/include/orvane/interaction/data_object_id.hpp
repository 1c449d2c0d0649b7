#pragma once
// The identity of one data object: a source name and a row key (any JSON value).
// Equality and hash are written together: integers compare by value whatever their sign kind,
// a float never equals an integer (1 and 1.0 are different keys), objects compare key by key.

#include <cstddef>
#include <functional>
#include <string>

#include "orvane/core/serial/json_value.hpp"

namespace orvane::interaction {

struct DataObjectId {
  std::string source;
  core::serial::JsonValue row_key;

  DataObjectId() = default;
  DataObjectId(std::string source_, core::serial::JsonValue key) : source(std::move(source_)), row_key(std::move(key)) {}
  static DataObjectId make(std::string source, nlohmann::json key);

  /// "agent:7", "agent:null", "agent:\"a\"": the source, ":", the key as compact JSON.
  std::string text() const;
  friend bool operator==(const DataObjectId& a, const DataObjectId& b);
};

/// Equality of two row keys under the rules above.
bool row_keys_equal(const nlohmann::json& a, const nlohmann::json& b);
std::size_t row_key_hash(const nlohmann::json& v);

struct DataObjectIdHash {
  std::size_t operator()(const DataObjectId& id) const;
};

void read_value(core::serial::Source& s, DataObjectId& v);
void write_value(core::serial::Sink& s, const DataObjectId& v);

}  // namespace orvane::interaction

template <> struct std::hash<orvane::interaction::DataObjectId> : orvane::interaction::DataObjectIdHash {};
