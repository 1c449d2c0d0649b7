#pragma once
// The free JSON value is core's; records here keep calling it by this name.
#include "orvane/core/serial/json_value.hpp"

namespace orvane::types {
using core::serial::JsonValue;
using core::serial::write_json_value;
}  // namespace orvane::types
