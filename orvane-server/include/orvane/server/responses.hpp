#pragma once
// Building JSON-RPC responses, and the one conversion of a request line into a request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/ipc/json_rpc.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::server {

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kPermissionDenied = -32001;

ipc::JsonRpcResponse success(nlohmann::json id, nlohmann::json result);
ipc::JsonRpcResponse error_response(nlohmann::json id, std::int32_t code, std::string message);
ipc::JsonRpcResponse error_with_data(nlohmann::json id, std::int32_t code, std::string message, nlohmann::json data);

/// What one line holds: a request to answer, a notification (dispatched, not answered), or the
/// error response to send at once (-32700 for text that is not JSON, -32600 for JSON that is
/// not a request or a batch).
struct ParsedLine {
  enum class Kind { Request, Notification, Refused };
  Kind kind;
  ipc::JsonRpcRequest request;
  std::optional<ipc::JsonRpcResponse> refusal;
};
ParsedLine parse_request_line(std::string_view line);

/// Most bytes of text of an id that is an array or an object. The id is echoed in its answer and
/// copied along with it, so a larger one is refused before it is built (-32600, id null).
inline constexpr std::size_t kMaxIdBytes = 4096;
/// Whether the JSON value at the start of `text` ends within kMaxIdBytes (a walk that keeps
/// nothing; false also for text that is no JSON there).
bool id_fits(std::string_view text);

/// A request line's members but its params.
struct RequestHead {
  std::string method;
  nlohmann::json id;
  bool notification = false;
};
/// One strict read of a request line as `parse_request_line` reads it, but with the params
/// read from the text at the source by `read_params` (called only when the line has params).
/// False when the line is not a request, or `read_params` threw.
bool read_request_head(std::string_view line, const std::function<void(core::serial::Source&)>& read_params,
                       RequestHead& out);

/// Frees a generic value from its leaves up. The library's own destructor first moves the
/// elements of a large array into a second list of the same size, which for the params of a
/// long line costs their size once more at the moment they go.
void release_value(nlohmann::json& value) noexcept;

/// Most bytes of one answer line; a larger answer becomes -32603 "Output too large: …".
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

/// Compact JSON of the response with a trailing line feed (within kMaxAnswerBytes).
std::string response_line(const ipc::JsonRpcResponse& response);

/// How every success answer line starts: a result written after it as JSON text makes the line
/// without a generic value of the result first (a render's output of many megabytes is escaped
/// once, straight into the line).
inline constexpr std::string_view kAnswerHead = R"({"jsonrpc":"2.0","result":)";
/// A success answer written so far: kAnswerHead, then the result's compact JSON; the id and the
/// line's end come when it is sent.
struct WrittenAnswer {
  nlohmann::json id;
  std::string text;
};

}  // namespace orvane::server
