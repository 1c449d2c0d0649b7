/*
 * Sends JSON-RPC requests over a Unix socket and turns every failure of the exchange into a
 * JsonRpcClientError with a kind. A call goes through send_request, which numbers the request,
 * exchanges one line and checks the id that comes back, and then through extract_result, which
 * picks the result or throws the peer's error. get_topology adds a typed decoding step on top. The
 * id counter and the timeout are shared by all calls on a client.
 */
#include <utility>

#include "orvane/ipc/json_rpc_client.hpp"

#include <fmt/format.h>

#include "orvane/ipc/exchange.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/record.hpp"

using boost::asio::awaitable;

namespace orvane::ipc {

namespace log = core::log;

// ---- errors ----

JsonRpcClientError JsonRpcClientError::connection(std::string m) { return {Kind::Connection, "Connection failed: " + m, m}; }
// The code is kept in its own field besides being put in the text, so callers can branch on it
// without parsing the message.
JsonRpcClientError JsonRpcClientError::json_rpc(std::int32_t code, std::string m) {
  JsonRpcClientError e(Kind::JsonRpc, fmt::format("JSON-RPC error (code {}): {}", code, m), m);
  e.rpc_code_ = code;
  return e;
}
JsonRpcClientError JsonRpcClientError::serialization(std::string m) {
  return {Kind::Serialization, "Serialization failed: " + m, m};
}
JsonRpcClientError JsonRpcClientError::timeout(std::string m) { return {Kind::Timeout, "Timeout: " + m, m}; }
// Keeps the system error code next to the text, for callers that need to tell one I/O failure from
// another.
JsonRpcClientError JsonRpcClientError::io(std::error_code code, std::string m) {
  JsonRpcClientError e(Kind::Io, "I/O error: " + m, m);
  e.io_code_ = code;
  return e;
}
JsonRpcClientError JsonRpcClientError::invalid_response(std::string m) {
  return {Kind::InvalidResponse, "Invalid response: " + m, m};
}

// ---- TopologyData ----

}  // namespace orvane::ipc

namespace orvane::core::serial {
template <> struct Record<ipc::TopologyData> {
  using T = ipc::TopologyData;
  static constexpr std::string_view name = "TopologyData";
  static constexpr auto fields =
      std::make_tuple(field("veltans", &T::veltans, kDefault), field("edges", &T::edges, kDefault));
};
}  // namespace orvane::core::serial

namespace orvane::ipc {

void read_value(core::serial::Source& s, TopologyData& v) { core::serial::read_record(s, v); }

// ---- the client ----

JsonRpcClient::JsonRpcClient(std::filesystem::path socket_path)
    : JsonRpcClient(std::move(socket_path), core::constants::timeouts::default_rpc_timeout()) {}

JsonRpcClient::JsonRpcClient(std::filesystem::path socket_path, Duration timeout)
    : socket_path_(std::move(socket_path)), timeout_(timeout) {}

// The path is dumped as a JSON string so that quotes and control characters in it come out
// escaped. The request_id shown is the one the next request will take.
std::string JsonRpcClient::debug_string() const {
  return fmt::format("JsonRpcClient {{ socket_path: {}, timeout: {}, request_id: {} }}",
                     nlohmann::json(socket_path_.string()).dump(), duration_text(timeout_), request_id_->load());
}

awaitable<JsonRpcResponse> JsonRpcClient::send_request(std::string method, nlohmann::json params) const {
  // fetch_add returns the old value, so with the counter at 7 this request is 7 and the next is 8.
  // Concurrent calls never share an id, and a failed call still uses its id up.
  const std::uint64_t id = request_id_->fetch_add(1);
  // The method is copied, not moved, because the trace record and the timeout message below still
  // need it.
  JsonRpcRequest request{"2.0", method, std::move(params), id};
  std::string line;
  try {
    line = core::serial::write_json(request);
  } catch (const std::exception& e) {
    throw JsonRpcClientError::serialization(e.what());
  }
  line.push_back('\n');
  // The enabled test comes first so that the field list is built only when trace logging is on.
  if (constexpr std::string_view target = "orvane_ipc::json_rpc_client"; log::enabled(log::Level::Trace, target))
    log::trace(target, {{"method", method}, {"id", id}, {"socket", socket_path_.string()}}, "JSON-RPC request");

  std::string answer;
  try {
    answer = co_await exchange_line(core::TransportEndpoint::uds(socket_path_), std::move(line),
                                            ExchangeLimits::all(timeout_));
  } catch (const ExchangeError& e) {
    using C = ExchangeError::Cause;
    // Each cause maps to one error kind; an overlong answer counts as an invalid response, not as
    // an I/O failure. Io leaves the switch and is thrown below with its system code.
    switch (e.cause()) {
      case C::Transport: throw JsonRpcClientError::connection(e.what());
      case C::Timeout: throw JsonRpcClientError::timeout(fmt::format("{} on {}", e.what(), method));
      case C::TooLong: throw JsonRpcClientError::invalid_response(e.what());
      case C::Io: break;
    }
    throw JsonRpcClientError::io(e.code(), e.what());
  }

  JsonRpcResponse response;
  try {
    response = core::serial::read_json<JsonRpcResponse>(answer);
  } catch (const core::serial::ReadError& e) {
    throw JsonRpcClientError::serialization(e.what());
  }
  // The ids are compared as JSON values, so the type matters too: request 7 answered with the
  // string "7" is refused, as is an answer meant for another request.
  if (response.id != nlohmann::json(id))
    throw JsonRpcClientError::invalid_response(fmt::format("Request ID mismatch: expected {}, got {}", id, response.id.dump()));
  co_return response;
}

// A result wins if both members are present; the error is looked at only when there is no result.
// With neither, the response is invalid.
nlohmann::json JsonRpcClient::extract_result(JsonRpcResponse response) {
  if (response.result) return std::move(*response.result);
  if (response.error) throw JsonRpcClientError::json_rpc(response.error->code, std::move(response.error->message));
  throw JsonRpcClientError::invalid_response("Response has no result field");
}

awaitable<nlohmann::json> JsonRpcClient::call(std::string method, nlohmann::json params) const {
  co_return extract_result(co_await send_request(std::move(method), std::move(params)));
}

awaitable<TopologyData> JsonRpcClient::get_topology() const {
  std::string method = "topology.get";  // named: g++ 12 mishandles converted temporaries in co_await
  auto result = co_await call(std::move(method), nlohmann::json::object());
  // A result of the wrong shape becomes InvalidResponse, whereas an answer that cannot be read as
  // a response at all was already reported by send_request as Serialization.
  try {
    co_return core::serial::from_value<TopologyData>(result);
  } catch (const core::serial::ReadError& e) {
    throw JsonRpcClientError::invalid_response(e.what());
  }
}

}  // namespace orvane::ipc
