#pragma once
// The state behind every JSON-RPC method and the one dispatcher over it: the auth.* queries, the
// method gate, then a fixed table of 66 names. A handler that throws is logged and answered
// -32603 "Internal error"; `_bearer_token` is taken out of the params before any handler runs.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/core/runtime/channel.hpp"
#include "orvane/handlers/scene_signer.hpp"
#include "orvane/interaction/motor_command.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/interaction/sensory_capabilities.hpp"
#include "orvane/ipc/json_rpc.hpp"
#include "orvane/ipc/push_delivery.hpp"
#include "orvane/server/method_gate.hpp"
#include "orvane/server/rpc_handlers.hpp"

namespace orvane::viz {
struct GrammarRenderRequest;
class VisualizationState;
class InteractionSubscriberRegistry;
class SensorStreamRegistry;
}  // namespace orvane::viz

namespace orvane::handlers {

using SharedGraph = server::SharedGraph;
using interaction::awareness::MotorCommand;

using MotorSender = core::DropOldestSender<MotorCommand>;
using MotorReceiver = core::Receiver<MotorCommand>;
std::pair<MotorSender, MotorReceiver> make_motor_channel(
    std::size_t capacity = interaction::awareness::kMotorQueueCapacity);

/// One GPU rendering of a grammar render, as published: its session id and the command list text.
struct ScenePublishFrame {
  std::string session_id;
  std::string gpu_commands;
  friend bool operator==(const ScenePublishFrame&, const ScenePublishFrame&) = default;
};
/// Every receiver subscribed when a frame goes out gets it; with none the frame is dropped.
using ScenePublishSender = core::BroadcastSender<ScenePublishFrame>;
inline constexpr std::size_t scene_publish_capacity = 16;

/// What the handlers ask of the host; tests put their own answers in.
struct HostProbe {
  std::function<std::vector<std::string>()> active_modalities;  // "ui.terminal", ...
  std::function<bool()> framebuffer_present;
  std::function<interaction::sensory::SensoryCapabilities()> sensory;
  /// The host's own answers.
  static HostProbe system();
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// Runs blocking work (a job that takes a lock held for a long compile) away from the runtime
/// workers; without one the work runs on the calling task.
using BlockingRunner =
    std::function<boost::asio::awaitable<ipc::JsonRpcResponse>(std::function<ipc::JsonRpcResponse()>)>;

class RpcHandlers {
 public:
  /// Reads the gate and the scene key from the environment, once; a fresh visualization state
  /// and empty registries.
  RpcHandlers(SharedGraph graph, std::string family_id);
  /// The same with the given gate, signer, host probe and clock.
  RpcHandlers(SharedGraph graph, std::string family_id, server::MethodGate gate, std::optional<SceneSigner> signer,
              HostProbe probe, WallClock clock);
  RpcHandlers(const RpcHandlers&) = delete;
  RpcHandlers& operator=(const RpcHandlers&) = delete;
  ~RpcHandlers();

  /// One response for every request, carrying its id.
  boost::asio::awaitable<ipc::JsonRpcResponse> handle_request(ipc::JsonRpcRequest request,
                                                              const server::CallerContext& caller) const;
  /// The table step alone (the gate already passed): the method's answer or -32601.
  boost::asio::awaitable<ipc::JsonRpcResponse> call_method(ipc::JsonRpcRequest request) const;
  /// The same for a grammar render whose params were read straight from the request text
  /// (`viz::read_grammar_text`), its answer written straight as text where its output is text.
  boost::asio::awaitable<server::TextParamsAnswer> call_grammar_render(
      nlohmann::json id, std::shared_ptr<viz::GrammarRenderRequest> request) const;

  /// Every name the table accepts, primaries and aliases.
  static const std::vector<std::string_view>& method_names();

  std::uint64_t uptime_seconds() const;

  const SharedGraph& graph() const noexcept { return graph_; }
  const std::string& family_id() const noexcept { return family_id_; }
  const server::MethodGate& gate() const noexcept { return gate_; }
  const std::optional<SceneSigner>& scene_signer() const noexcept { return scene_signer_; }
  const HostProbe& probe() const noexcept { return probe_; }

  // The sessions and the two subscriber registries, each behind its own lock.
  std::shared_ptr<core::Guarded<viz::VisualizationState>> visualization_state;
  std::shared_ptr<core::Guarded<viz::InteractionSubscriberRegistry>> interaction_subscribers;
  std::shared_ptr<core::Guarded<viz::SensorStreamRegistry>> sensor_streams;
  /// Interaction subscribers of this process (the window's AI adapter): events still reach them,
  /// but peers may not subscribe, poll or unsubscribe under these ids.
  std::vector<std::string> reserved_subscribers;

  // Wired once before the server accepts connections.
  std::optional<MotorSender> motor_tx;
  interaction::awareness::SharedAwareness rendering_awareness;
  std::optional<ipc::PushSender> callback_tx;
  bool tcp_enabled = false;
  /// Grammar renders with the "gpu" modality publish their output here; a mode that shows them
  /// live sets it (e.g. `emplace(scene_publish_capacity)`) and subscribes its receivers. Mutable:
  /// sending changes nothing the handlers read.
  mutable std::optional<ScenePublishSender> scene_publish_tx;
  BlockingRunner blocking;

 private:
  SharedGraph graph_;
  std::string family_id_;
  server::MethodGate gate_;
  std::optional<SceneSigner> scene_signer_;
  HostProbe probe_;
  WallClock clock_;
  std::chrono::system_clock::time_point started_at_;
};

/// Puts every method of `handlers` into the server's dispatcher, which keeps the gate and the
/// auth.* queries.
void install_into(server::RpcHandlers& server_table, std::shared_ptr<const RpcHandlers> handlers);
/// The same; `after` runs once each answer of a method that `picks` chooses is ready (how a
/// window in the process learns of a change it shows).
void install_into(server::RpcHandlers& server_table, std::shared_ptr<const RpcHandlers> handlers,
                  const std::function<bool(std::string_view method)>& picks, std::function<void()> after);

}  // namespace orvane::handlers

namespace orvane::handlers {

/// A runner that does the work on `pool` (a thread pool's executor) and resumes the caller.
BlockingRunner pool_runner(boost::asio::any_io_executor pool);

/// The window-less end of the motor channel: logs each command until every sender is gone.
boost::asio::awaitable<void> drain_motor_commands(MotorReceiver receiver);

}  // namespace orvane::handlers
