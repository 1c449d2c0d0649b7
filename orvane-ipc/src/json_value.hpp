#pragma once
// Generic JSON values read with the system's own reader (its messages and positions).

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::ipc::detail {

/// One JSON value, nothing but white space after it; throws core::serial::ReadError.
nlohmann::json parse_json_value(std::string_view text);

}  // namespace orvane::ipc::detail
