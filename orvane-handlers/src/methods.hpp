#pragma once
// The method handlers, one function each; the dispatcher's table names them.

#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::viz {
struct GrammarRenderRequest;
}  // namespace orvane::viz

namespace orvane::handlers {

using Request = ipc::JsonRpcRequest;
using Response = ipc::JsonRpcResponse;
using Method = Response (*)(const RpcHandlers&, Request&);

inline constexpr std::string_view kVersion = "1.7.0";

struct Entry {
  Method method;
  bool blocking = false;  // takes a lock that a long render may hold
};
using Table = std::unordered_map<std::string_view, Entry>;

/// The grammar render from params read straight from the request text.
/// A grammar render read from the request text; a text output comes back written into the answer.
server::TextParamsAnswer grammar_from_text(const RpcHandlers& h, nlohmann::json id, viz::GrammarRenderRequest request);

/// Fresh state and registries.
void init_visualization(RpcHandlers& h);
/// The visualization.*, interaction.* and scene methods.
void add_visualization_methods(Table& table);

namespace methods {
// health, identity, lifecycle
Response health_check(const RpcHandlers&, Request&);
Response health_liveness(const RpcHandlers&, Request&);
Response health_readiness(const RpcHandlers&, Request&);
Response health_get(const RpcHandlers&, Request&);
Response identity_get(const RpcHandlers&, Request&);
Response lifecycle_status(const RpcHandlers&, Request&);
Response mirl_capabilities(const RpcHandlers&, Request&);
Response proprioception_get(const RpcHandlers&, Request&);
// capabilities
Response capabilities_list(const RpcHandlers&, Request&);
Response capability_announce(const RpcHandlers&, Request&);
Response capabilities_sensory(const RpcHandlers&, Request&);
Response capabilities_sensory_negotiate(const RpcHandlers&, Request&);
Response visualization_capabilities(const RpcHandlers&, Request&);
Response provider_register(const RpcHandlers&, Request&);
// ui, graph, topology, mesh
Response ui_render(const RpcHandlers&, Request&);
Response ui_display_status(const RpcHandlers&, Request&);
Response render_graph(const RpcHandlers&, Request&);
Response topology_get(const RpcHandlers&, Request&);
Response gate_mesh_status(const RpcHandlers&, Request&);
// awareness
Response introspect(const RpcHandlers&, Request&);
Response panels(const RpcHandlers&, Request&);
Response showing(const RpcHandlers&, Request&);
// motor, audio
Response motor_command(const RpcHandlers&, Request&);
Response audio_synthesize(const RpcHandlers&, Request&);
}  // namespace methods

/// Whether the visualization-state lock is poisoned.
bool visualization_poisoned(const RpcHandlers& h);
struct SessionCounts {
  std::size_t sessions = 0;
  std::uint64_t frames = 0;
};
/// Render sessions and their frames; zero when the state lock is poisoned.
SessionCounts session_counts(const RpcHandlers& h);

/// The topology as a scene of dots, labels and lines, with the node and edge counts.
struct GraphScene {
  scene::SceneGraph scene;
  std::size_t nodes = 0;
  std::size_t edges = 0;
};
GraphScene graph_to_scene(const RpcHandlers& h);

/// A panel name of the motor methods (exact, case-sensitive); any other text is a custom panel.
interaction::awareness::PanelId parse_panel_id(std::string_view name);

/// The capability identifiers this process offers, in detection order.
std::vector<std::string> detect_capabilities(const HostProbe& probe);

}  // namespace orvane::handlers
