#pragma once
// One JSON-RPC call made by a client: the request written from its record, one bounded exchange,
// and the answer read by the strict reader (its messages and positions, at most 128 levels of
// nesting, so a hostile peer cannot exhaust the stack). The answer's members are kept as given,
// so that each client applies its own rules to them; a client that wants the result as typed
// records reads it in place, without a generic value in between.

#include <utility>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/net/transport.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc.hpp"

namespace orvane::ipc {

/// An answer, each member kept when its key is present (null included).
struct JsonRpcReply {
  std::optional<std::string> jsonrpc;  // none when absent or null
  bool has_result = false;
  nlohmann::json result;  // the result, unless a typed reader took it
  std::optional<nlohmann::json> error;
  std::optional<nlohmann::json> id;

  /// The "error" member when it is present and not null.
  const nlohmann::json* failure() const noexcept {
    return error && !error->is_null() ? &*error : nullptr;
  }
  /// The error's code, when the error is an object whose "code" is an integer within i32.
  std::optional<std::int32_t> error_code() const;
  /// The error's "message" when it is a string, else `fallback`.
  std::string error_message(std::string_view fallback) const;
  /// The error as the JSON-RPC error record ("code" and "message" required); throws ReadError.
  JsonRpcError typed_error() const;
};

/// Reads the "result" member from the source in place of the generic value.
using ResultReader = std::function<void(core::serial::Source&)>;

/// Reads one answer (nothing but white space after it); throws core::serial::ReadError. With
/// `non_object_is_empty`, an answer other than an object or array is read and counts as an
/// object without members.
JsonRpcReply read_json_rpc_reply(std::string_view text, const ResultReader& read_result = {},
                                 bool non_object_is_empty = false);

/// A request whose params cannot be written (text that is not UTF-8).
class JsonRpcWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The order of a request's members on the wire: peers are specified with one or the other.
enum class MemberOrder : std::uint8_t {
  Sorted,    // id, jsonrpc, method, params (the generic value's order)
  Declared,  // jsonrpc, method, [params,] id; a null params is left out
};

/// The request as one compact line with its line feed. Throws JsonRpcWriteError.
std::string json_rpc_request_line(const JsonRpcRequest& request, MemberOrder order = MemberOrder::Sorted);

struct JsonRpcCallOptions {
  ResultReader read_result;
  MemberOrder order = MemberOrder::Sorted;
  bool refuse_non_utf8 = false;       // such an answer fails as an Io error of the read
  bool non_object_is_empty = false;   // see read_json_rpc_reply
};

/// Writes `request` to `endpoint` and reads one answer line within `limits`. Throws
/// JsonRpcWriteError, ExchangeError for the transport, core::serial::ReadError for an answer that
/// does not read.
boost::asio::awaitable<JsonRpcReply> call_json_rpc(core::TransportEndpoint endpoint, JsonRpcRequest request,
                                                   ExchangeLimits limits, JsonRpcCallOptions options = {});

}  // namespace orvane::ipc
