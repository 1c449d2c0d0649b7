/*
 * Makes the program known to the discovery service and to the Nerith API.
 * register_with_discovery_service fits a VeltanRegistration record to what is being served,
 * registers it and leaves a heartbeat task on the runtime. announce_to_nerith_api runs
 * announce_here on a strand, where a single connection goes through an optional handshake and one
 * JSON-RPC exchange, with AnnounceLimits bounding the steps. A failed step is logged and ends the
 * announcement, except that a failed handshake outside production posture still lets the request
 * be tried.
 */
#include "registration/registration.hpp"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/mirl.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/ipc/veltan_registration.hpp"

namespace orvane::registration {

namespace log = core::log;
using boost::asio::awaitable;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "orvane::registration";

std::string transports_debug(const std::optional<json>& transports) {
  return transports ? "Some(" + transports->dump() + ")" : std::string("None");
}

// A path that cannot be resolved becomes empty text, so the announcement still goes out but names
// no socket.
std::string own_socket_text() {
  try {
    return ipc::get_orvane_socket_path().string();
  } catch (const std::exception&) {
    return {};
  }
}

// Runs on the stream's strand: the deadlines close the stream from there.
awaitable<void> announce_here(AnnounceLimits limits, bool own_socket, std::optional<std::string> socket) {
  const auto path = nerith_announce_socket();
  // With own_socket set, own_socket_text() runs even when socket has a value, because value_or
  // evaluates its argument first. Its catch keeps a failed lookup of the unused default from
  // ending the announcement.
  const std::string line = announce_request_line(own_socket ? socket.value_or(own_socket_text()) : std::string());

  std::optional<core::TransportStream> stream;
  try {
    // A peer that is not running is an ordinary case here, so a failed connect is logged at debug
    // level and ends the announcement quietly.
    stream.emplace(co_await ipc::connect_within(core::TransportEndpoint::uds(path), limits.connect));
  } catch (const std::exception&) {
    log::debug(kTarget, {{"socket", path.string()}}, "Nerith API not reachable — skipping veltan.announce");
    co_return;
  }

  if (const auto config = ipc::mirl::MirlClientConfig::from_env()) {
    std::optional<std::string> failure;
    std::string cipher;
    {
      // The guard bounds the handshake alone (5000 ms by default). The inner scope ends it before
      // the exchange, which has limits of its own.
      ipc::Deadline guard(*stream, limits.handshake);
      try {
        cipher = (co_await ipc::mirl::perform_client_handshake(*stream, *config)).cipher;
      } catch (const ipc::mirl::MirlHandshakeError& e) {
        failure = e.what();
      }
      // A true result means that the deadline has fired. It replaces the handshake's own error,
      // and also overrides a success that came too late, because the deadline closes the stream.
      if (guard.disarm()) failure = "handshake timed out";
    }
    if (!failure) {
      log::debug(kTarget, {{"cipher", cipher}}, "MIRL client handshake succeeded for veltan.announce");
    } else if (ipc::is_production_posture()) {
      // A family that enforces the handshake must not receive our details in the clear.
      log::warn(kTarget, {{"error", *failure}}, "MIRL handshake failed — veltan.announce not sent (production posture)");
      stream->close();
      co_return;
    } else {
      log::debug(kTarget, {{"error", *failure}}, "MIRL handshake failed — proceeding without (dev mode)");
    }
  }

  ipc::ExchangeLimits exchange_limits{limits.write, limits.write, limits.reply, ipc::max_reply_len};
  std::string reply;
  try {
    reply = co_await ipc::write_then_read(*stream, line, exchange_limits, ipc::ReplyForm::Line);
  } catch (const ipc::ExchangeError& e) {
    // The stage decides what can be concluded: a failed write is treated as an announcement not
    // made, while a later failure leaves open whether the peer acted on it.
    if (e.stage() == ipc::ExchangeError::Stage::Write) {
      log::debug(kTarget, "Nerith API write failed — skipping veltan.announce");
    } else {
      log::debug(kTarget, "Nerith API response timeout — announce may still have succeeded");
    }
    stream->close();
    co_return;
  }
  stream->close();
  // The reply is not examined, but it must be text.
  if (!core::env::is_valid_utf8(reply)) {
    log::debug(kTarget, "Nerith API response timeout — announce may still have succeeded");
    co_return;
  }
  log::info(kTarget, "Nerith API veltan.announce accepted");
}

}  // namespace

// The record's transports are settled before anything is sent. With own_socket false "uds" is
// removed; with it true and socket "/tmp/a.sock" that path replaces the default; with it true and
// no socket the default entry stays.
awaitable<void> register_with_discovery_service(core::Runtime& runtime, std::optional<std::uint16_t> tcp_port,
                                                core::IpAddress bind_host, bool own_socket,
                                                std::optional<std::string> socket) {
  ipc::VeltanRegistration record = ipc::VeltanRegistration::orvane();
  // A mode without a listener must not send peers to a socket that nobody serves; one that
  // listens elsewhere than the default names the socket it serves.
  if (!own_socket && record.transports) record.transports->erase("uds");
  // The path is made valid UTF-8 first because dump() throws on invalid text, and transports_debug
  // calls dump() on this object below.
  if (own_socket && socket && record.transports) (*record.transports)["uds"] = core::env::utf8_lossy(*socket);
  if (tcp_port) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bind_host.to_string(), ec);
    // A host that make_address cannot parse leaves the record without its TCP endpoint, and the
    // registration goes on.
    if (!ec) record = std::move(record).with_tcp_endpoint(address, *tcp_port);
  }
  log::debug(kTarget, "📝 Registration: {} v{} with {} capabilities, transports={}", record.name, record.version,
             record.capabilities.size(), transports_debug(record.transports));
  // This takes the record away, so the log line that reads it has to stay above.
  const ipc::RegistrationManager manager(std::move(record));
  co_await manager.register_on_startup();
  (void)manager.spawn_heartbeat_task(runtime);  // detached: runs until the process ends
  log::debug(kTarget, "✅ Veltan registration complete (heartbeat task spawned)");
}

// With XDG_RUNTIME_DIR set to /run/user/1000 and the family id "alpha", this gives
// /run/user/1000/quenmar/nerith-api-alpha.sock.
std::filesystem::path nerith_announce_socket() {
  const std::string runtime = core::env::var("XDG_RUNTIME_DIR").value_or("/tmp");
  return runtime + "/quenmar/nerith-api-" + ipc::get_family_id() + ".sock";
}

// The peer reads a request by its line. dump() with indent -1 writes no line breaks and escapes
// those inside strings, so the line feed added at the end is the only one.
std::string announce_request_line(const std::string& own_socket) {
  json methods = json::array();
  for (const auto m : ipc::orvane_capabilities) methods.push_back(std::string(m));
  json params = json::object();
  params["capabilities"] = json::array({"render", "ui", "accessibility"});
  params["cost_hints"] = json{{"accessibility", 10.0}, {"render", 30.0}, {"ui", 20.0}};
  params["latency_estimates"] = json{{"accessibility", 5u}, {"render", 16u}, {"ui", 10u}};
  params["methods"] = std::move(methods);
  params["signal_tiers"] = json::array({"meta"});
  params["socket"] = own_socket;
  params["veltan"] = "orvane";
  params["version"] = "1.7.0";
  json request = json::object();
  // Each connection carries one request and the reply is not matched against it, so a constant id
  // is enough.
  request["id"] = 1u;
  request["jsonrpc"] = "2.0";
  request["method"] = "veltan.announce";
  request["params"] = std::move(params);
  // Invalid UTF-8 in the socket path is replaced rather than refused.
  return request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

awaitable<void> announce_to_nerith_api(AnnounceLimits limits, bool own_socket, std::optional<std::string> socket) {
  co_await ipc::on_strand(announce_here(limits, own_socket, std::move(socket)));
}

}  // namespace orvane::registration
