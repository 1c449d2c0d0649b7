/*
 * Runs one accepted connection to its end. Without handshake settings the stream goes straight to
 * the line loop; otherwise the first packet selects one of two handshake forms, and only a
 * completed handshake hands its cipher and session key to the request phase. One reader serves all
 * phases, so bytes it has already buffered stay available to the next. Standard exceptions end in
 * a log line here and do not reach the caller.
 */
#include "orvane/server/connection.hpp"

#include <sodium.h>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/mirl_handshake.hpp"
#include "orvane/server/secure_channel.hpp"
#include "orvane/server/rpc_handlers.hpp"

namespace orvane::server {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::unix_socket_server::tcp_transport";
// Bounds the search for the protocol key: leading whitespace counts, and a key that ends past byte
// 64 is not seen.
constexpr std::size_t kPeekLen = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skip_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

}  // namespace

// A substring test, not a parse: `{"protocol":1}` passes, and `{"id":1,"method":"x"}` does not. It
// sees only the bytes given, so the key must arrive in the first packet.
bool is_mirl_json_announcement(std::string_view peeked) noexcept {
  const std::string_view rest = peeked.substr(skip_space(peeked));
  if (rest.size() < 10 || rest.front() != '{') return false;
  return rest.find("\"protocol\"") != std::string_view::npos;
}

boost::asio::awaitable<void> serve_connection(core::TransportStream stream, const RpcHandlers& handlers,
                                              CallerContext caller, const ConnectionSettings& settings,
                                              ConnectionBook* book) {
  // The notes live in this coroutine's frame and so outlast every request served below; `caller`
  // is this connection's own copy, so the pointer reaches no other connection.
  GateNotes gate_notes;
  caller.notes = &gate_notes;
  try {
    StreamReader reader(stream);
    if (!settings.handshake) {
      co_await serve_lines(reader, handlers, caller, book);
      co_return;
    }
    HandshakeResult result;
    {
      // From accept to HandshakeComplete, the first read included; the clock closes the stream.
      ipc::Deadline deadline(stream, handshake_limit, co_await boost::asio::this_coro::executor);
      std::optional<MirlFraming> framing;
      std::optional<std::string> failure;
      try {
        // The first packet decides the handshake form; it stays buffered for the handshake to read.
        const std::size_t first = co_await reader.fill();
        if (first == 0) {
          log::debug(kTarget, "MIRL: connection sent EOF before any data, rejecting");
          co_return;
        }
        const std::string_view peeked = reader.buffered().substr(0, kPeekLen);
        const std::size_t lead = skip_space(peeked);
        // A first packet of "\n{..." gives lead 1 and is taken as JSON. One of whitespace alone
        // gives lead == size and falls to the length-prefixed form.
        if (lead < peeked.size() && peeked[lead] == '{') {
          if (!is_mirl_json_announcement(peeked)) {
            log::warn(kTarget,
                      "MIRL Phase 2: rejecting unauthenticated connection — plain JSON-RPC without handshake (OV-09 "
                      "enforcement)");
            co_return;
          }
          log::debug(kTarget, "MIRL: JSON-line protocol announcement, routing to JSON-line handshake");
          reader.consume(lead);  // the line feeds before the hello are not a blank line
          framing = MirlFraming::JsonLine;
        } else {
          framing = MirlFraming::LengthPrefixed;
        }
        result = co_await perform_server_handshake(reader, *settings.handshake, *framing);
      } catch (const MirlHandshakeError& e) {
        failure = e.what();
      } catch (const boost::system::system_error& e) {
        failure = e.code().message();
      }
      // Checked after the catches because the clock closes the stream: the pending read then fails
      // with an I/O error, and this replaces that text with the real cause.
      if (deadline.disarm()) failure = "handshake timed out";
      if (failure) {
        // The clock can fire just as the handshake succeeds, so a key may exist even though the
        // connection is being refused.
        if (result.session_key) sodium_memzero(result.session_key->data(), result.session_key->size());
        log::error(kTarget, "{}: {}",
                   framing == MirlFraming::JsonLine ? "MIRL JSON-line handshake failed, rejecting connection"
                                                    : "MIRL handshake failed, rejecting connection",
                   *failure);
        co_return;
      }
      log::debug(kTarget, "MIRL authenticated ({}): session={}",
                 framing == MirlFraming::JsonLine ? "JSON-line" : "length-prefixed", short_hash(result.session_id));
    }
    // The deadline's scope has ended, so the handshake limit does not cut off request traffic.
    co_await serve_after_handshake(reader, handlers, std::move(result.cipher), std::move(result.session_key), caller,
                                   book);
  } catch (const boost::system::system_error& e) {
    log::error(kTarget, "connection error: Connection I/O error: {}", e.code().message());
  } catch (const std::exception& e) {
    log::error(kTarget, "connection error: {}", e.what());
  }
}

}  // namespace orvane::server
