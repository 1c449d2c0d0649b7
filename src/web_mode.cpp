/*
 * Assembles the web server and runs it until a stop request or a shutdown signal. `run` gathers
 * data, file, visualization, WebSocket and content routes in one router, freezes it, and hands it
 * to the HTTP server through a pipeline. Handlers share the data service and read it at request
 * time. JSON-RPC calls and page rendering go to the runtime's blocking pool when a runtime was
 * given, and otherwise run in place. Routes must be added before the router is frozen, and
 * refresh, gossip and the signal watcher run as detached coroutines beside the server.
 */
#include "web_mode.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data_service/health.hpp"
#include "data_service/mesh.hpp"
#include "error.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/content/content_backend.hpp"
#include "orvane/content/content_direct.hpp"
#include "orvane/content/notebook.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/builtin/viz_registry.hpp"
#include "orvane/embed/embedded_runtime.hpp"
#include "orvane/embed/error.hpp"
#include "orvane/mesh/gossip.hpp"
#include "orvane/render/animation.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/responses.hpp"
#include "orvane/web/api.hpp"
#include "orvane/web/dashboard.hpp"
#include "orvane/web/server.hpp"
#include "orvane/web/sse.hpp"
#include "signal.hpp"

namespace orvane::web_mode {

using nlohmann::json;
namespace log = core::log;
namespace net = boost::asio;
using web::Request;
using web::Response;

namespace {

constexpr std::string_view kTarget = "orvane::web_mode";
// Also keeps the list short for the linear searches that handle_scene_stream makes on
// subscriptions and frames.
constexpr std::size_t kMaxSessionIds = 64;

template <class T>
json record_json(const T& value) {
  // Goes through text: the record's own serializer writes it and the parser turns it into a tree,
  // so the member names are those of the serializer. It costs one write and one parse per record.
  return json::parse(core::serial::write_json(value));
}

// ---- routes over the data service ----

Response status_answer(const DataService& data) {
  return web::json_answer(json{{"mode", "web"},
                               {"nerith_api", data.has_provider()},
                               {"pure_tessik", true},
                               {"status", "ok"},
                               {"version", web::program_version()}});
}

// The log level hangs on the wording of the exception. If the text "Graph lock poisoned" changes
// where it is thrown, those failures move from debug to error.
void log_snapshot_failure(const std::string& text) {
  if (text.find("Graph lock poisoned") != std::string::npos) log::debug("orvane::web_mode::handlers::api", "Failed to get snapshot: {}", text);
  else log::error("orvane::web_mode::handlers::api", "Failed to get snapshot: {}", text);
}

Response veltans_answer(const DataService& data) {
  try {
    auto snap = data.snapshot();
    json veltans = json::array();
    for (const auto& v : snap.veltans) veltans.push_back(record_json(v));
    return web::json_answer(json{{"timestamp", snap.timestamp}, {"veltans", std::move(veltans)}});
  } catch (const std::exception& e) {
    log_snapshot_failure(e.what());
    // The empty list stays beside the error, so a client that walks "veltans" needs no special
    // case. The exception's text goes to the log only.
    return web::json_answer(json{{"error", "Failed to fetch veltans"}, {"veltans", json::array()}});
  }
}

Response snapshot_answer(const DataService& data) {
  try {
    auto snap = data.snapshot();
    json veltans = json::array(), edges = json::array();
    for (const auto& v : snap.veltans) veltans.push_back(record_json(v));
    for (const auto& e : snap.edges) edges.push_back(record_json(e));
    return web::json_answer(json{{"edges", std::move(edges)}, {"timestamp", snap.timestamp}, {"veltans", std::move(veltans)}});
  } catch (const std::exception& e) {
    log_snapshot_failure(e.what());
    // Unlike veltans_answer, this passes on the exception's own text and leaves out the lists and
    // the timestamp.
    return web::json_answer(json{{"error", e.what()}});
  }
}

// The discovery service's "mesh.peers" result: connect and write unbounded, 3 s for the read.
net::awaitable<std::optional<json>> query_tallowick_peers(std::stop_token stop) {
  const std::string path = core::env::utf8_lossy(data_service::mesh::resolve_tallowick_sock().native());
  try {
    co_return co_await web::rpc_query(path, "mesh.peers", json::object(), stop);
  } catch (const std::exception&) {
    // A failed query looks like no answer, which makes the caller fall back to the data service's
    // own peers.
    co_return std::nullopt;
  }
}

net::awaitable<Response> mesh_peers_answer(DataHandle data) {
  // The 3 s limit covers the whole query.
  auto first = co_await core::first_of([](std::stop_token st) { return query_tallowick_peers(st); },
                                       [](std::stop_token st) { return core::sleep_for(std::chrono::seconds(3), st); });
  // Index 0 means the query ended before the timer. It must also hold a value: a timeout and a
  // failed query both go on to the fallback below.
  if (first.index == 0 && first.get<0>()) {
    const json& result = *first.get<0>();
    json peers = json::array();
    std::uint64_t online = 0;
    // Members that are missing or of the wrong type keep their defaults, so an odd result still
    // answers as "tallowick_live" with an empty list and a count of 0.
    if (result.is_object()) {
      if (auto it = result.find("peers"); it != result.end() && it->is_array()) peers = *it;
      if (auto it = result.find("online"); it != result.end() && it->is_number_unsigned()) online = it->get<std::uint64_t>();
    }
    // Counted before the list is moved into the answer, as the moved-from list could no longer
    // give the size.
    const std::size_t n = peers.size();
    co_return web::json_answer(
        json{{"connected_count", online}, {"peers", std::move(peers)}, {"source", "tallowick_live"}, {"total_count", n}});
  }
  json peers = json::array();
  std::size_t connected = 0;
  for (const auto& p : data->mesh_peers()) {
    const std::string status(::orvane::mesh::to_json_name(p.status));
    // The comparison adds 0 or 1: three peers of which two are "connected" give connected_count 2
    // and total_count 3.
    connected += status == "connected";
    peers.push_back({{"capabilities", p.capabilities},
                     {"gate_id", p.gate_id},
                     {"latency_ms", p.latency_ms ? json(*p.latency_ms) : json(nullptr)},
                     {"status", status},
                     {"transport", p.transport}});
  }
  const std::size_t n = peers.size();
  // The source names where the fallback list came from: a topology provider if the data service
  // has one, otherwise the derived list.
  co_return web::json_answer(json{{"connected_count", connected},
                                  {"peers", std::move(peers)},
                                  {"source", data->has_provider() ? "topology_enriched" : "static_derived"},
                                  {"total_count", n}});
}

Response live_answer(const DataService& data) {
  return web::json_answer(json::parse(data_service::to_json(data.live_topology())));
}

Response events_answer(DataHandle data) {
  // Subscribed while the answer is being built, not at the first wait, so an update sent in
  // between is not missed. The shared pointer lets copies of the callback use one receiver.
  auto rx = std::make_shared<core::BroadcastReceiver<data_service::DataUpdate>>(data->subscribe());
  // Gives the next event each time it is called, or nothing once the channel closes or the wait is
  // stopped. A coroutine lambda reads its captures through the lambda object, so that object must
  // outlive each wait.
  auto next = [rx, data](std::stop_token stop) -> net::awaitable<std::optional<std::string>> {
    for (;;) {
      auto r = co_await rx->recv(stop);
      switch (r.status()) {
        case core::RecvStatus::Value:
          // The notice is only a signal: its content is ignored and the topology is read fresh.
          // That is why skipped notices lose nothing, as the next event carries the current state.
          co_return web::sse_event("topology", data_service::to_json(data->live_topology()));
        case core::RecvStatus::Lagged: continue;  // go on with the oldest notice still held
        default: co_return std::nullopt;
      }
    }
  };
  return web::sse_response(std::move(next), std::chrono::seconds(15));
}

// ---- visualizations ----

web::Handler viz_handler(VizSource viz) {
  // The format picks the branch: "scene-json", "animation-json", and for any other value the SVG,
  // so "format=png" also gives an SVG. Each callback of the source may be unset, which counts as
  // not found.
  return [viz = std::move(viz)](Request& req) -> net::awaitable<Response> {
    const std::string slug(req.param("slug"));
    const std::string format = req.query_param("format").value_or("svg");
    // The reason is added when the source knows one; without it the text ends after "not found".
    auto not_found = [&] {
      auto why = viz.missing_reason ? viz.missing_reason(slug) : std::nullopt;
      return web::text_response(404, fmt::format("visualization '{}' not found{}{}", slug, why ? ": " : "", why.value_or("")));
    };
    if (format == "scene-json") {
      auto scene = viz.scene_json ? viz.scene_json(slug) : std::nullopt;
      co_return scene ? web::json_response(std::move(*scene)) : not_found();
    }
    if (format == "animation-json") {
      auto anim = viz.animation_json ? viz.animation_json(slug) : std::nullopt;
      co_return anim ? web::json_response(std::move(*anim))
                     : web::text_response(404, fmt::format("no animation for '{}'", slug));
    }
    // Two levels of optional: an empty outer one means the slug is unknown and gives 404, an empty
    // inner one means the scene exists but did not compile and gives 500.
    auto svg = viz.svg ? viz.svg(slug) : std::nullopt;
    if (!svg) co_return not_found();
    if (!*svg) co_return web::text_response(500, "SVG compilation failed");
    Response r;
    r.headers.set("content-type", "image/svg+xml");
    // Opened on its own, the picture is a page of its own: it names its icon as the dashboard does.
    r.body = web::svg_with_page_icon(std::move(**svg));
    co_return r;
  };
}

// The built-in visualizations; a fresh registry per request, as it is cheap and reads no files.
VizSource builtin_viz() {
  VizSource v;
  v.scene_json = [](std::string_view slug) -> std::optional<std::string> {
    auto scene = builtin::VizRegistry::discover(std::nullopt).build_scene(slug);
    if (!scene) return std::nullopt;
    // The generic form widens 32-bit values, so their digits are those of the double.
    try {
      return web::json_text(scene::to_generic_value(*scene));
    } catch (const std::exception&) {
      // The scene exists, so an empty optional would wrongly report it as not found; a failed
      // conversion gives the JSON text null instead.
      return std::string("null");
    }
  };
  v.animation_json = [](std::string_view slug) -> std::optional<std::string> {
    auto anim = builtin::VizRegistry::discover(std::nullopt).build_animation(slug);
    if (!anim) return std::nullopt;
    // Through the generic form too, so that 32-bit opacities carry the widened value's digits.
    try {
      return web::json_text(core::serial::to_value(*anim));
    } catch (const std::exception&) {
      return std::string("null");
    }
  };
  v.missing_reason = [](std::string_view slug) { return builtin::VizRegistry::discover(std::nullopt).missing_reason(slug); };
  v.svg = [](std::string_view slug) -> std::optional<std::optional<std::string>> {
    auto scene = builtin::VizRegistry::discover(std::nullopt).build_scene(slug);
    if (!scene) return std::nullopt;
    const auto out = render::SvgCompiler{}.compile(*scene);
    const auto* svg = out.get_if<render::ModalityOutput::Svg>();
    // The compiler's output can be of another kind than SVG; this is the inner empty optional that
    // viz_handler turns into 500.
    if (!svg) return std::optional<std::string>();
    return std::optional<std::string>(core::env::utf8_lossy(svg->bytes.view()));
  };
  return v;
}

// ---- scene stream ----

struct SceneFrame {
  // Compared with the ids a connection has subscribed to.
  std::string session_id;
  // JSON text; if it does not parse it is sent on as a plain JSON string.
  std::string scene;
};

struct SceneStreamState {
  DataHandle data_service;
  std::shared_ptr<core::BroadcastSender<SceneFrame>> frame_tx;
};

}  // namespace
}  // namespace orvane::web_mode

namespace orvane::web_mode::scene_stream {
struct SceneRequest {
  std::string action;
  std::optional<std::string> session_id;
  std::optional<std::string> modality;
};
// Declared here and defined below, because the Record specialization between them has to stand
// outside this namespace.
void read_value(core::serial::Source& s, SceneRequest& v);
}  // namespace orvane::web_mode::scene_stream

// A subscription is an object or the array [action, session_id, modality?]; a field given twice
// makes it unreadable.
template <> struct orvane::core::serial::Record<orvane::web_mode::scene_stream::SceneRequest> {
  using R = orvane::web_mode::scene_stream::SceneRequest;
  static constexpr std::string_view name = "SceneRequest";
  // The order of the fields is also the order of the array form. Only "modality" is marked with
  // kDefault, so it may be left out.
  static constexpr auto fields =
      std::make_tuple(field("action", &R::action), field("session_id", &R::session_id),
                      field("modality", &R::modality, kDefault));
};

namespace orvane::web_mode {
namespace scene_stream {
// Must follow the Record specialization: the call instantiates that template, and specializing it
// after its first use would be ill-formed.
void read_value(core::serial::Source& s, SceneRequest& v) { core::serial::read_record(s, v); }
}  // namespace scene_stream

namespace {
using scene_stream::SceneRequest;

// Read by the strict reader: messages come from any browser that passed the gate.
std::optional<SceneRequest> read_scene_request(const std::string& text) {
  try {
    return core::serial::read_json<SceneRequest>(text);
  } catch (const core::serial::ReadError&) {
    // The caller skips a message it cannot read, so bad input neither gets an answer nor ends the
    // connection.
    return std::nullopt;
  }
}

// Runs detached from the connection that started it and may outlast it, so the strings are taken
// by value. A failure is only logged, as the subscription does not depend on the announcement.
net::awaitable<void> announce_scene_stream(std::string gate, std::string session, std::uint64_t count) {
  try {
    co_await ::orvane::mesh::inject_gossip(::orvane::mesh::scene_stream_active(gate, session, count));
  } catch (const std::exception& e) {
    log::debug(kTarget, "gossip inject (scene.stream): {}", e.what());
  }
}

// Each turn waits for whichever comes first, a message from the client or a frame from the
// channel, and handles that one. One coroutine therefore owns the subscription list and does the
// sending, and neither needs a lock.
net::awaitable<void> handle_scene_stream(web::WebSocket& ws, SceneStreamState state) {
  // Receives frames of all sessions from the start; those that nobody here subscribed to are
  // dropped further down.
  auto rx = state.frame_tx->subscribe();
  std::vector<std::string> sessions;
  for (;;) {
    auto first = co_await core::first_of(
        ws.stop(), [&](std::stop_token) { return ws.read(); },
        [&](std::stop_token st) { return rx.recv(st); });
    if (first.index == 0) {
      auto& msg = first.get<0>();
      if (!msg) co_return;
      // Binary messages are ignored.
      if (!msg->text) continue;
      auto req = read_scene_request(msg->data);
      if (!req) continue;
      if (req->action == "subscribe") {
        // A subscription without an id joins the session "default".
        const std::string id = req->session_id.value_or("default");
        // A repeated id is neither stored nor announced again, but it is still confirmed below.
        if (std::find(sessions.begin(), sessions.end(), id) == sessions.end()) {
          // With 64 ids held, a new one is skipped without a confirmation, while an id already
          // held still gets one.
          if (sessions.size() >= kMaxSessionIds) continue;  // bounded per connection
          sessions.push_back(id);
          // The count is taken after the id was added, so the first subscription announces 1.
          net::co_spawn(ws.executor(), announce_scene_stream(gate_name(), id, sessions.size()), net::detached);
        }
        const json confirm{{"modality", req->modality.value_or("webgl")}, {"session_id", id}, {"type", "subscribed"}};
        // A failed send means the client can no longer be reached, so the handler ends and its
        // receiver goes with it.
        if (!co_await ws.send_text(web::json_text(confirm))) co_return;
      } else if (req->action == "unsubscribe" && req->session_id) {
        // Removes this id alone and sends no confirmation. An id that was never subscribed changes
        // nothing.
        std::erase(sessions, *req->session_id);
      }
      continue;
    }
    auto& frame = first.get<1>();
    if (frame.status() == core::RecvStatus::Closed) co_return;
    // A receiver that fell behind reports a status without a value; the frames it missed are
    // skipped and the loop goes on.
    if (!frame.has_value() || sessions.empty()) continue;
    // Besides an exact match, a subscription to "*" takes the frames of every session.
    const bool wanted = std::find(sessions.begin(), sessions.end(), frame->session_id) != sessions.end() ||
                        std::find(sessions.begin(), sessions.end(), "*") != sessions.end();
    if (!wanted) continue;
    json scene;
    try {
      scene = json::parse(frame->scene);
    } catch (const json::exception&) {
      // Text that is not JSON still reaches the client, as a string value in "scene".
      scene = frame->scene;
    }
    const json out{{"scene", std::move(scene)}, {"session_id", frame->session_id}, {"type", "frame"}};
    if (!co_await ws.send_text(web::json_text(out))) co_return;
  }
}

// ---- JSON-RPC bridge ----

// The runtime's requests only read it, so connections call it side by side, each on the
// blocking pool; within a connection one request at a time, answered in order.
struct Bridge {
  // Shared by all connections and called from several pool threads at once, so it must bear
  // concurrent calls.
  IpcRequest call;
  // Not owned, so it must outlive the connections. When null, calls run in place and hold up the
  // executor's thread.
  core::Runtime* runtime = nullptr;
};

// As over JSON-RPC: an answer past this is refused whole.
constexpr std::size_t kMaxAnswerBytes = 64u << 20;

// The code -32603 is JSON-RPC's internal error. The id is null because the bridge passes requests
// on as text and never reads their id.
std::string bridge_error(std::string_view message) {
  return web::json_text(json{{"error", {{"code", -32603}, {"message", message}}}, {"id", nullptr}, {"jsonrpc", "2.0"}});
}

// The next message is read only after the current reply was sent, and this alone keeps the answers
// of a connection in order. Other connections have coroutines of their own and go on meanwhile.
net::awaitable<void> handle_ws_connection(web::WebSocket& ws, std::shared_ptr<Bridge> bridge) {
  for (;;) {
    auto msg = co_await ws.read();
    if (!msg) co_return;
    // Refused as the JSON-RPC socket refuses a line past its limit, and the socket closes.
    if (msg->too_long) {
      log::warn(kTarget, "WebSocket request longer than {} bytes, closing the connection", server::max_line_len);
      std::string refusal = server::response_line(server::error_response(
          nullptr, server::kParseError, fmt::format("Parse error: line exceeds {} bytes", server::max_line_len)));
      refusal.pop_back();  // a message has no line feed
      co_await ws.send_text(std::move(refusal));
      co_return;
    }
    if (!msg->text) continue;
    // The job owns the text and a share of the bridge, since it may run on a pool thread.
    // Exceptions are turned into error replies inside it, so a failed request leaves the
    // connection open for the next one.
    auto call = [bridge, text = std::move(msg->data)]() -> std::string {
      try {
        std::string answer = bridge->call(text);
        // The limit itself still passes: 67108864 bytes are sent, 67108865 are replaced by the
        // error.
        if (answer.size() > kMaxAnswerBytes)
          return bridge_error(fmt::format("Output too large: {} bytes (at most {})", answer.size(), kMaxAnswerBytes));
        return answer;
      } catch (const std::exception& e) {
        return bridge_error(e.what());
      }
    };
    std::string reply;
    if (bridge->runtime) {
      auto task = bridge->runtime->spawn_blocking(std::move(call));
      auto joined = task.join();
      reply = co_await std::move(joined);
    } else {
      reply = call();
    }
    if (reply.empty()) continue;  // a notification has no answer
    // The reply could not be delivered, so there is no use in reading further requests.
    if (!co_await ws.send_text(std::move(reply))) co_return;
  }
}

// The embedded runtime behind "/ws"; text it cannot read answers -32700 here, since the hook
// turns every other failure into -32603.
IpcRequest start_embedded_runtime() {
  // The returned function shares ownership of the runtime, which lives until the last copy of that
  // function is gone. If starting throws, no function is returned and `run` leaves "/ws" out.
  auto rt = std::make_shared<embed::EmbeddedRuntime>(embed::EmbedConfig{});
  rt->start();
  return [rt](const std::string& request) -> std::string {
    try {
      return rt->ipc_request(request);
    } catch (const embed::PlatformError& e) {
      if (e.kind() != embed::PlatformError::Kind::Serialization) throw;
      return web::json_text(json{{"error", {{"code", -32700}, {"message", "Parse error: " + e.message()}}},
                                 {"id", nullptr},
                                 {"jsonrpc", "2.0"}});
    }
  };
}

// ---- content backends ----

Response from_content(content::ContentResponse c) {
  Response r;
  r.status = c.status;
  // An empty content type leaves the header out instead of sending it blank.
  if (!c.content_type.empty()) r.headers.set("content-type", std::move(c.content_type));
  // A max_age of 0 sends no cache-control header at all.
  if (c.max_age > 0) r.headers.set("cache-control", c.cache_control());
  for (auto& [name, value] : c.headers) r.headers.add(name, std::move(value));
  r.body = std::move(c.body);
  return r;
}

// Rendering reads files and may take long: it runs on the blocking pool when there is one.
template <class F>
net::awaitable<Response> on_pool(core::Runtime* runtime, F f) {
  // The callable must own what it uses, as it may run on another thread while this coroutine is
  // suspended. The conversion to a Response happens back in the coroutine.
  if (runtime) {
    auto task = runtime->spawn_blocking(std::move(f));
    auto joined = task.join();
    co_return from_content(co_await std::move(joined));
  }
  // Without a runtime the work is done in place and blocks the executor's thread until it ends.
  co_return from_content(f());
}

std::string request_path(const Request& req) { return req.path.empty() ? std::string("/") : req.path; }

void add_content_direct(web::Router& router, const WebConfig& config, core::Runtime* rt) {
  // The default "content" is relative to the working directory.
  const std::filesystem::path root = config.docroot ? std::filesystem::path(*config.docroot) : "content";
  std::error_code ec;
  // With an error code the check does not throw, so a path that cannot be examined is refused just
  // like one that is missing.
  if (!std::filesystem::is_directory(root, ec))
    throw AppError::web_config(fmt::format("content-direct backend requires a valid --docroot: {}", root.string()));
  // Built once at start and shared as const by the handlers and by the jobs they put on the pool.
  auto state = std::make_shared<const content::ContentDirectState>(content::ContentDirectState::create(root));
  log::info(kTarget, {{"docroot", root.string()}}, "Content-direct backend active (filesystem → DocumentNode pipeline)");
  // Makes a handler from a plain function of the state. The job gets its own share of the state
  // and the function pointer, and nothing of the request.
  auto route = [state, rt](content::ContentResponse (*f)(const content::ContentDirectState&)) {
    return [state, rt, f](Request&) { return on_pool(rt, [state, f] { return f(*state); }); };
  };
  router.get("/", route(content::content_direct_index));
  router.get("/api/nav", route(content::content_direct_nav));
  router.get("/api/viz", route(content::content_direct_viz));
  const std::uint64_t ttl = config.cache_ttl;
  router.fallback([state, rt, ttl](Request& req) {
    // Path, query and accept text are copied out of the request first, so the job on the pool
    // holds no reference to it.
    content::ContentRequest cr{request_path(req), req.query, content::accept_text(req.headers.get("accept"))};
    return on_pool(rt, [state, ttl, cr = std::move(cr)] { return content::content_direct_fallback(cr, *state, ttl); });
  });
}

// A provider is a peer: what it sends is kept inert, as notebooks are.
Response sandboxed(Response r) {
  r.headers.set("content-security-policy", std::string(content::kNotebookCsp));
  return r;
}

Response provider_index(content::ResolveOutcome outcome) {
  Response r = from_content(content::content_index_answer(std::move(outcome), web::dashboard_page()));
  // The dashboard's inline script is admitted by its own policy.
  if (r.body == web::dashboard_page()) r.headers.set("content-security-policy", std::string(web::dashboard_csp()));
  else r = sandboxed(std::move(r));
  return r;
}

// Coroutines of their own, taking everything by value: a handler may be called through a copy
// that does not outlive the request's first suspension.
net::awaitable<Response> provider_root(std::shared_ptr<content::ContentBackendClient> client) {
  co_return provider_index(co_await client->resolve("/"));
}

net::awaitable<Response> provider_page(std::shared_ptr<content::ContentBackendClient> client, std::string path,
                                       bool strip, std::uint64_t ttl, core::Runtime* rt) {
  // The path is needed for this call and again for the answer, so it is moved only after the wait
  // has ended.
  auto outcome = co_await client->resolve(path);
  // Named, not a temporary of the awaited expression, which GCC 12 may destroy twice.
  auto answer = [path = std::move(path), outcome = std::move(outcome), strip, ttl]() {
    return content::content_answer(path, outcome, strip, ttl);
  };
  auto page = on_pool(rt, std::move(answer));
  co_return sandboxed(co_await std::move(page));
}

net::awaitable<void> add_content_provider(web::Router& router, const WebConfig& config,
                                          std::shared_ptr<const bool> strip, core::Runtime* rt) {
  // The endpoint is looked up once, at start. If that throws, the error leaves through `run` and
  // the server does not start.
  auto client = std::make_shared<content::ContentBackendClient>(co_await content::ContentBackendClient::resolve_endpoint());
  log::info(kTarget, {{"endpoint", client->endpoint().display()}}, "Content backend active (capability: content.resolve)");
  router.get("/", [client](Request&) { return provider_root(client); });
  const std::uint64_t ttl = config.cache_ttl;
  // The path and the strip flag are read out before the coroutine starts, so nothing refers to the
  // request after its first suspension.
  router.fallback([client, strip, ttl, rt](Request& req) { return provider_page(client, request_path(req), *strip, ttl, rt); });
}

// ---- background tasks ----

net::awaitable<void> refresh_task(DataHandle data) {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(core::constants::timeouts::default_heartbeat_interval());
  // The first deadline is now, so the data is refreshed at once and not one period later.
  auto next = std::chrono::steady_clock::now();
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    // Deadlines are absolute, so the time a refresh takes does not shift the later ones. With a
    // period of, say, 10 s and a first refresh of 25 s, those at 10 s and 20 s are already past
    // and run without waiting; the next waits for 30 s.
    timer.expires_at(next);
    co_await timer.async_wait(net::use_awaitable);
    try {
      co_await data->refresh();
    } catch (const std::exception& e) {
      // A failed refresh is logged and the next tick tries again; letting the exception out would
      // end the loop for good.
      log::debug(kTarget, "web mode periodic refresh: {}", e.what());
    }
    next += period;  // missed ticks run at once, one refresh each
  }
}

// Takes the address text by value because it runs detached. Failure to announce the server does
// not affect serving.
net::awaitable<void> gossip_task(std::string bind) {
  try {
    co_await ::orvane::mesh::inject_gossip(::orvane::mesh::surface_web_live(gate_name(), bind));
  } catch (const std::exception& e) {
    log::debug(kTarget, "gossip inject (surface.web.live): {}", e.what());
  }
}

// ---- compositions ----

bool mountable_name(const std::string& name, const std::vector<std::string>& taken) {
  // The name becomes part of a route and of a URL: braces would read as a parameter, as in
  // "/viz/{slug}", and "?" or "#" would end the path. Names already mounted are refused too.
  return web::is_path_component(name) && name.find_first_of("{}*%?#") == std::string::npos &&
         std::find(taken.begin(), taken.end(), name) == taken.end();
}

// For logs only: two origins a and b give ["a", "b"], and an empty list gives []. Quotes within an
// origin are not escaped.
std::string origins_debug(const std::vector<std::string>& origins) {
  std::string out = "[";
  for (std::size_t i = 0; i < origins.size(); ++i) out += (i ? ", \"" : "\"") + origins[i] + "\"";
  return out + "]";
}

}  // namespace

std::string gate_name() { return core::env::var("GATE_NAME").value_or("unknown"); }

void add_data_routes(web::Router& router, DataHandle data) {
  // Wraps a plain function of the service as a handler that shares ownership of the data. Such
  // functions run to their end on the executor without suspending; the routes that wait are
  // written out below.
  auto with = [data](auto f) {
    return [data, f](Request&) -> net::awaitable<Response> { co_return f(*data); };
  };
  router.get("/api/status", with(status_answer));
  router.get("/api/veltans", with(veltans_answer));
  router.get("/api/snapshot", with(snapshot_answer));
  router.get("/api/mesh-peers", [data](Request&) { return mesh_peers_answer(data); });
  router.get("/api/veltan-health", [](Request&) -> net::awaitable<Response> {
    co_return web::json_answer(co_await data_service::health::query_all_health());
  });
  router.get("/api/topology/live", with(live_answer));
  router.get("/api/events", [data](Request&) -> net::awaitable<Response> { co_return events_answer(data); });
}

net::awaitable<void> run(WebConfig config, DataHandle data, Plugins plugins, std::stop_token stop,
                         std::function<void(const std::string&)> on_listening) {
  const std::string docroot_text = config.docroot ? *config.docroot : std::string("None");
  log::info(kTarget,
            {{"bind", config.bind},
             {"scenario", config.scenario.value_or("None")},
             {"docroot", docroot_text},
             {"backend", config.backend},
             {"workers", config.workers},
             {"strip_sources", config.strip_sources},
             {"cache_ttl_secs", config.cache_ttl},
             {"spa", config.spa},
             {"allowed_origins", origins_debug(config.allowed_origins)}},
            "Starting web UI server (Pure Tessik!)");
  // Checked before anything is built, so a bad address fails before the embedded runtime starts or
  // a route is added.
  const auto address = web::parse_socket_address(config.bind);
  if (!address) throw AppError(AddrParseError{});
  auto strip = std::make_shared<const bool>(config.strip_sources);

  web::Router router;
  web::add_health_routes(router);
  add_data_routes(router, data);
  web::add_deployment_routes(router);
  web::add_file_routes(router);
  // The built-in source steps in only when all three producers are missing. A source with just
  // `svg` is kept, and its JSON formats then answer 404.
  if (!plugins.viz.scene_json && !plugins.viz.animation_json && !plugins.viz.svg) plugins.viz = builtin_viz();
  router.get("/viz/{slug}", viz_handler(std::move(plugins.viz)));
  router.mount("/static", web::static_dir("web/static", "/static"));
  const auto wendrisk = web::resolve_wendrisk_dir();
  std::error_code ec;
  // Looked for once, at start: a bundle directory that appears later is not served until the next
  // start.
  if (std::filesystem::is_directory(wendrisk, ec)) {
    log::info(kTarget, {{"dir", wendrisk.string()}}, "Mounting /wendrisk/ bundle serving");
    router.mount("/wendrisk", web::static_dir(wendrisk, "/wendrisk"));
  }

  // The JSON-RPC bridge, only with a running embedded runtime.
  if (!plugins.start_runtime) plugins.start_runtime = start_embedded_runtime;
  {
    try {
      auto bridge = std::make_shared<Bridge>();
      // May throw, so it runs before any route is made: a failure leaves the main router untouched
      // and the server starts without "/ws".
      bridge->call = plugins.start_runtime();
      bridge->runtime = plugins.runtime;
      log::info(kTarget, "WebSocket JSON-RPC bridge active at /ws");
      web::Router ws_router;
      ws_router.get("/ws", [bridge](Request&) -> net::awaitable<Response> {
        Response r = web::empty_response(101);
        r.websocket = [bridge](web::WebSocket& ws) { return handle_ws_connection(ws, bridge); };
        // Requests as long as the JSON-RPC socket reads.
        r.websocket_message_limit = server::max_line_len;
        // Lets a message over the limit reach handle_ws_connection marked as too long, so that the
        // handler can send the refusal before it closes.
        r.websocket_refuses_long = true;
        co_return r;
      });
      router.merge(std::move(ws_router));
    } catch (const std::exception& e) {
      log::warn(kTarget, "WS bridge runtime init failed: {} — /ws disabled", e.what());
    }
  }

  // The scene stream; nothing publishes frames yet, so its first receiver is dropped at once.
  SceneStreamState scene_state{data, std::make_shared<core::BroadcastSender<SceneFrame>>(64)};
  {
    web::Router scene_router;
    scene_router.get("/ws/scene", [scene_state](Request&) -> net::awaitable<Response> {
      Response r = web::empty_response(101);
      r.websocket = [scene_state](web::WebSocket& ws) { return handle_scene_stream(ws, scene_state); };
      // 64 KiB, or 65536 bytes, is ample here, since clients send only short subscription
      // messages.
      r.websocket_message_limit = 64u << 10;
      co_return r;
    });
    router.merge(std::move(scene_router));
  }

  std::vector<std::string> mounted;
  for (const auto& c : config.compositions) {
    // A missing directory is skipped before its name is recorded, so a later entry with the same
    // name can still be mounted. Among usable entries with one name the first wins.
    if (!std::filesystem::is_directory(c.path, ec)) {
      log::warn(kTarget, {{"name", c.name}, {"path", c.path.string()}}, "Composition path not found — skipping");
      continue;
    }
    if (!mountable_name(c.name, mounted)) {
      log::warn(kTarget, {{"name", c.name}, {"path", c.path.string()}},
                "Composition name is empty, not one path segment or a repeat — skipping");
      continue;
    }
    const std::string prefix = "/app/" + c.name;
    log::info(kTarget, {{"name", c.name}, {"path", c.path.string()}, {"prefix", prefix}},
              "Mounting composition (SPA static serving)");
    router.mount(prefix, web::static_dir(c.path, prefix, true));
    mounted.push_back(c.name);
  }

  // Exactly one branch sets up "/" and the fallback. A backend name that matches neither of these
  // two, "filesystem" among them, takes the last branch.
  if (config.backend == "content-direct") {
    add_content_direct(router, config, plugins.runtime);
  } else if (config.backend == "content-provider") {
    co_await add_content_provider(router, config, strip, plugins.runtime);
  } else {
  router.get("/", web::index_handler());
  // Without a docroot no fallback is set in this branch, and just the index page is served beside
  // the routes above.
  if (config.docroot) {
    // A wrong docroot ends the start with an error, whereas a wrong composition path is only
    // skipped.
    if (!std::filesystem::is_directory(*config.docroot, ec))
      throw AppError::web_config(fmt::format("--docroot path does not exist or is not a directory: {}", *config.docroot));
    log::info(kTarget, {{"docroot", *config.docroot}, {"spa", config.spa}}, "Serving static files from docroot (OV-1 catch-all)");
    router.fallback(web::docroot_fallback(
        web::DocrootOptions{*config.docroot, strip, config.cache_ttl, config.spa,
                            plugins.notebook ? std::move(plugins.notebook) : web::NotebookRenderer(content::render_notebook),
                            std::string(content::kNotebookCsp)}));
  }
  }
  if (!config.allowed_origins.empty())
    log::info(kTarget, {{"origins", origins_debug(config.allowed_origins)}}, "CORS enabled");

  // From here on the router is const and shared with the pipeline, so every route has to be in
  // place by now.
  auto shared_router = std::make_shared<const web::Router>(std::move(router));
  // This is what passes the origins on; the log line above changes nothing.
  web::LayerOptions layers{config.allowed_origins};
  layers.blocking = plugins.runtime;
  web::Pipeline pipeline(shared_router, std::move(layers));
  auto ex = co_await net::this_coro::executor;
  net::co_spawn(ex, refresh_task(data), net::detached);
  std::unique_ptr<web::HttpServer> server;
  try {
    // Opening the listening socket can fail, for instance when the port is taken; the system's
    // error code is then kept in the AppError.
    server = std::make_unique<web::HttpServer>(ex, *address, std::move(pipeline), web::ServerLimits{}, config.workers);
  } catch (const std::system_error& e) {
    throw AppError(e.code());
  }
  const std::string shown = server->local_address().to_string();
  log::info(kTarget, "Web UI server listening on http://{}", shown);
  // Called when the address is known and before serving begins. It runs on this coroutine's
  // thread, so it should return quickly.
  if (on_listening) on_listening(shown);
  net::co_spawn(ex, gossip_task(config.bind), net::detached);

  // The signal watcher ends with the server, whichever comes first.
  auto serving = std::make_shared<std::stop_source>();
  // If the caller has already asked to stop, the callback runs right here and serving begins with
  // a stopped token.
  std::stop_callback outer(stop, [serving] { serving->request_stop(); });
  // Works the other way round: it tells the signal watcher that the server has ended.
  auto done = std::make_shared<std::stop_source>();
  // co_spawn keeps the lambda for as long as its coroutine runs, so the captured stop sources stay
  // valid.
  net::co_spawn(
      ex,
      [done, serving]() -> net::awaitable<void> {
        try {
          co_await signal::shutdown_signal(done->get_token());
        } catch (const std::exception&) {
          // Without a way to watch the interrupt the server stops at once.
        }
        // Reached after a signal, after a failure to watch for one, and after `done`; in the last
        // case serving has ended and the request has no effect.
        serving->request_stop();
      },
      net::detached);
  co_await server->serve(serving->get_token());
  // Without this the watcher would go on waiting for a signal after the server is gone.
  done->request_stop();
  log::info(kTarget, "Web server shut down gracefully");
}

}  // namespace orvane::web_mode
