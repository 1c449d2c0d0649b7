#pragma once
// The JSON-RPC 2.0 records: a request, a response and the error object inside a response.
//
// Reading follows the toolkit's rules (map or positional array form, unknown keys skipped,
// duplicates refused). A request's "params" defaults to null and its "id" is required; in a
// response, "result" is present whenever the key is (null included), while an "error" given as
// null counts as absent, and "id" defaults to null. Writing is compact in declaration order, a
// response carrying "result" and "error" only when present.
//
// `BinaryPayload` carries raw bytes; in JSON its "data" is a standard base64 string (padded).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::ipc {

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::string method;
  nlohmann::json params;  // null when absent
  nlohmann::json id;
  friend bool operator==(const JsonRpcRequest&, const JsonRpcRequest&) = default;
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcError> error;
  nlohmann::json id;
  friend bool operator==(const JsonRpcResponse&, const JsonRpcResponse&) = default;
};

struct BinaryPayload {
  std::vector<std::uint8_t> data;
  friend bool operator==(const BinaryPayload&, const BinaryPayload&) = default;
};

void read_value(core::serial::Source& s, JsonRpcError& v);
void write_value(core::serial::Sink& s, const JsonRpcError& v);
void read_value(core::serial::Source& s, JsonRpcRequest& v);
void write_value(core::serial::Sink& s, const JsonRpcRequest& v);
void read_value(core::serial::Source& s, JsonRpcResponse& v);
void write_value(core::serial::Sink& s, const JsonRpcResponse& v);
/// Refuses a "data" that is not a string ("… expected a base64-encoded string") or not base64.
void read_value(core::serial::Source& s, BinaryPayload& v);
void write_value(core::serial::Sink& s, const BinaryPayload& v);

}  // namespace orvane::ipc
