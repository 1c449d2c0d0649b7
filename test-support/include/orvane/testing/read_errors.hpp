#pragma once
// Reading helpers shared by the record tests: the error text of a failed read, or "" on success.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/ron.hpp"

namespace orvane::core::testing {

template <class T> std::string json_error(std::string_view text) {
  try {
    (void)serial::read_json<T>(text);
  } catch (const serial::ReadError& e) {
    return e.what();
  }
  return "";
}

template <class T> std::string tree_error(std::string_view text) {
  try {
    (void)serial::from_value<T>(nlohmann::json::parse(text));
  } catch (const serial::ReadError& e) {
    return e.what();
  }
  return "";
}

template <class T> std::string ron_error(std::string_view text) {
  try {
    (void)serial::read_ron<T>(text);
  } catch (const serial::ReadError& e) {
    return e.what();
  }
  return "";
}

}  // namespace orvane::core::testing
