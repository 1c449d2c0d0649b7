/*
 * Routes parsed JSON-RPC requests to handlers by method name and answers the health methods
 * itself. A second route serves methods registered with their own params reader: read_text_params
 * turns the raw line into a typed request, and handle_text_params runs it. Both routes ask the
 * same gate before a handler starts. Registration changes the tables that both routes read, so it
 * belongs before serving.
 */
#include "orvane/server/rpc_handlers.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/server/capability_detection.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::server {

namespace {

constexpr std::string_view kVersion = "1.7.0";
constexpr std::string_view kDispatchTarget = "orvane_ipc::unix_socket_rpc_handlers::dispatch";

boost::asio::awaitable<ipc::JsonRpcResponse> health_check(const RpcHandlers& h, ipc::JsonRpcRequest req) {
  release_value(req.params);  // not read
  const auto modalities = detect_active_modalities();
  const bool display = std::find(modalities.begin(), modalities.end(), "ui.visualization") != modalities.end();
  const auto uptime = h.uptime_seconds();
  co_return success(std::move(req.id), nlohmann::json{{"status", "healthy"},
                                                      {"version", kVersion},
                                                      {"veltan", "orvane"},
                                                      {"uptime_s", uptime},
                                                      {"uptime_seconds", uptime},
                                                      {"display_available", display},
                                                      {"modalities_active", modalities}});
}

boost::asio::awaitable<ipc::JsonRpcResponse> health_liveness(const RpcHandlers&, ipc::JsonRpcRequest req) {
  release_value(req.params);  // not read
  co_return success(std::move(req.id), nlohmann::json{{"status", "alive"}});
}

}  // namespace

RpcHandlers::RpcHandlers(SharedGraph graph, std::string family_id, std::shared_ptr<VisualizationState> state)
    : visualization_state(std::move(state)),
      graph_(std::move(graph)),
      family_id_(std::move(family_id)),
      started_at_(std::chrono::system_clock::now()),
      gate_(MethodGate::from_env()) {
  for (const char* name : {"health.check", "check", "health", "status"}) table_.emplace(name, health_check);
  for (const char* name : {"health.liveness", "ping"}) table_.emplace(name, health_liveness);
}

// Assignment replaces an earlier entry, the built-in health names included.
void RpcHandlers::register_method(std::string name, Handler handler) { table_[std::move(name)] = std::move(handler); }

// A known name is replaced in place. A new one may reallocate the vector, and a TextParamsRequest
// holds a pointer to its element, so no such request may be outstanding when a method is
// registered.
void RpcHandlers::register_text_params(std::string name, TextParamsMethod method) {
  for (auto& [known, m] : text_params_) {
    if (known == name) {
      m = std::move(method);
      return;
    }
  }
  text_params_.emplace_back(std::move(name), std::move(method));
}

// Tries the registered methods in order and returns the first whose name equals the method in the
// line's head. An empty result means that no typed reader took the line.
std::optional<TextParamsRequest> RpcHandlers::read_text_params(std::string_view line, std::size_t readable_past) const {
  for (const auto& [name, m] : text_params_) {
    // A line that does not hold the name at all is of another method: no second read.
    if (line.find(name) == std::string_view::npos) continue;
    if (m.read_line) {
      RequestHead head;
      // When read_line gives no params or finds another method, the loop goes on to the slower
      // read below with a fresh head.
      if (auto params = m.read_line(line, readable_past, head); params && head.method == name)
        return TextParamsRequest{std::move(head), std::move(params), &m};
    }
    std::shared_ptr<void> params;
    const std::function<void(core::serial::Source&)> read = [&](core::serial::Source& s) {
      params = m.read(s);
      if (!params) throw std::runtime_error("params left to the generic read");
    };
    RequestHead head;
    // The substring test above also matches a name that merely occurs inside the params, so the
    // parsed method decides. Null params covers both a reader that declined and a line on which
    // the callback did not run.
    if (!read_request_head(line, read, head) || head.method != name || !params) continue;
    return TextParamsRequest{std::move(head), std::move(params), &m};
  }
  return std::nullopt;
}

boost::asio::awaitable<TextParamsAnswer> RpcHandlers::handle_text_params(TextParamsRequest request,
                                                                         const CallerContext& caller) const {
  // The check needs the id, so it has to come before the id is moved into run.
  if (auto refused = gate_.check(request.method, request.id, caller)) co_return TextParamsAnswer(std::move(*refused));
  auto answering = request.handler->run(*this, std::move(request.id), std::move(request.params));
  co_return co_await std::move(answering);
}

std::uint64_t RpcHandlers::uptime_seconds() const noexcept {
  const auto now = std::chrono::system_clock::now();
  // The system clock can be set back. Without this test a difference of -5 s would turn into a
  // huge unsigned number.
  if (now < started_at_) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - started_at_).count());
}

boost::asio::awaitable<ipc::JsonRpcResponse> RpcHandlers::handle_request(ipc::JsonRpcRequest request,
                                                                         const CallerContext& caller) const {
  // These three names are answered ahead of both the gate and the table, so a refusal cannot hide
  // them and a handler registered under one of them is not reached.
  if (request.method == "auth.check") co_return gate_.handle_auth_check(std::move(request.id), caller);
  if (request.method == "auth.mode") co_return gate_.handle_auth_mode(std::move(request.id), caller);
  if (request.method == "auth.peer_info") co_return MethodGate::handle_auth_peer_info(std::move(request.id), caller);
  if (auto refused = gate_.check(request.method, request.id, caller)) {
    release_value(request.params);
    co_return std::move(*refused);
  }
  auto it = table_.find(request.method);
  if (it == table_.end()) {
    release_value(request.params);
    core::log::warn(kDispatchTarget, "Unknown method: {}", request.method);
    std::string message = "Method not found: " + request.method;
    co_return error_response(std::move(request.id), kMethodNotFound, std::move(message));
  }
  // The handler gets a reference to this object, which therefore has to outlive the awaited call.
  co_return co_await it->second(*this, std::move(request));
}

}  // namespace orvane::server
