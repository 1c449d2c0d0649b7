/*
 * Finds the socket of a GPU compute service and sends it physics and dispatch requests over
 * JSON-RPC. Discovery asks the caller's lookup first, then the environment, then a list of usual
 * paths, and the bridge keeps the path it gets. Both public operations go through call, which
 * numbers the request, makes the exchange and sorts failures into ComputeBridgeError kinds.
 */
#include <utility>

#include "orvane/ipc/physics_bridge.hpp"

#include <filesystem>

#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc_call.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/source.hpp"

using boost::asio::awaitable;

namespace orvane::ipc {

namespace log = core::log;

namespace {
constexpr std::string_view target = "orvane_ipc::physics_bridge";
}

ComputeBridgeError ComputeBridgeError::socket_not_found() {
  return {Kind::SocketNotFound, "GPU compute socket not found (not running or not discoverable)"};
}
ComputeBridgeError ComputeBridgeError::connect(std::error_code code, std::string m) {
  ComputeBridgeError e(Kind::Connect, "connect: " + m);
  e.code_ = code;
  return e;
}
ComputeBridgeError ComputeBridgeError::serialize(std::string m) { return {Kind::Serialize, "serialize: " + m}; }
ComputeBridgeError ComputeBridgeError::io(std::string context, std::error_code code, std::string m) {
  ComputeBridgeError e(Kind::Io, context + ": " + m);
  e.code_ = code;
  return e;
}
ComputeBridgeError ComputeBridgeError::parse_response(std::string m) {
  return {Kind::ParseResponse, "parse response: " + m};
}
// Wraps a connect or I/O error while keeping its code and kind, so callers can still see the
// cause. The texts nest, as in "IPC send failed: connect: ...".
ComputeBridgeError ComputeBridgeError::ipc_send(const ComputeBridgeError& inner) {
  ComputeBridgeError e(Kind::IpcSend, std::string("IPC send failed: ") + inner.what());
  e.code_ = inner.code_;
  e.inner_ = inner.kind_;
  return e;
}
ComputeBridgeError ComputeBridgeError::compute_veltan(std::string m) {
  return {Kind::ComputeVeltan, "Compute veltan error: " + m};
}

std::string discover_compute_socket(const ComputeLookup& orchestrator) {
  // The lookup is optional, and a provider offering neither endpoint falls through to the
  // environment. When both are offered, the JSON-RPC endpoint wins.
  if (orchestrator) {
    if (auto provider = orchestrator()) {
      if (provider->jsonrpc_endpoint) {
        log::debug(target, "Found compute socket via Quenmar capability discovery: {}", *provider->jsonrpc_endpoint);
        return *provider->jsonrpc_endpoint;
      }
      if (provider->fennic_endpoint) {
        log::debug(target, "Found compute fennic endpoint via Quenmar: {}", *provider->fennic_endpoint);
        return *provider->fennic_endpoint;
      }
    }
  }
  // An explicit setting is returned as it stands, without a look at the file system; only the
  // candidates below are tested for existence.
  if (auto explicit_socket = core::env::var("COMPUTE_SOCKET")) return *explicit_socket;

  const std::string dir = core::env::var("XDG_RUNTIME_DIR").value_or("/tmp");
  const std::string name = core::env::var("PHYSICS_COMPUTE_SOCKET_NAME").value_or("physics-compute");
  // Ordered by preference, the first existing path winning. With nothing set, the first candidate
  // is /tmp/Kelvaro/physics-compute.sock. The last entry covers a socket in /tmp while
  // XDG_RUNTIME_DIR points elsewhere.
  const std::string candidates[] = {
      dir + "/Kelvaro/" + name + ".sock", dir + "/Kelvaro/discovery/" + name + ".sock",
      dir + "/" + name + "/" + name + ".sock", dir + "/" + name + ".sock", "/tmp/" + name + ".sock",
  };
  for (const auto& c : candidates) {
    // The error_code overload does not throw, so a candidate that cannot be examined is skipped
    // and the search goes on.
    std::error_code ec;
    const auto st = std::filesystem::status(c, ec);  // anything whose metadata can be read
    if (!ec && st.type() != std::filesystem::file_type::not_found) return c;
  }
  throw ComputeBridgeError::socket_not_found();
}

PhysicsBridge::PhysicsBridge(std::string socket) : socket_(std::move(socket)) {}

PhysicsBridge PhysicsBridge::discover(const ComputeLookup& orchestrator) {
  return PhysicsBridge(discover_compute_socket(orchestrator));
}

awaitable<nlohmann::json> PhysicsBridge::call(std::string method, nlohmann::json params) const {
  // Only absolute paths are accepted. Discovery can return an endpoint of another form, such as a
  // host and port, and that is refused here as a connect failure before a request id is used.
  if (socket_.empty() || socket_.front() != '/')
    throw ComputeBridgeError::ipc_send(ComputeBridgeError::connect(
        std::make_error_code(std::errc::address_family_not_supported), "not a local socket path: " + socket_));
  JsonRpcReply reply;
  try {
    // The counter is atomic and sits behind a pointer, which lets this const method advance it.
    JsonRpcRequest request{"2.0", std::move(method), std::move(params), next_id_->fetch_add(1)};
    reply = co_await call_json_rpc(core::TransportEndpoint::uds(socket_), std::move(request),
                                   ExchangeLimits::all(core::constants::timeouts::default_rpc_timeout()));
  } catch (const JsonRpcWriteError& e) {
    // Nothing was sent in this case, so the error is not wrapped as an IPC send failure like the
    // transport errors below.
    throw ComputeBridgeError::serialize(e.what());
  } catch (const ExchangeError& e) {
    using S = ExchangeError::Stage;
    if (e.stage() == S::Connect) throw ComputeBridgeError::ipc_send(ComputeBridgeError::connect(e.code(), e.what()));
    // Connect has been dealt with above, so any stage other than Write is described as reading.
    const char* context = e.stage() == S::Write ? "write request" : "read response";
    throw ComputeBridgeError::ipc_send(ComputeBridgeError::io(context, e.code(), e.what()));
  } catch (const core::serial::ReadError& e) {
    throw ComputeBridgeError::parse_response(e.what());
  }
  // An error from the service is checked before the result, so a reply carrying both counts as a
  // failure. The dumped error is handed over as text for error_message to use.
  if (const auto* err = reply.failure()) throw ComputeBridgeError::compute_veltan(reply.error_message(err->dump()));
  if (!reply.has_result) throw ComputeBridgeError::parse_response("the answer has no result");
  // A member of a local is not moved implicitly on return, so without std::move the whole JSON
  // tree would be copied.
  co_return std::move(reply.result);
}

awaitable<nlohmann::json> PhysicsBridge::step_physics(nlohmann::json params) const {
  std::string method = "physics.step";  // named: see fennic_client.cpp on temporaries in co_await
  co_return co_await call(std::move(method), std::move(params));
}

awaitable<nlohmann::json> PhysicsBridge::dispatch_compute(nlohmann::json params) const {
  std::string method = "compute.dispatch";
  co_return co_await call(std::move(method), std::move(params));
}

}  // namespace orvane::ipc
