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
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/ipc/json_rpc.hpp"
#include "orvane/ipc/push_delivery.hpp"
#include "orvane/server/method_gate.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::server {

/// The visualization sessions behind the visualization.* methods; filled by their engine.
struct VisualizationState {};
/// The desktop window's record of what it shows; only passed through here.
struct RenderingAwareness;

using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;

class RpcHandlers;

/// A method that reads its params straight from the request text instead of from a generic
/// value built first (a render's data rows). `read` gets the source at the params value and
/// gives what it read, or null (or throws) when the params are for the generic read: the line
/// is then read again as any other and the method's ordinary handler answers it. Params with a
/// key `read` does not know (a `_bearer_token` among them) must be left so. `read_line`, when
/// set, is tried first on the whole line (and told how many bytes after it may be read): a
/// quicker reader that fills the head and gives the params only where it reads exactly what
/// `read` would, and null for anything else. `run`
/// answers from what was read, as a response or as an answer already written.
using TextParamsAnswer = std::variant<ipc::JsonRpcResponse, WrittenAnswer>;
struct TextParamsMethod {
  std::function<std::shared_ptr<void>(core::serial::Source&)> read;
  std::function<boost::asio::awaitable<TextParamsAnswer>(const RpcHandlers&, nlohmann::json id,
                                                         std::shared_ptr<void> params)>
      run;
  std::function<std::shared_ptr<void>(std::string_view line, std::size_t readable_past, RequestHead& head)> read_line;
};

/// A line read by a text-params method: its members, and the params as the method read them.
struct TextParamsRequest : RequestHead {
  std::shared_ptr<void> params;
  const TextParamsMethod* handler = nullptr;
};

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
  /// Lets a method read its params from the request text (before the server starts); its
  /// ordinary handler stays registered for the params that `method.read` leaves.
  void register_text_params(std::string name, TextParamsMethod method);

  /// The line as a request of a text-params method whose reader took its params; none for any
  /// other line, which is then read as usual. Lines that are not well-formed requests are none.
  /// `readable_past`: bytes after the line that may be read (not changed).
  std::optional<TextParamsRequest> read_text_params(std::string_view line, std::size_t readable_past = 0) const;
  /// The gate, then the method's answer from the params it read.
  boost::asio::awaitable<TextParamsAnswer> handle_text_params(TextParamsRequest request,
                                                              const CallerContext& caller) const;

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
  std::vector<std::pair<std::string, TextParamsMethod>> text_params_;
};

}  // namespace orvane::server
