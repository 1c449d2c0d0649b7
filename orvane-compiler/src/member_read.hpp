#pragma once
// Readers of members of free-form JSON payloads (game scenes, soundscapes, genome segments,
// circular-map arcs): a key read from anything but an object finds nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::compiler {

inline const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
/// A JSON number of any kind as a double.
inline std::optional<double> member_number(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = member(v, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}
/// A non-negative integer, whether held as unsigned or as signed.
inline std::optional<std::uint64_t> unsigned_value(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}
inline std::optional<std::uint64_t> member_unsigned(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = member(v, key);
  if (m == nullptr) return std::nullopt;
  return unsigned_value(*m);
}
inline const std::string* member_text(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return nullptr;
  return &m->get_ref<const std::string&>();
}
/// A two-element array of numbers.
inline std::optional<std::pair<double, double>> member_pair(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = member(v, key);
  if (m == nullptr || !m->is_array() || m->size() < 2 || !(*m)[0].is_number() || !(*m)[1].is_number()) {
    return std::nullopt;
  }
  return std::pair<double, double>{(*m)[0].get<double>(), (*m)[1].get<double>()};
}

}  // namespace orvane::compiler
