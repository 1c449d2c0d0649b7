// Health, identity, lifecycle, capabilities, schemas, provider registration, topology, mesh.
#include <algorithm>
#include <cmath>

#include "methods.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/handlers/motor_methods.hpp"
#include "orvane/handlers/params.hpp"
#include "orvane/interaction/sensory_matrix.hpp"
#include "orvane/mesh/gate_mesh.hpp"

namespace orvane::handlers {

using nlohmann::json;
using server::error_response;
using server::success;

namespace {

bool graph_poisoned(const RpcHandlers& h) { return h.graph()->is_poisoned(); }

json uptime_json(const RpcHandlers& h) { return h.uptime_seconds(); }

}  // namespace

namespace methods {

// The answer most often asked for: built member by member in key order, without the
// intermediate arrays of an initializer list.
Response health_check(const RpcHandlers& h, Request& req) {
  auto modalities = h.probe().active_modalities();
  const bool display = std::find(modalities.begin(), modalities.end(), "ui.visualization") != modalities.end();
  const auto uptime = h.uptime_seconds();
  const bool degraded = graph_poisoned(h) || visualization_poisoned(h);
  json::array_t active;
  active.reserve(modalities.size());
  for (auto& m : modalities) active.emplace_back(std::move(m));
  json result(json::value_t::object);
  auto& o = result.get_ref<json::object_t&>();
  o.emplace_hint(o.end(), "display_available", display);
  o.emplace_hint(o.end(), "modalities_active", std::move(active));
  o.emplace_hint(o.end(), "status", degraded ? "degraded" : "healthy");
  o.emplace_hint(o.end(), "uptime_s", uptime);
  o.emplace_hint(o.end(), "uptime_seconds", uptime);
  o.emplace_hint(o.end(), "veltan", "orvane");
  o.emplace_hint(o.end(), "version", kVersion);
  return success(std::move(req.id), std::move(result));
}

Response health_liveness(const RpcHandlers&, Request& req) {
  return success(std::move(req.id), json{{"status", "alive"}});
}

Response health_readiness(const RpcHandlers& h, Request& req) {
  const bool graph_ready = !graph_poisoned(h);
  const bool viz_ready = !visualization_poisoned(h);
  const bool ready = graph_ready && viz_ready;
  return success(std::move(req.id), json{{"status", ready ? "ready" : "not_ready"},
                                         {"ready", ready},
                                         {"version", kVersion},
                                         {"veltan", "orvane"},
                                         {"checks", {{"graph_engine", graph_ready}, {"visualization_state", viz_ready}}}});
}

Response health_get(const RpcHandlers& h, Request& req) {
  std::size_t nodes = 0, edges = 0;
  {
    auto g = h.graph()->read();
    const bool poisoned = g.poisoned();
    auto guard = std::move(g).into_inner();
    nodes = guard->nodes().size();
    edges = guard->edges().size();
    (void)poisoned;
  }
  const bool degraded = graph_poisoned(h) || visualization_poisoned(h);
  return success(std::move(req.id), json{{"status", degraded ? "degraded" : "healthy"},
                                         {"family_id", h.family_id()},
                                         {"graph", {{"nodes", nodes}, {"edges", edges}}},
                                         {"protocol", "json-rpc-2.0"}});
}

Response identity_get(const RpcHandlers& h, Request& req) {
  return success(std::move(req.id), json{{"veltan", "orvane"},
                                         {"version", kVersion},
                                         {"family_id", h.family_id()},
                                         {"protocol", "json-rpc-2.0"},
                                         {"uptime_seconds", uptime_json(h)}});
}

Response lifecycle_status(const RpcHandlers& h, Request& req) {
  return success(std::move(req.id),
                 json{{"state", "running"}, {"uptime_seconds", uptime_json(h)}, {"healthy", !graph_poisoned(h)}});
}

Response mirl_capabilities(const RpcHandlers& h, Request& req) {
  const bool active = !h.family_id().empty() && h.family_id() != "default";
  return success(std::move(req.id), json{{"protocol", "mirl-v1"},
                                         {"ciphers", {"chacha20-poly1305"}},
                                         {"key_derivation", "hkdf-sha256"},
                                         {"phases", {1u, 2u, 3u}},
                                         {"active", active},
                                         {"family_id", h.family_id()}});
}

Response proprioception_get(const RpcHandlers& h, Request& req) {
  const auto counts = session_counts(h);
  const bool display = h.rendering_awareness != nullptr;
  // With a window the frames are the ones it has drawn (its last reported frame); without one,
  // the render sessions' own frames.
  std::uint64_t frames = counts.frames;
  if (display) {
    auto lock = h.rendering_awareness->read();
    const auto a = std::move(lock).into_inner();
    const auto& last = a->content().last_frame();
    frames = last ? last->frame_id : 0;
  }
  return success(std::move(req.id),
                 json{{"active_scenes", counts.sessions},
                      {"frame_rate", display ? 60.0 : 0.0},
                      {"mode", display ? "live" : "server"},
                      {"total_frames", frames},
                      {"uptime_secs", h.uptime_seconds()},
                      {"user_interactivity", display && counts.sessions > 0 ? "active" : "none"},
                      {"window", display ? json{{"present", true}} : json(nullptr)}});
}

Response capabilities_list(const RpcHandlers& h, Request& req) {
  static constexpr std::string_view kCapabilities[] = {
      "ui.render", "ui.visualization", "ui.graph", "ui.terminal", "ui.audio", "visualization.render",
      "visualization.render.stream", "visualization.render.grammar", "visualization.render.dashboard",
      "visualization.render.scene", "visualization.interact", "visualization.interact.subscribe",
      "visualization.provenance", "visualization.export", "visualization.validate", "graph.topology",
      "graph.builder", "interaction.subscribe", "interaction.poll", "sensor.stream.subscribe", "motor.set_panel",
      "motor.set_zoom", "motor.set_mode", "motor.fit_to_view", "motor.navigate", "motor.panel.update",
      "motor.notification", "modality.visual", "modality.audio", "modality.terminal", "modality.haptic",
      "modality.braille", "modality.description", "audio.synthesize", "capabilities.sensory",
      "capabilities.sensory.negotiate", "identity.get", "lifecycle.status", "health.check", "health.liveness",
      "health.readiness", "capabilities.list"};
  static constexpr std::string_view kMethods[] = {
      "health", "health.check", "health.liveness", "health.readiness", "health.get", "identity.get",
      "lifecycle.status", "capabilities.list", "capability.announce", "veltan.announce", "capabilities.sensory",
      "auth.check", "auth.mode", "auth.peer_info", "mirl.capabilities", "capabilities.sensory.negotiate",
      "topology.get", "proprioception.get", "provider.register_capability", "visualization.render",
      "visualization.render.stream", "visualization.render.grammar", "visualization.render.dashboard",
      "visualization.render.scene", "visualization.validate", "visualization.export", "visualization.capabilities",
      "visualization.dismiss", "visualization.interact.apply", "visualization.interact.perspectives",
      "visualization.introspect", "visualization.panels", "visualization.showing", "visualization.session.list",
      "visualization.session.status", "visualization.render.graph", "visualization.texture.upload",
      "visualization.texture.attach", "visualization.scene.verify", "interaction.subscribe", "interaction.poll",
      "interaction.unsubscribe", "interaction.sensor_stream.subscribe", "interaction.sensor_stream.unsubscribe",
      "interaction.sensor_stream.poll", "audio.synthesize", "ui.render", "ui.display_status"};
  json transport = json::array({"unix-socket"});
  if (h.tcp_enabled) transport.push_back("tcp");
  json methods = json::array();
  for (auto m : kMethods) methods.push_back(m);
  for (const MotorMethod& m : motor_methods()) methods.push_back(m.name);
  json caps = json::array();
  for (auto c : kCapabilities) caps.push_back(c);
  const auto dep = [](std::string_view c) { return json{{"capability", c}, {"required", false}}; };
  const auto cost = [](double ms, bool gpu) { return json{{"cpu_ms", ms}, {"gpu_eligible", gpu}}; };
  const std::size_t count = methods.size();
  return success(std::move(req.id),
                 json{{"veltan", "orvane"},
                      {"version", kVersion},
                      {"family_id", h.family_id()},
                      {"protocol", "json-rpc-2.0"},
                      {"transport", std::move(transport)},
                      {"capabilities", std::move(caps)},
                      {"count", count},
                      {"methods", std::move(methods)},
                      {"depends_on", {dep("display"), dep("gpu.dispatch"), dep("shader.compile")}},
                      {"data_bindings", 11},
                      {"geometry_types", 10},
                      {"operation_dependencies",
                       {{"visualization.render.dashboard", {"visualization.render"}},
                        {"visualization.render.grammar", {"visualization.render"}},
                        {"visualization.render.scene", {"visualization.render"}},
                        {"visualization.export", {"visualization.render"}},
                        {"visualization.interact.apply", {"interaction.subscribe"}}}},
                      {"cost_estimates",
                       {{"visualization.render", cost(1.0, true)},
                        {"visualization.validate", cost(0.5, false)},
                        {"visualization.export", cost(5.0, true)},
                        {"health.check", cost(0.01, false)},
                        {"capabilities.list", cost(0.01, false)}}}});
}

Response capability_announce(const RpcHandlers& h, Request& req) {
  return success(std::move(req.id), json{{"capabilities", detect_capabilities(h.probe())}});
}

Response capabilities_sensory(const RpcHandlers& h, Request& req) {
  using interaction::sensory::SensoryCapabilityMatrix;
  const auto* agent = LooseParams(req.params).member("agent");
  SensoryCapabilityMatrix matrix;
  if (agent && agent->is_boolean() && agent->get<bool>()) {
    matrix = SensoryCapabilityMatrix::for_agent();
  } else {
    interaction::sensory::SensoryCapabilities caps;
    try {
      caps = h.probe().sensory();
    } catch (const std::exception&) {
      caps = {};  // an unreadable host counts as one without devices
    }
    matrix = SensoryCapabilityMatrix::from_sensory_capabilities(caps);
  }
  return success(std::move(req.id), core::serial::to_value(matrix));
}

Response capabilities_sensory_negotiate(const RpcHandlers&, Request& req) {
  using namespace interaction::sensory;
  const LooseParams p(req.params);
  const auto read_set = [&]<class Set>(std::string_view key, Set fallback) {
    const auto* m = p.member(key);
    if (!m) return fallback;
    try {
      return core::serial::from_value<Set>(*m);
    } catch (const core::serial::ReadError&) {
      return fallback;
    }
  };
  const auto in = read_set("input", InputCapabilitySet{});
  const auto out = read_set("output", OutputCapabilitySet{});
  SensoryCapabilityMatrix matrix;
  matrix.input = in;
  matrix.output = out;
  matrix.validated_paths = SensoryCapabilityMatrix::compute_validated_paths_public(in, out);
  matrix.recommended_modality = SensoryCapabilityMatrix::recommend_modality_public(in, out);
  matrix.interaction_patterns = SensoryCapabilityMatrix::compute_patterns_public(in);
  return success(std::move(req.id), core::serial::to_value(matrix));
}

Response visualization_capabilities(const RpcHandlers&, Request& req) {
  const auto field = [](json type, std::initializer_list<std::pair<const char*, json>> extra = {}) {
    json f{{"type", std::move(type)}};
    for (const auto& [k, v] : extra) f[k] = v;
    return f;
  };
  json dashboard{
      {"description", "Compile data bindings into a multi-panel dashboard layout"},
      {"params",
       {{"required",
         {{"session_id", field("string", {{"description", "Unique session identifier (caller-assigned)"}})},
          {"title", field("string", {{"description", "Dashboard title rendered above the grid"}})},
          {"bindings", field("array", {{"items", "DataBinding"},
                                       {"description", "Data bindings \u2014 each becomes one panel"}})}}},
        {"optional",
         {{"domain", field("string", {{"default", nullptr},
                                      {"description", "Domain hint for theming (e.g. health, physics)"}})},
          {"modality", field("string", {{"default", "svg"},
                                        {"enum", {"svg", "description"}},
                                        {"description", "Output modality"}})},
          {"max_columns", field("integer", {{"default", 3}, {"description", "Maximum grid columns for panel layout"}})}}}}},
      {"result",
       {{"session_id", field("string")},
        {"output", field("string", {{"description", "Compiled SVG or description text"}})},
        {"modality", field("string")},
        {"panel_count", field("integer")},
        {"columns", field("integer")},
        {"rows", field("integer")},
        {"scene_nodes", field("integer")},
        {"total_primitives", field("integer")}}}};
  json scene{
      {"description", "Submit a scene for rendering. Accepts SceneGraph (object) or declarative (string name + data)."},
      {"params",
       {{"required",
         {{"scene", field(json::array({"object", "string"}),
                          {{"description",
                            "SceneGraph JSON (object) or scene type name (string) for declarative passthrough"}})}}},
        {"optional",
         {{"session_id", field("string", {{"default", "scene-session"}})},
          {"data", field("object", {{"description", "Data payload (declarative mode only)"}})},
          {"format", field("string", {{"default", "webgl"}, {"description", "Output format hint (declarative mode only)"}})},
          {"interactive",
           field("boolean", {{"default", false}, {"description", "Interactivity flag (declarative mode only)"}})}}}}}};
  json declarative{
      {"description", "List all stored declarative scenes (passthrough entries from external veltans)"},
      {"params", json::object()},
      {"result",
       {{"count", field("integer")},
        {"scenes", field("object", {{"description", "Map of session_id \u2192 DeclarativeScene"}})}}}};
  json render{{"description", "Render a single DataBinding into the scene engine"},
              {"params",
               {{"required", {{"session_id", field("string")}, {"binding", field("object", {{"items", "DataBinding"}})}}},
                {"optional",
                 {{"modality", field("string", {{"default", "svg"},
                                                {"enum", {"svg", "html", "audio", "description"}}})}}}}}};
  json exp{{"description", "Export current session as SVG/HTML/description"},
           {"params",
            {{"required", {{"session_id", field("string")}}},
             {"optional", {{"modality", field("string", {{"default", "svg"}})}}}}}};
  json methods{{"visualization.render.dashboard", std::move(dashboard)},
               {"visualization.render.scene", std::move(scene)},
               {"visualization.scene.declarative", std::move(declarative)},
               {"visualization.render", std::move(render)},
               {"visualization.export", std::move(exp)}};
  return success(
      std::move(req.id),
      json{{"data_binding_variants", {"TimeSeries", "Distribution", "Bar", "Gauge", "Heatmap", "Scatter3D", "Scatter",
                                      "FieldMap", "Spectrum", "GenomeTrack", "CircularMap"}},
           {"grammar_geometry_types",
            {"Point", "Line", "Bar", "Area", "Ribbon", "Tile", "Arc", "ErrorBar", "Mesh3D", "Sphere", "Cylinder", "Text"}},
           {"output_modalities", {"svg", "html", "audio", "description"}},
           {"tufte_constraints", {"DataInkRatio", "ChartjunkDetection"}},
           {"scene_engine", true},
           {"methods", std::move(methods)}});
}

Response provider_register(const RpcHandlers&, Request& req) {
  const LooseParams p(req.params);
  std::string capability = p.string_or("capability", "");
  std::string socket_path = p.string_or("socket_path", "");
  std::string provider_name = p.string_or("provider_name", "unknown");
  std::string version = p.string_or("version", "0.0.0");
  json methods = json::array();
  if (const auto* m = p.member("methods"); m && m->is_array()) {
    for (const auto& e : *m)
      if (e.is_string()) methods.push_back(e);
  }
  core::log::info("orvane_ipc::unix_socket_rpc_handlers::system::provider",
                  {{"capability", capability},
                   {"provider_name", provider_name},
                   {"version", version},
                   {"method_count", methods.size()}},
                  "Provider registered capability");
  return success(std::move(req.id), json{{"registered", true},
                                         {"capability", std::move(capability)},
                                         {"provider_name", std::move(provider_name)},
                                         {"socket_path", std::move(socket_path)},
                                         {"methods", std::move(methods)},
                                         {"version", std::move(version)}});
}

Response topology_get(const RpcHandlers& h, Request& req) {
  json nodes = json::array(), edges = json::array();
  {
    auto guard = h.graph()->read();
    auto g = std::move(guard).into_inner();
    for (const auto& n : g->nodes()) {
      const auto finite = [](float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); };
      nodes.push_back(json{{"capabilities", n.info.capabilities},
                           {"health", core::to_string(n.info.health)},
                           {"id", n.info.id.as_string()},
                           {"name", n.info.name},
                           {"position", {{"x", finite(n.position.x)},
                                         {"y", finite(n.position.y)},
                                         {"z", n.position.z ? finite(*n.position.z) : json(nullptr)}}},
                           {"type", n.info.veltan_type}});
    }
    for (const auto& e : g->edges())
      edges.push_back(json{{"from", e.from.as_string()}, {"to", e.to.as_string()}, {"type", e.edge_type}});
  }
  return success(std::move(req.id), json{{"edges", std::move(edges)}, {"nodes", std::move(nodes)}});
}

Response gate_mesh_status(const RpcHandlers&, Request& req) {
  auto manifest = mesh::ManifestMeshTopology::discover();
  std::vector<mesh::MeshNode> gates = manifest.nodes();
  std::vector<mesh::MeshLink> links;
  std::string source = "manifest";
  if (gates.empty()) {
    mesh::StaticMeshTopology fixed;
    gates = fixed.nodes();
    links = fixed.links();
    source = "offline";
  } else {
    links = manifest.links();
  }
  json gates_json = json::array(), links_json = json::array();
  std::size_t enrolled = 0, live = 0;
  for (const auto& g : gates) {
    if (g.enrollment == mesh::GateEnrollment::Enrolled) ++enrolled;
    if (g.enrollment == mesh::GateEnrollment::Enrolled || g.enrollment == mesh::GateEnrollment::MeshLive) ++live;
    gates_json.push_back(json{{"enrollment", mesh::to_json_name(g.enrollment)},
                              {"id", g.id},
                              {"sorvenne_count", g.sorvenne_count},
                              {"wg_ip", g.wg_ip ? json(*g.wg_ip) : json(nullptr)},
                              {"zone", g.zone}});
  }
  for (const auto& l : links) links_json.push_back(json{{"from", l.from}, {"latency_ms", l.latency_ms}, {"to", l.to}});
  return success(std::move(req.id), json{{"enrolled_count", enrolled},
                                         {"gates", std::move(gates_json)},
                                         {"links", std::move(links_json)},
                                         {"mesh_live_count", live},
                                         {"source", source},
                                         {"total_count", gates.size()}});
}

}  // namespace methods

std::vector<std::string> detect_capabilities(const HostProbe& probe) {
  std::vector<std::string> caps{"ui.render",   "ui.visualization", "ui.graph",        "visualization.render",
                                "visualization.render.stream",     "visualization.interact", "ipc.json-rpc",
                                "ipc.unix-socket", "ui.terminal",  "ui.audio"};
  if (probe.framebuffer_present()) caps.push_back("ui.framebuffer");
  caps.push_back("ui.input.keyboard");
  caps.push_back("ui.input.mouse");
  return caps;
}

}  // namespace orvane::handlers
