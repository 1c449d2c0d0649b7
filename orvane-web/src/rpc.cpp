// The raw JSON-RPC client of the web routes: one request per connection over a local socket.

#include "orvane/core/runtime/asio.hpp"

#include <stdexcept>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/web/api.hpp"

namespace orvane::web {

using nlohmann::json;
namespace net = boost::asio;

namespace {

// 16u << 20 is 16,777,216 bytes. The size is checked after each append, so an answer of exactly
// that many bytes passes, and the buffer overshoots by at most one 8192-byte read.
constexpr std::size_t kMaxAnswer = 16u << 20;

// Closing marks the ends in both directions: the request ends with a half-close, the answer with
// the peer's EOF. Connect, write and read errors all leave as std::runtime_error.
net::awaitable<json> send_uds_raw(const std::string& path, const std::string& request, bool preface, std::stop_token stop) {
  auto ex = co_await net::this_coro::executor;
  net::local::stream_protocol::socket sock(ex);
  std::stop_callback cancel(stop, [&sock] {
    boost::system::error_code ignore;
    sock.close(ignore);
  });
  // A stop requested before the callback was registered runs it at once, on a socket not yet open;
  // async_connect would then open the socket and carry on.
  if (stop.stop_requested()) throw std::runtime_error("cancelled");
  try {
    co_await sock.async_connect(net::local::stream_protocol::endpoint(path), net::use_awaitable);
    std::string out = preface ? std::string("\xEC\x01", 2) + request : request;
    co_await net::async_write(sock, net::buffer(out), net::use_awaitable);
    // Only the sending side closes, so the answer can still be read.
    sock.shutdown(net::socket_base::shutdown_send);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
  std::string answer;
  answer.reserve(8192);
  char buf[8192];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await sock.async_read_some(net::buffer(buf), net::redirect_error(net::use_awaitable, ec));
    answer.append(buf, n);
    if (answer.size() > kMaxAnswer) throw std::runtime_error("answer larger than 16 MiB");
    if (ec == net::error::eof) break;
    if (ec) throw std::runtime_error(ec.message());
  }
  std::string_view text = answer;
  // The two preface bytes are optional in the answer, whether or not the request carried them.
  if (text.size() >= 2 && text[0] == '\xEC' && text[1] == '\x01') text.remove_prefix(2);
  if (!valid_utf8(text)) throw std::runtime_error("invalid utf-8 sequence in response");
  // The peer's bytes go through the strict reader (depth limit, its own messages): the values one
  // after the other, the first object with "result" answering.
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  };
  skip_space();
  if (at == text.size()) throw std::runtime_error("empty response");
  while (at < text.size()) {
    core::serial::JsonValue value;
    try {
      core::serial::JsonTextSource source(text, at);
      read_value(source, value);
      at = source.offset();
    } catch (const core::serial::ReadError& e) {
      throw std::runtime_error(e.what());
    }
    const json& v = value.get();
    // An object without "result", such as an error answer, is passed over like a non-object; with
    // {"id":1} {"result":5} the second value answers 5. Nothing after the first result is parsed.
    if (v.is_object())
      if (auto it = v.find("result"); it != v.end()) co_return *it;
    skip_space();
  }
  throw std::runtime_error("no result field in response");
}

}  // namespace

// The parameters are taken by value, so they live in the coroutine's frame across both attempts.
net::awaitable<json> rpc_query(std::string socket_path, std::string method, json params, std::stop_token stop) {
  const std::string request =
      json_text(json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}});
  try {
    co_return co_await send_uds_raw(socket_path, request, true, stop);
  } catch (const std::exception&) {
    // Any failure except after a stop, a missing result included, falls through to a new
    // connection without the preface, so the peer may get the same request twice.
    if (stop.stop_requested()) throw;
  }
  co_return co_await send_uds_raw(socket_path, request, false, stop);
}

}  // namespace orvane::web
