/*
 * Agrees on a wire protocol through one line of text each way: the client lists its protocols, the
 * server answers with one. The accept loop gives each connection to serve_probe, which negotiates,
 * logs the outcome and closes the stream. A client that sends no usable header within the limit is
 * not an error but a Fallback to JSON-RPC. Once the request prefix has been seen, a bad list or a
 * failed write throws NegotiationError.
 */
#include "orvane/server/protocol_negotiation.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/listener.hpp"

namespace orvane::server {

namespace log = core::log;
using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::protocol_negotiation::server";
constexpr std::string_view kRequestPrefix = "PROTOCOLS: ";
constexpr std::string_view kResponsePrefix = "PROTOCOL: ";
constexpr std::size_t kMaxHeader = 64 * 1024;

// Changes A to Z only, whatever the locale, so other bytes pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

awaitable<void> serve_probe(core::TransportStream stream) {
  try {
    const NegotiationOutcome outcome = co_await negotiate_server(stream, supported_protocols());
    if (const auto* chosen = std::get_if<ProtocolId>(&outcome)) {
      if (*chosen == ProtocolId::Fennic) log::info(kTarget, "G65: fennic negotiated — binary framing ready");
      else log::info(kTarget, "G65: jsonrpc negotiated explicitly");
    } else {
      log::debug(kTarget, "G65: no negotiation header ({} bytes buffered), defaulting to JSON-RPC",
                 std::get<Fallback>(outcome).buffered.size());
    }
  } catch (const NegotiationError& e) {
    log::error(kTarget, "G65 negotiation error: {}", e.what());
  }
  // Reached after a result and after a NegotiationError alike; no protocol traffic follows on this
  // connection.
  stream.close();
}

}  // namespace

std::string_view wire_name(ProtocolId id) noexcept { return id == ProtocolId::Fennic ? "fennic" : "jsonrpc"; }

// Accepts more spellings than wire_name writes: ` JSON_RPC ` and `json-rpc` both give JsonRpc,
// which is sent as `jsonrpc`.
std::optional<ProtocolId> protocol_from_wire_name(std::string_view name) {
  const std::string n = ascii_lower(core::env::trim(name));
  if (n == "fennic") return ProtocolId::Fennic;
  if (n == "jsonrpc" || n == "json-rpc" || n == "json_rpc") return ProtocolId::JsonRpc;
  return std::nullopt;
}

std::vector<ProtocolId> supported_protocols() { return {ProtocolId::Fennic, ProtocolId::JsonRpc}; }

// An empty list is written without complaint, but from_wire refuses the resulting line.
std::string ProtocolRequest::to_wire() const {
  std::string out(kRequestPrefix);
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    if (i) out += ',';
    out += wire_name(protocols[i]);
  }
  return out + "\n";
}

ProtocolRequest ProtocolRequest::from_wire(std::string_view line) {
  const std::string_view t = core::env::trim(line);
  // The line is already trimmed, so one that ends right after the prefix has lost the prefix's
  // final space and is refused here, not as an empty list.
  if (t.substr(0, kRequestPrefix.size()) != kRequestPrefix) throw NegotiationError::invalid_prefix();
  ProtocolRequest request;
  std::string_view rest = t.substr(kRequestPrefix.size());
  for (;;) {
    const auto comma = rest.find(',');
    // Unknown names are skipped so that newer clients can offer more: `fennic, foo,JSON-RPC` gives
    // Fennic, JsonRpc. Order and duplicates are kept. For the last entry comma is npos, and substr
    // takes all that is left.
    if (auto id = protocol_from_wire_name(rest.substr(0, comma))) request.protocols.push_back(*id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (request.protocols.empty()) throw NegotiationError::no_valid_protocols();
  return request;
}

std::string ProtocolResponse::to_wire() const { return std::string(kResponsePrefix) + std::string(wire_name(protocol)) + "\n"; }

ProtocolResponse ProtocolResponse::from_wire(std::string_view line) {
  const std::string_view t = core::env::trim(line);
  if (t.substr(0, kResponsePrefix.size()) != kResponsePrefix) throw NegotiationError::invalid_prefix();
  const auto id = protocol_from_wire_name(t.substr(kResponsePrefix.size()));
  // Unlike in a request, an unknown name is an error here, as there is no other entry to fall back
  // on.
  if (!id) throw NegotiationError::unknown_protocol();
  return ProtocolResponse{*id};
}

// The client's order decides: client {JsonRpc, Fennic} against server {Fennic, JsonRpc} gives
// JsonRpc. With nothing in common the result is JsonRpc, even if the server does not list it.
ProtocolId select_protocol(const std::vector<ProtocolId>& client, const std::vector<ProtocolId>& server) {
  for (const ProtocolId id : client) {
    if (std::find(server.begin(), server.end(), id) != server.end()) return id;
  }
  return ProtocolId::JsonRpc;
}

awaitable<NegotiationOutcome> negotiate_server(core::TransportStream& stream, const std::vector<ProtocolId>& supported,
                                               std::chrono::milliseconds header_limit) {
  StreamReader reader(stream, 8192);
  std::string line;
  StreamReader::LineStatus status = StreamReader::LineStatus::End;
  bool timed_out = false;
  {
    // The deadline covers only the reading of the header; its scope ends before the answer is
    // written.
    ipc::Deadline deadline(stream, header_limit, co_await boost::asio::this_coro::executor);
    try {
      status = co_await reader.read_line(line, kMaxHeader);
    } catch (const boost::system::system_error& e) {
      // An expired deadline can surface as a read error. A true result from disarm marks that
      // case, which falls through to the timeout branch, so the second call below has to give the
      // same answer.
      if (!deadline.disarm()) {
        log::warn(kTarget, "G65 read error: {}", e.code().message());
        co_return Fallback{};
      }
    }
    timed_out = deadline.disarm();
  }
  // Tested before status: a header that arrives just as the deadline fires still counts as a
  // timeout, and after a read that threw, status holds only its initial value.
  if (timed_out) {
    log::debug(kTarget, "G65: timeout waiting for negotiation header, assuming JSON-RPC");
    co_return Fallback{};
  }
  if (status == StreamReader::LineStatus::End) co_return Fallback{};
  if (status == StreamReader::LineStatus::TooLong) {
    log::warn(kTarget, "G65 read error: header longer than {} bytes", kMaxHeader);
    co_return Fallback{};
  }
  if (std::string_view(line).substr(0, kRequestPrefix.size()) != kRequestPrefix) {
    log::warn(kTarget, "G65: no negotiation header, assuming JSON-RPC");
    // These bytes have already left the stream, so the line goes back to the caller inside the
    // Fallback. The prefix is compared without trimming, so a header with a leading space ends up
    // here too.
    co_return Fallback{std::move(line)};
  }
  ProtocolRequest request;
  try {
    request = ProtocolRequest::from_wire(line);
  } catch (const NegotiationError& e) {
    throw NegotiationError::io(std::string("parse: ") + e.what());
  }
  const ProtocolId chosen = select_protocol(request.protocols, supported);
  // The buffer below does not own its bytes; this local keeps them alive while the write is
  // suspended.
  const std::string answer = ProtocolResponse{chosen}.to_wire();
  try {
    co_await stream.write_all(boost::asio::buffer(answer));
  } catch (const boost::system::system_error& e) {
    throw NegotiationError::io(e.code().message());
  }
  log::info(kTarget, "G65 server selected: {}", wire_name(chosen));
  co_return chosen;
}

std::filesystem::path default_negotiate_socket() {
  try {
    return ipc::get_orvane_negotiate_socket_path();
  } catch (const std::exception& e) {
    throw NegotiateServerError(fmt::format("socket path: {}", e.what()));
  }
}

awaitable<void> serve_negotiation(std::filesystem::path socket, boost::asio::any_io_executor executor,
                                  std::stop_token stop, std::function<void()> on_bound) {
  // Optional so that the listener can be made inside the try block, where bind failures are
  // translated, and still outlive it.
  std::optional<core::TransportListener> listener;
  try {
    listener.emplace(co_await core::bind_transport(core::TransportEndpoint::uds(socket)));
  } catch (const std::exception& e) {
    throw NegotiateServerError(fmt::format("bind uds:{}: {}", socket.string(), e.what()));
  }
  log::info(kTarget, "G65 negotiate server: {} (single-socket Phase 3)", listener->local_addr_display());
  // Runs once the socket is bound and before the first accept; a failed bind throws without
  // calling it.
  if (on_bound) on_bound();
  // The listener lives in this coroutine's frame and is lent to the loop by reference, so the loop
  // has to be awaited here. The handler captures nothing, so its coroutine does not depend on the
  // lambda object staying alive.
  co_await accept_connections(*listener, executor, std::move(stop), kTarget,
                              [](core::TransportStream s) -> awaitable<void> {
                                log::debug(kTarget, "G65: connection accepted");
                                co_await serve_probe(std::move(s));
                              });
}

}  // namespace orvane::server
