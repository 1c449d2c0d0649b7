#include "orvane/server/responses.hpp"

#include "orvane/core/serial/json.hpp"

namespace orvane::server {

ipc::JsonRpcResponse success(nlohmann::json id, nlohmann::json result) {
  ipc::JsonRpcResponse r;
  r.result = std::move(result);
  r.id = std::move(id);
  return r;
}

ipc::JsonRpcResponse error_response(nlohmann::json id, std::int32_t code, std::string message) {
  ipc::JsonRpcResponse r;
  r.error = ipc::JsonRpcError{code, std::move(message), std::nullopt};
  r.id = std::move(id);
  return r;
}

ipc::JsonRpcResponse error_with_data(nlohmann::json id, std::int32_t code, std::string message, nlohmann::json data) {
  ipc::JsonRpcResponse r;
  r.error = ipc::JsonRpcError{code, std::move(message), std::move(data)};
  r.id = std::move(id);
  return r;
}

ParsedLine parse_request_line(std::string_view line) {
  ParsedLine out{ParsedLine::Kind::Request, {}, std::nullopt};
  try {
    out.request = core::serial::read_json<ipc::JsonRpcRequest>(line);
    return out;
  } catch (const core::serial::ReadError& e) {
    out.kind = ParsedLine::Kind::Refused;
    // Tell text that is not JSON from JSON that is not a request only once the fast path failed.
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) {
      out.refusal = error_response(nullptr, kParseError, std::string("Parse error: ") + e.what());
      return out;
    }
    if (value.is_array() && !value.empty() && value.front().is_object()) {
      out.refusal = error_response(nullptr, kInvalidRequest, "Invalid Request: batch requests are not supported");
      return out;
    }
    if (value.is_object() && !value.contains("id")) {
      nlohmann::json with_id = value;
      with_id["id"] = nullptr;
      try {
        out.request = core::serial::read_json<ipc::JsonRpcRequest>(with_id.dump());
        out.kind = ParsedLine::Kind::Notification;
        return out;
      } catch (const core::serial::ReadError&) {
      }
    }
    out.refusal = error_response(nullptr, kInvalidRequest, std::string("Invalid Request: ") + e.what());
    return out;
  }
}

std::string response_line(const ipc::JsonRpcResponse& response) {
  std::string out;
  out.reserve(128);
  core::serial::append_json(out, response);
  out.push_back('\n');
  return out;
}

}  // namespace orvane::server
