#pragma once
// The one method dispatcher of the JSON-RPC server: the auth.* queries, the method gate, then
// the method table. The table starts with the health methods; the other method handlers
// register into it before the server starts accepting.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/ipc/json_rpc.hpp"
#include "orvane/ipc/push_delivery.hpp"
#include "orvane/server/method_gate.hpp"

namespace orvane::server {

/// The visualization sessions behind the visualization.* methods; filled by their engine.
struct VisualizationState {};
/// The desktop window's record of what it shows; only passed through here.
struct RenderingAwareness;

using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;

class RpcHandlers {
 public:
  using Handler = std::function<boost::asio::awaitable<ipc::JsonRpcResponse>(const RpcHandlers&, ipc::JsonRpcRequest)>;

  /// Reads the gate from the environment; the table holds the health methods.
  RpcHandlers(SharedGraph graph, std::string family_id, std::shared_ptr<VisualizationState> visualization_state);

  /// One response for every request, carrying its id.
  boost::asio::awaitable<ipc::JsonRpcResponse> handle_request(ipc::JsonRpcRequest request,
                                                              const CallerContext& caller) const;

  /// Adds or replaces a method (before the server starts).
  void register_method(std::string name, Handler handler);

  std::uint64_t uptime_seconds() const noexcept;

  const MethodGate& gate() const noexcept { return gate_; }
  const std::string& family_id() const noexcept { return family_id_; }
  const SharedGraph& graph() const noexcept { return graph_; }

  std::shared_ptr<VisualizationState> visualization_state;
  std::shared_ptr<RenderingAwareness> rendering_awareness;
  std::optional<ipc::PushSender> callback_tx;
  bool tcp_enabled = false;

 private:
  SharedGraph graph_;
  std::string family_id_;
  std::chrono::system_clock::time_point started_at_;
  MethodGate gate_;
  std::unordered_map<std::string, Handler> table_;
};

}  // namespace orvane::server
