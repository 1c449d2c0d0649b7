/*
 * Buffers one JSON value from the text, requires the input to end there, and converts the buffer
 * to nlohmann::json.
 */
#include "json_value.hpp"

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::ipc::detail {

nlohmann::json parse_json_value(std::string_view text) {
  namespace serial = core::serial;
  serial::JsonTextSource src(text);
  serial::Content content;
  try {
    content = src.buffer();
    src.finish();
  } catch (const serial::ReadError& e) {
    // Only errors still lacking a position are passed to the source to get one.
    if (e.positioned()) throw;
    src.rethrow_positioned(e);
  }
  return serial::content_to_value(content);
}

}  // namespace orvane::ipc::detail
