/*
 * Turns a request into one newline-terminated line of JSON, exchanges it for a one-line answer and
 * parses that answer into a reply. The text is built before the exchange starts, so a request that
 * cannot be written throws JsonRpcWriteError without anything being sent.
 */
#include <utility>

#include "orvane/ipc/json_rpc_call.hpp"

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::ipc {

std::string json_rpc_request_line(const JsonRpcRequest& request, MemberOrder order) {
  std::string line;
  // nlohmann::json keeps object keys in sorted order, which gives id, jsonrpc, method, params.
  // Null params are written here as a null member, while the other branch leaves the member out.
  if (order == MemberOrder::Sorted) {
    const nlohmann::json value = {
        {"id", request.id}, {"jsonrpc", request.jsonrpc}, {"method", request.method}, {"params", request.params}};
    try {
      // The strict handler makes dump throw on bad UTF-8 instead of replacing it. Indent -1 keeps
      // the text on one line, so the newline added at the end is the only raw one.
      line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
      throw JsonRpcWriteError("request text is not valid UTF-8");
    }
  } else {
    core::serial::JsonTextSink sink(line);
    sink.struct_begin("JsonRpcRequest");
    sink.field("jsonrpc");
    sink.string(request.jsonrpc);
    sink.field("method");
    sink.string(request.method);
    if (!request.params.is_null()) {
      sink.field("params");
      core::serial::value_to_content(request.params).write(sink);
    }
    sink.field("id");
    core::serial::value_to_content(request.id).write(sink);
    sink.struct_end();
    // The writer copies string bytes as they are; a peer must never be sent text that is not UTF-8.
    if (!core::env::is_valid_utf8(line)) throw JsonRpcWriteError("request text is not valid UTF-8");
  }
  line.push_back('\n');
  return line;
}

boost::asio::awaitable<JsonRpcReply> call_json_rpc(core::TransportEndpoint endpoint, JsonRpcRequest request,
                                                   ExchangeLimits limits, JsonRpcCallOptions options) {
  std::string line = json_rpc_request_line(request, options.order);
  const std::string answer = co_await exchange_line(std::move(endpoint), std::move(line), limits);
  // Optional check on the answer; it is reported as a read-stage I/O failure, so callers handle it
  // like a broken stream.
  if (options.refuse_non_utf8 && !core::env::is_valid_utf8(answer))
    throw ExchangeError(ExchangeError::Stage::Read, ExchangeError::Cause::Io, "stream did not contain valid UTF-8",
                        std::make_error_code(std::errc::illegal_byte_sequence));
  co_return read_json_rpc_reply(answer, options.read_result, options.non_object_is_empty);
}

}  // namespace orvane::ipc
