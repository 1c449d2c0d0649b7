#pragma once
// The client side's vocabulary: one item of an answer streamed as newline-delimited JSON (one
// object per line: {"data":...}, {"progress":{...}}, {"end":{...}}, {"error":{...}}), the error
// of a JSON-RPC response, and the phase in which a call failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::server {

namespace stream_item {
struct Data { core::serial::JsonValue payload; };
/// `percent` is a fraction: 0.25 is a quarter done.
struct Progress { double percent = 0.0; std::string message; };
struct End { std::optional<core::serial::JsonValue> summary; };
struct Error { std::int64_t code = 0; std::string message; };
}  // namespace stream_item

struct StreamItem {
  std::variant<stream_item::Data, stream_item::Progress, stream_item::End, stream_item::Error> value;

  /// The compact JSON and a line feed; "" when the item cannot be written.
  std::string to_ndjson_line() const;
  /// One item from a line (white space around it allowed). Throws core::serial::ReadError.
  static StreamItem parse_ndjson_line(std::string_view line);
  /// "Data({...})", "Progress(50%: halfway)", "End(summary=true)", "Error(-1: boom)".
  std::string display() const;
};

void read_value(core::serial::Source& s, StreamItem& v);
void write_value(core::serial::Sink& s, const StreamItem& v);

/// The code and message of a JSON-RPC response's "error"; none without one, or when the code is
/// not an integer in the signed 64-bit range. A message that is not a string reads as "".
std::optional<std::pair<std::int64_t, std::string>> extract_rpc_error(const nlohmann::json& response);

/// Where an IPC call failed.
struct IpcErrorPhase {
  enum class Kind { Connect, Write, Read, InvalidJson, JsonRpc, Timeout, Serialization };
  Kind kind = Kind::Connect;
  std::string message;
  std::int64_t code = 0;  // JsonRpc only

  static IpcErrorPhase json_rpc(std::int64_t code, std::string message) {
    return {Kind::JsonRpc, std::move(message), code};
  }
  /// "Connect: {}", ..., "JSON-RPC error (code {}): {}".
  std::string display() const;
};

}  // namespace orvane::server
