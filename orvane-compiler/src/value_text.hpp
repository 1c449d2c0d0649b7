#pragma once
// Texts of generic JSON values, through the core writer (keys sorted, non-finite as null).

#include <string>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"

namespace orvane::compiler {

inline void append_compact_text(std::string& out, const nlohmann::json& v) {
  core::serial::JsonTextSink sink(out);
  core::serial::write_json_value(sink, v);
}
inline std::string compact_text(const nlohmann::json& v) {
  std::string out;
  append_compact_text(out, v);
  return out;
}
/// A string's own content; any other value's compact JSON text.
inline std::string category_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return compact_text(v);
}

}  // namespace orvane::compiler
