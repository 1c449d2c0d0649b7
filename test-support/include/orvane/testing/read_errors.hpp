#pragma once
// The error text of a failed record read, or "" on success: strict JSON text, a JSON tree, RON.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/ron.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::testing {

template <class T> std::string json_error(std::string_view text) {
  return error_text<core::serial::ReadError>([&] { return core::serial::read_json<T>(text); });
}

template <class T> std::string tree_error(std::string_view text) {
  return error_text<core::serial::ReadError>([&] { return core::serial::from_value<T>(nlohmann::json::parse(text)); });
}

template <class T> std::string ron_error(std::string_view text) {
  return error_text<core::serial::ReadError>([&] { return core::serial::read_ron<T>(text); });
}

}  // namespace orvane::testing
