// The visualization session, scene, texture, interaction and sensor-stream methods: thin adapters
// between the params and the session engine.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "methods.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/handlers/base64.hpp"
#include "orvane/handlers/params.hpp"
#include "orvane/ipc/push_delivery.hpp"
#include "orvane/mesh/morvit_adapter.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/modality.hpp"
#include "orvane/viz/shared_state.hpp"

namespace orvane::handlers {

using nlohmann::json;
using server::error_response;
using server::success;

namespace {

constexpr std::string_view kVizTarget = "orvane_ipc::unix_socket_rpc_handlers::visualization";
// Inclusive, and a bound on the product rather than on either side: 4096x4096 and 16384x1024 both
// come to 16,777,216 pixels and both pass. At four bytes a pixel that caps a texture at 67,108,864
// bytes.
constexpr std::uint64_t kMaxTexturePixels = 4096ull * 4096ull;

// The state operation on a record read, and its answer. The id is taken only for the answer
// built here: an operation that answers itself reads it from its request.
template <class Record, class Op>
Response record_answer(nlohmann::json& id, Record record, Op&& op) {
  // Declared outside the try so that the answer outlives it. The operand of decltype is not
  // evaluated, so the operation runs just once, in the emplace below.
  std::optional<decltype(op(std::move(record)))> done;
  try {
    done.emplace(op(std::move(record)));
  } catch (const viz::RenderBudgetExceeded& e) {
    // Only a spent render budget is turned into an answer here; anything else the operation throws
    // passes on to the caller.
    return error_response(std::move(id), server::kInternalError, e.what());
  }
  auto& answer = *done;
  // Operations come in two kinds. Those that return a Response, such as the texture ones, have
  // already used the request id, which is the same object as id here, so it must not be touched
  // again. The others return a plain record that still has to be converted.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(answer)>, Response>) {
    return std::move(answer);
  } else {
    try {
      return success(std::move(id), viz::to_value(std::move(answer)));
    } catch (const std::exception& e) {
      return error_response(std::move(id), server::kInternalError, std::string("Serialization failed: ") + e.what());
    }
  }
}

// The one shape of the record methods: read the params as the record (refusals carry the
// method's prefix), run the state operation, convert the answer.
template <class Record, class Op>
Response record_method(Request& req, std::string_view prefix, Op&& op) {
  Record record;
  try {
    // The params are moved into the reader, so an operation must take what it needs from its
    // record and not go back to req.params.
    record = viz::read_request<Record>(std::move(req.params));
  } catch (const core::serial::ReadError& e) {
    return error_response(std::move(req.id), server::kInvalidParams, std::string(prefix) + e.what());
  }
  // The record holds what the params said: their memory goes back before the render takes its own.
  server::release_value(req.params);
  // The id goes by reference, not by value: an operation that captured req still finds it in place
  // when it builds its own refusal or success.
  return record_answer(req.id, std::move(record), std::forward<Op>(op));
}

// Dereferences without a check, so init_visualization has to have run first.
viz::GuardedState& state(const RpcHandlers& h) { return *h.visualization_state; }

// Takes two shapes of params. With a "bindings" member they are read strictly as a render request,
// and a bad field refuses the call; anything else goes through the adapter, where only the lack of
// usable bindings does.
Response render(const RpcHandlers& h, Request& req) {
  if (req.params.is_object() && req.params.contains("bindings"))
    return record_method<viz::VisualizationRenderRequest>(
        req, "Invalid params: ", [&](auto r) { return viz::render(state(h), std::move(r)); });
  // A science service's own payload: its channels come from the adapter.
  viz::VisualizationRenderRequest r;
  const LooseParams p(req.params);
  // Payloads that name no session all reach the engine under this one id.
  r.session_id = p.string_or("session_id", "morvit-session");
  r.title = p.string_or("title", "Morvit Data");
  r.domain = p.string("domain");
  // A copy, because members are erased from it below while req.params stays as it came.
  json payload = req.params;
  if (payload.is_object()) {
    // An unreadable ui_config is dropped rather than refused, leaving the field at its default.
    // Either way the member is erased, after it has been read, so the adapter gets the payload
    // without it.
    if (auto it = payload.find("ui_config"); it != payload.end()) {
      try {
        r.ui_config = viz::read_request<viz::UiConfig>(*it);
      } catch (const core::serial::ReadError&) {
      }
      payload.erase(it);
    }
    // Handled like ui_config: unreadable thresholds count as not given, and the adapter doesn't
    // see the member.
    if (auto it = payload.find("thresholds"); it != payload.end()) {
      try {
        r.thresholds = core::serial::from_value<std::vector<types::ThresholdRange>>(*it);
      } catch (const core::serial::ReadError&) {
      }
      payload.erase(it);
    }
  }
  // A throw from the adapter and a result without bindings end in the same refusal below; the
  // adapter's own error text is not passed on.
  try {
    r.bindings = mesh::MorvitDataAdapter::adapt(std::move(payload));
  } catch (const std::exception&) {
    r.bindings.clear();
  }
  if (r.bindings.empty())
    return error_response(std::move(req.id), server::kInvalidParams, "Invalid params: unrecognized morvit format");
  try {
    auto answer = viz::render(state(h), std::move(r));
    return success(std::move(req.id), viz::to_value(answer));
  } catch (const viz::RenderBudgetExceeded& e) {
    return error_response(std::move(req.id), server::kInternalError, e.what());
  }
}

Response stream(const RpcHandlers& h, Request& req) {
  return record_method<viz::StreamUpdateRequest>(req, "Invalid params: ",
                                                 [&](auto r) { return viz::stream_update(state(h), std::move(r)); });
}

// Runs after the state lock is released; whether anyone receives never changes the answer.
void publish_gpu_scene(const RpcHandlers& h, const viz::GrammarRenderResponse& answer) {
  // Sends nothing for another modality, for a handler set without a publish channel, or for an
  // output that is not a string.
  if (answer.modality != "gpu" || !h.scene_publish_tx || !answer.output.get().is_string()) return;
  (void)h.scene_publish_tx->send(ScenePublishFrame{answer.session_id, answer.output.get().get<std::string>()});
}

// Used by both routes to a grammar render, the record method and grammar_from_text, so both
// publish. Publishing comes second: if the render throws, nothing is sent.
viz::GrammarRenderResponse render_grammar(const RpcHandlers& h, viz::GrammarRenderRequest r) {
  auto answer = viz::render_grammar(state(h), std::move(r));
  publish_gpu_scene(h, answer);
  return answer;
}

Response grammar(const RpcHandlers& h, Request& req) {
  return record_method<viz::GrammarRenderRequest>(req, "Invalid grammar params: ",
                                                  [&](auto r) { return render_grammar(h, std::move(r)); });
}

Response dashboard(const RpcHandlers& h, Request& req) {
  return record_method<viz::DashboardRenderRequest>(
      req, "Invalid dashboard params: ", [&](auto r) { return viz::render_dashboard(state(h), std::move(r)); });
}

// Works on the request alone, without the shared state.
Response validate(const RpcHandlers&, Request& req) {
  return record_method<viz::ValidateRequest>(req, "Invalid params: ",
                                             [&](auto r) { return viz::handle_validate(r); });
}

Response export_session(const RpcHandlers& h, Request& req) {
  return record_method<viz::ExportRequest>(req, "Invalid params: ",
                                           [&](auto r) { return viz::export_session(state(h), std::move(r)); });
}

Response dismiss(const RpcHandlers& h, Request& req) {
  return record_method<viz::DismissRequest>(
      req, "Invalid params: ", [&](auto r) { return viz::dismiss(state(h), std::move(r.session_id)); });
}

Response session_status(const RpcHandlers& h, Request& req) {
  return record_method<viz::SessionStatusRequest>(
      req, "Invalid params: ", [&](auto r) { return viz::session_status(state(h), r.session_id); });
}

Response session_list(const RpcHandlers& h, Request& req) {
  json sessions = json::array();
  std::size_t scenes = 0;
  {
    // Everything the answer needs is copied into JSON within this block, so the read lock is not
    // held while the response is built.
    auto lock = state(h).read();
    auto s = std::move(lock).into_inner();
    for (const auto& [id, entry] : s->entries()) {
      // Entries can exist without a session and are left out of the list. The scene count below is
      // asked of the state separately and need not match the list's length.
      if (!entry.session) continue;
      const auto& rs = *entry.session;
      sessions.push_back(json{{"binding_count", rs.bindings.size()},
                              {"domain", rs.domain ? json(*rs.domain) : json(nullptr)},
                              {"frame_count", rs.frame_count},
                              {"session_id", id},
                              {"title", rs.title}});
    }
    scenes = s->scene_count();
  }
  return success(std::move(req.id), json{{"scene_count", scenes}, {"sessions", std::move(sessions)}});
}

// A CompiledBinding carries a grammar, but a scene sent in ready-made has none; render_scene fills
// the place with this one.
compiler::GrammarExpr scene_import_grammar() {
  compiler::GrammarExpr g;
  g.data_source = "scene-import";
  g.geometry = compiler::GeometryType::Tile;
  g.coordinate = compiler::CoordinateSystem::Cartesian;
  return g;
}

// Takes two kinds of scene. A string names a declarative scene, which is stored with its data and
// not compiled; any other value must read as a scene graph and is stored as a compiled entry,
// signed if a signer is set.
Response render_scene(const RpcHandlers& h, Request& req) {
  const LooseParams p(req.params);
  const std::string session_id = p.string_or("session_id", "scene-session");
  json scene_value;
  if (req.params.is_object() && req.params.contains("scene")) {
    // Moved out and then erased, so a large scene isn't held twice. The other members stay in
    // req.params, as the declarative branch still reads data, format and interactive.
    scene_value = std::move(req.params["scene"]);
    req.params.erase("scene");
  } else {
    // Without a "scene" member the params as a whole are the scene, so params that are just a
    // string also lead to the declarative branch.
    scene_value = req.params;
  }
  if (scene_value.is_string()) {
    viz::DeclarativeScene d;
    d.scene_type = scene_value.get<std::string>();
    const auto* data = p.member("data");
    // Missing data is stored as an empty object, not as null.
    d.data = core::serial::JsonValue(data ? *data : json::object());
    d.format = p.string_or("format", "webgl");
    d.interactive = p.boolean_or("interactive", false);
    // Has to be built before d is moved into the state below, as it copies three of its fields.
    json answer{{"session_id", session_id},
                {"scene_type", d.scene_type},
                {"format", d.format},
                {"interactive", d.interactive},
                {"status", "declarative_stored"}};
    state(h).write().into_inner()->put_declarative_scene(session_id, std::move(d));
    return success(std::move(req.id), std::move(answer));
  }
  scene::SceneGraph graph;
  try {
    graph = scene::read_scene(scene_value);
  } catch (const core::serial::ReadError& e) {
    return error_response(std::move(req.id), server::kInvalidParams, std::string("Invalid SceneGraph: ") + e.what());
  }
  // Counted now because the graph is moved into the entry below.
  const std::size_t nodes = graph.nodes.size();
  std::optional<std::string> signature;
  // Signs the text that write_scene_json gives for the graph. scene_verify writes the stored scene
  // again with the same function, so signatures only match while that writer gives the same text
  // for the same graph. This runs before the write lock is taken and before the graph is moved
  // away.
  if (h.scene_signer()) signature = h.scene_signer()->sign(scene::write_scene_json(graph));
  viz::CompiledBinding entry{std::move(graph), std::nullopt, scene_import_grammar(), std::nullopt};
  state(h).write().into_inner()->store_scene(session_id, std::move(entry));
  json answer{{"session_id", session_id},
              {"scene_id", session_id},
              {"nodes_accepted", nodes},
              {"status", "scene_stored"},
              {"signed", signature.has_value()}};
  // The member is present only when a signer exists; "signed" tells the two cases apart.
  if (signature) answer["signature"] = *signature;
  return success(std::move(req.id), std::move(answer));
}

// Checks a signature against the scene now stored for the session, not against one sent along: the
// text is written afresh and handed to the signer. Storing another scene under the same session
// therefore changes what an older signature is compared with.
Response scene_verify(const RpcHandlers& h, Request& req) {
  if (!h.scene_signer())
    return error_response(std::move(req.id), server::kInternalError, "Scene signing not configured (no ORVANE_SCENE_KEY)");
  const LooseParams p(req.params);
  const std::string session_id = p.string_or("session_id", "");
  const std::string signature = p.string_or("signature", "");
  if (session_id.empty() || signature.empty())
    return error_response(std::move(req.id), server::kInvalidParams, "Both 'session_id' and 'signature' are required");
  // Stays empty when compiled_scene finds nothing for the session, which is refused below as a
  // parameter error.
  std::optional<scene::SceneGraph> copy;
  {
    auto lock = state(h).read();
    if (const auto* entry = std::move(lock).into_inner()->compiled_scene(session_id)) copy = entry->scene;
  }
  if (!copy)
    return error_response(std::move(req.id), server::kInvalidParams, "No scene found for session '" + session_id + "'");
  std::string text;
  try {
    text = scene::write_scene_json(*copy);
  } catch (const std::exception& e) {
    return error_response(std::move(req.id), server::kInternalError, std::string("Scene serialization failed: ") + e.what());
  }
  // A signature that doesn't match is still a successful call, with "valid" false; errors are kept
  // for a request that can't be checked.
  return success(std::move(req.id), json{{"session_id", session_id}, {"valid", h.scene_signer()->verify(text, signature)}});
}

Response declarative_list(const RpcHandlers& h, Request& req) {
  // Starts as an object keyed by session id, so an empty store answers {} and not null.
  json scenes = json::object();
  {
    auto lock = state(h).read();
    for (const auto& [id, d] : std::move(lock).into_inner()->declarative_scenes()) scenes[id] = viz::to_value(d);
  }
  // Taken before scenes is moved into the answer.
  const std::size_t count = scenes.size();
  return success(std::move(req.id), json{{"count", count}, {"scenes", std::move(scenes)}});
}

// Returns nullopt when the texture may go ahead. A refusal has already used up req.id, so the
// caller must return it at once and not build another answer.
std::optional<Response> texture_refusal(Request& req, const std::string& format, std::uint32_t w, std::uint32_t hgt) {
  if (format != "rgba8")
    return error_response(std::move(req.id), server::kInvalidParams, "Unsupported texture format: " + format);
  // Widened to 64 bits before multiplying: 65536x65536 would wrap to 0 in 32 bits and pass the
  // limit.
  if (std::uint64_t{w} * hgt > kMaxTexturePixels)
    return error_response(std::move(req.id), server::kInvalidParams,
                          fmt::format("Texture too large: {}x{} (at most {} pixels)", w, hgt, kMaxTexturePixels));
  return std::nullopt;
}

Response texture_attach(const RpcHandlers& h, Request& req) {
  // The lambda answers for itself, so it returns a Response, which record_answer passes through
  // unchanged. The same holds for texture_upload and apply.
  return record_method<viz::TextureAttachRequest>(req, "Invalid texture attach params: ", [&](auto r) -> Response {
    if (auto refused = texture_refusal(req, r.format, r.width, r.height)) return std::move(*refused);
    {
      auto s = state(h).write().into_inner();
      // Reserves the slot with zero bytes, four per pixel, so a 2x2 texture gets 16. The size was
      // checked above, which keeps this allocation within the limit.
      s->textures().insert(r.texture_id, r.width, r.height, std::string(std::uint64_t{r.width} * r.height * 4, '\0'));
    }
    core::log::info(kVizTarget,
                    {{"texture_id", r.texture_id}, {"source", r.source}, {"width", r.width}, {"height", r.height}},
                    "Texture slot registered (awaiting pixel upload via texture.upload)");
    return success(std::move(req.id), json{{"status", "attached"}, {"texture_id", r.texture_id}});
  });
}

Response texture_upload(const RpcHandlers& h, Request& req) {
  return record_method<viz::TextureUploadRequest>(req, "Invalid texture upload params: ", [&](auto r) -> Response {
    // Comes before the decoding, so a wrong format or too large a size is refused without work on
    // the data.
    if (auto refused = texture_refusal(req, r.format, r.width, r.height)) return std::move(*refused);
    // Can't overflow after the check above. A 2x2 texture expects 16 bytes, which is 24 characters
    // of padded Base64.
    const std::uint64_t expected = std::uint64_t{r.width} * r.height * 4;
    auto bytes = base64_decode(r.data);
    if (!bytes)
      return error_response(std::move(req.id), server::kInvalidParams,
                            "Base64 decode failed: not canonical standard Base64 with padding");
    // The length must match exactly: neither short nor surplus data is accepted.
    if (bytes->size() != expected)
      return error_response(std::move(req.id), server::kInvalidParams,
                            fmt::format("Data length mismatch: expected {} bytes ({}x{}x4), got {}", expected, r.width,
                                        r.height, bytes->size()));
    {
      // The lock is taken only once the data is decoded and checked. No earlier texture.attach is
      // asked for here.
      auto s = state(h).write().into_inner();
      s->textures().insert(r.texture_id, r.width, r.height, std::string(bytes->begin(), bytes->end()));
    }
    core::log::info(kVizTarget, {{"texture_id", r.texture_id}, {"width", r.width}, {"height", r.height}},
                    "Texture uploaded");
    return success(std::move(req.id), json{{"status", "loaded"}, {"texture_id", r.texture_id}});
  });
}

// ---- interaction ----

// The subscriber id of a request, refused when it is one of this process's own.
RequiredId peer_subscriber_id(const RpcHandlers& h, Request& req) {
  // Yields either a value or a refusal. Callers test the refusal first and then dereference the
  // value unchecked, so this function must keep to one or the other.
  auto id = required_id(req.params, "subscriber_id", req.id);
  if (id.value && std::find(h.reserved_subscribers.begin(), h.reserved_subscribers.end(), *id.value) !=
                      h.reserved_subscribers.end()) {
    id.refusal = error_response(req.id, server::kInvalidParams, "subscriber_id " + *id.value + " is reserved");
    // Cleared after the message above has used it, so that a refused id can't be taken for a valid
    // one.
    id.value.reset();
  }
  return id;
}

Response subscribe(const RpcHandlers& h, Request& req) {
  auto id = peer_subscriber_id(h, req);
  if (id.refusal) return std::move(*id.refusal);
  const LooseParams p(req.params);
  std::vector<std::string> filter;
  // Entries that are not strings are passed over, and a missing or non-array "events" leaves the
  // filter empty; neither refuses the subscription.
  if (const auto* events = p.member("events"); events && events->is_array())
    for (const auto& e : *events)
      if (e.is_string()) filter.push_back(e.get<std::string>());
  auto method = p.string("callback_method");
  auto socket = p.string("callback_socket");
  // Cut off before the check, so the check and the stored socket both see the bare endpoint.
  if (socket && socket->starts_with("tcp:")) socket->erase(0, 4);
  // A push goes only where a local peer of ours may listen.
  if (socket && !ipc::allowed_callback_endpoint(*socket))
    return error_response(std::move(req.id), server::kInvalidParams,
                          "callback_socket must be a socket in the runtime directory or a loopback address");
  // Push needs both the method and the socket. With only one of them the subscription still goes
  // through, and the answer reports push_delivery as false.
  const bool push = method && socket;
  // method is passed on without a move because the answer below still reads it.
  const bool is_new = h.interaction_subscribers->write().into_inner()->subscribe_with_filter(
      *id.value, std::move(filter), method, socket, h.reserved_subscribers);
  return success(std::move(req.id), json{{"callback_method", method ? json(*method) : json(nullptr)},
                                         {"is_new", is_new},
                                         {"push_delivery", push},
                                         {"subscribed", true},
                                         {"subscriber_id", *id.value}});
}

Response poll(const RpcHandlers& h, Request& req) {
  auto id = peer_subscriber_id(h, req);
  if (id.refusal) return std::move(*id.refusal);
  // The write lock lasts only for this statement; the events are turned into JSON after it is
  // released.
  auto events = h.interaction_subscribers->write().into_inner()->poll(*id.value);
  json list = json::array();
  for (const auto& e : events) list.push_back(core::serial::to_value(e));
  return success(std::move(req.id), json{{"events", std::move(list)}, {"subscriber_id", *id.value}});
}

Response unsubscribe(const RpcHandlers& h, Request& req) {
  auto id = peer_subscriber_id(h, req);
  if (id.refusal) return std::move(*id.refusal);
  // When nothing was removed the call still succeeds, with "unsubscribed" false.
  const bool removed = h.interaction_subscribers->write().into_inner()->unsubscribe(*id.value);
  return success(std::move(req.id), json{{"subscriber_id", *id.value}, {"unsubscribed", removed}});
}

Response apply(const RpcHandlers& h, Request& req) {
  return record_method<viz::InteractionApplyRequest>(req, "Invalid params: ", [&](auto r) -> Response {
    // Every subscriber and the window take the targets in; so many are refused before any does.
    if (r.targets.size() > viz::kMaxInteractionTargets)
      return error_response(std::move(req.id), server::kInvalidParams,
                            fmt::format("Too many targets: {} (at most {})", r.targets.size(),
                                        viz::kMaxInteractionTargets));
    // The dispatches are collected under the write lock but sent after it is released, so the
    // channel never holds up other users of the subscribers.
    auto [answer, dispatches] = h.interaction_subscribers->write().into_inner()->apply_interaction(r);
    if (!dispatches.empty() && h.callback_tx) {
      for (auto& d : dispatches) {
        auto sent = h.callback_tx->send(std::move(d));
        // One failed send ends the loop and the remaining dispatches are dropped. The caller still
        // gets a success, since the interaction itself has been applied.
        if (!sent) {
          core::log::warn("orvane_ipc::unix_socket_rpc_handlers::visualization", "push delivery channel closed: {}",
                          "receiving side gone");
          break;
        }
      }
    } else if (!dispatches.empty()) {
      core::log::debug(kVizTarget, {{"count", dispatches.size()}},
                       "callback dispatches produced (no push delivery channel \u2014 poll only)");
    }
    return success(std::move(req.id), viz::to_value(answer));
  });
}

Response perspectives(const RpcHandlers& h, Request& req) {
  json list = json::array();
  for (const auto& p : h.interaction_subscribers->read().into_inner()->perspectives()) list.push_back(viz::to_value(p));
  return success(std::move(req.id), json{{"perspectives", std::move(list)}});
}

// ---- sensor streams ----

Response sensor_subscribe(const RpcHandlers& h, Request& req) {
  // The id is issued by the stream here, whereas interaction subscribers bring their own; that is
  // why the sensor methods call required_id directly, with no check for reserved ids.
  std::string id = h.sensor_streams->write().into_inner()->subscribe();
  return success(std::move(req.id), json{{"subscription_id", std::move(id)}});
}

Response sensor_unsubscribe(const RpcHandlers& h, Request& req) {
  auto id = required_id(req.params, "subscription_id", req.id);
  if (id.refusal) return std::move(*id.refusal);
  const bool removed = h.sensor_streams->write().into_inner()->unsubscribe(*id.value);
  return success(std::move(req.id), json{{"subscription_id", *id.value}, {"unsubscribed", removed}});
}

Response sensor_poll(const RpcHandlers& h, Request& req) {
  auto id = required_id(req.params, "subscription_id", req.id);
  if (id.refusal) return std::move(*id.refusal);
  // As with the interaction poll, the lock is released at the end of this statement, before the
  // batch is converted.
  auto batch = h.sensor_streams->write().into_inner()->poll(*id.value);
  try {
    return success(std::move(req.id), core::serial::to_value(batch));
  } catch (const std::exception& e) {
    return error_response(std::move(req.id), server::kInternalError, std::string("Serialization failed: ") + e.what());
  }
}

}  // namespace

// Has to run before any other function here is used, as they dereference these three pointers
// without a check. A second call would put fresh objects in their place.
void init_visualization(RpcHandlers& h) {
  h.visualization_state = viz::make_shared_state();
  h.interaction_subscribers = viz::make_shared_interaction_subscribers();
  h.sensor_streams = viz::make_shared_sensor_stream();
}

bool visualization_poisoned(const RpcHandlers& h) { return h.visualization_state->is_poisoned(); }

SessionCounts session_counts(const RpcHandlers& h) {
  SessionCounts c;
  auto lock = h.visualization_state->read();
  // Poisoned state is reported as the zero counts of a fresh SessionCounts rather than read;
  // visualization_poisoned is the way to tell that from an idle state.
  if (lock.poisoned()) return c;
  for (const auto& [id, entry] : std::move(lock).into_inner()->entries()) {
    // Entries without a session are left out, as in session_list, so both agree on what counts as
    // one.
    if (!entry.session) continue;
    ++c.sessions;
    c.frames += entry.session->frame_count;
  }
  return c;
}

// An SVG answer is written as it is drawn: the document goes, escaped as it is written, straight
// into the answer line in the place the generic result's sorted members give it, never held
// apart (an SVG of many megabytes).
server::TextParamsAnswer grammar_from_text(const RpcHandlers& h, nlohmann::json id, viz::GrammarRenderRequest request) {
  // Anything but svg takes the same route as the grammar method, publishing included; only the
  // reading of the params has been done already.
  if (request.modality != "svg") {
    return record_answer(id, std::move(request), [&](viz::GrammarRenderRequest r) { return render_grammar(h, std::move(r)); });
  }
  std::string text;
  bool members_failed = false;  // the generic result's own failures answer as the record writer's do
  // Passed to the engine, which calls it with the response and the scene. It fills text with the
  // whole result and returns the size given by append_svg_json_text, or 0 if the result has no
  // "output" member.
  const viz::SvgAnswerWriter write = [&](const viz::GrammarRenderResponse& response, const scene::SceneGraph& scene) {
    std::size_t size = 0;
    nlohmann::json rest;
    try {
      // Works on a copy, as the response is const here. Whatever this gives for "output" is never
      // written: the loop below puts the drawn document in its place.
      rest = viz::to_value(viz::GrammarRenderResponse(response));
    } catch (const std::exception&) {
      members_failed = true;
      throw;
    }
    // Assigns rather than appends, so any earlier content is replaced.
    text.assign(server::kAnswerHead);
    core::serial::JsonTextSink sink(text);
    sink.map_begin();
    // nlohmann::json keeps object keys sorted, so walking rest gives the members in the order the
    // generic result has.
    for (auto it = rest.cbegin(); it != rest.cend(); ++it) {
      sink.string(it.key());
      if (it.key() == "output") {
        sink.string({});  // the quotes, with the document written between them
        // The sink has just put an empty pair of quotes into text. Dropping the second leaves the
        // string open, the document is appended, and the quote is put back. This relies on the
        // sink writing straight to text without holding anything back.
        text.pop_back();
        size = viz::append_svg_json_text(scene, text);
        text += '"';
        continue;
      }
      try {
        core::serial::write_value_as_content(sink, it.value());
      } catch (const std::exception&) {
        // Marks a failure to write a member. Errors from append_svg_json_text don't set the flag,
        // so the catch below can tell the two apart.
        members_failed = true;
        throw;
      }
    }
    sink.map_end();
    return size;
  };
  // Calls the engine directly instead of the local render_grammar: that one's extra step publishes
  // gpu answers only, and this path is for svg.
  try {
    (void)viz::render_grammar(state(h), std::move(request), write);
  } catch (const viz::RenderBudgetExceeded& e) {
    return error_response(std::move(id), server::kInternalError, e.what());
  } catch (const std::exception& e) {
    // With the flag unset the error came from the render or the drawing and goes on to the caller,
    // as it does through record_answer. In each failing case the half-written text is discarded.
    if (!members_failed) throw;
    return error_response(std::move(id), server::kInternalError, std::string("Serialization failed: ") + e.what());
  }
  // The id travels beside the text, which holds only the answer head and the result object.
  return server::WrittenAnswer{std::move(id), std::move(text)};
}

void add_visualization_methods(Table& m) {
  // Names given together are aliases for one handler with one flag. emplace doesn't overwrite, so
  // a name already in the table keeps its first entry.
  const auto add = [&](std::initializer_list<std::string_view> names, Method fn, bool blocking) {
    for (auto n : names) m.emplace(n, Entry{fn, blocking});
  };
  // Everything that takes the state lock runs on the blocking pool: a long render holds it.
  add({"visualization.render"}, render, true);
  add({"visualization.render.stream"}, stream, true);
  add({"visualization.render.grammar"}, grammar, true);
  add({"visualization.render.dashboard"}, dashboard, true);
  add({"visualization.validate"}, validate, true);
  add({"visualization.export"}, export_session, true);
  add({"visualization.dismiss"}, dismiss, true);
  add({"visualization.session.status"}, session_status, true);
  add({"visualization.session.list"}, session_list, true);
  add({"visualization.render.scene"}, render_scene, true);
  add({"visualization.scene.verify"}, scene_verify, true);
  add({"visualization.scene.declarative"}, declarative_list, true);
  add({"visualization.texture.attach"}, texture_attach, true);
  add({"visualization.texture.upload"}, texture_upload, true);
  // From here on the handlers lock the interaction subscribers or the sensor streams, not the
  // visualization state, so a long render doesn't make them wait. One that began to use state(h)
  // would need its flag set to true.
  add({"interaction.subscribe", "visualization.interact.subscribe"}, subscribe, false);
  add({"interaction.poll", "visualization.interact.poll"}, poll, false);
  add({"interaction.unsubscribe", "visualization.interact.unsubscribe"}, unsubscribe, false);
  add({"visualization.interact.apply"}, apply, false);
  add({"visualization.interact.perspectives"}, perspectives, false);
  add({"interaction.sensor_stream.subscribe"}, sensor_subscribe, false);
  add({"interaction.sensor_stream.unsubscribe"}, sensor_unsubscribe, false);
  add({"interaction.sensor_stream.poll"}, sensor_poll, false);
}

}  // namespace orvane::handlers
