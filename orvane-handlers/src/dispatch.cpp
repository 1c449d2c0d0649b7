/*
 * Routes each JSON-RPC request by its method name to a handler and turns its outcome, a thrown
 * exception included, into one answer. One table, built on first use, serves direct calls, the
 * list of names and installation into the server's dispatcher. A direct request passes the auth
 * queries and the gate before the table, while installed methods enter at the table step. Rows
 * marked blocking go to the configured runner if there is one. Grammar renders have a second
 * route, which takes params already read from text and may return an answer already written as
 * text.
 */
#include <algorithm>
#include <exception>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "methods.hpp"
#include "orvane/handlers/grammar_line.hpp"
#include "orvane/handlers/motor_methods.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/viz/records.hpp"

namespace orvane::handlers {

namespace {

constexpr std::string_view kDispatchTarget = "orvane_ipc::unix_socket_rpc_handlers::dispatch";

// Built once, on first use, and then shared by every RpcHandlers object; the rows hold plain
// handlers that are given the object on each call.
const Table& table() {
  static const Table t = [] {
    using namespace methods;
    Table m;
    // Aliases get their own rows with the same handler and blocking flag. `emplace` keeps an
    // existing row, so a name added twice stays with its first handler.
    const auto add = [&](std::initializer_list<std::string_view> names, Method fn, bool blocking = false) {
      for (auto n : names) m.emplace(n, Entry{fn, blocking});
    };
    add({"health.check", "check", "health", "status"}, health_check);
    add({"health.liveness", "ping"}, health_liveness);
    add({"health.readiness"}, health_readiness);
    add({"health.get"}, health_get);
    add({"identity.get"}, identity_get);
    add({"lifecycle.status"}, lifecycle_status);
    add({"mirl.capabilities"}, mirl_capabilities);
    add({"proprioception.get"}, proprioception_get);
    add({"capabilities.list", "capability.list", "veltan.capabilities"}, capabilities_list);
    add({"capability.announce", "veltan.announce"}, capability_announce);
    add({"capabilities.sensory"}, capabilities_sensory);
    add({"capabilities.sensory.negotiate"}, capabilities_sensory_negotiate);
    add({"ui.render"}, ui_render);
    add({"ui.display_status"}, ui_display_status);
    add({"visualization.render.graph"}, render_graph);
    add({"topology.get"}, topology_get);
    // Marked blocking, so with a runner set `call_method` hands it over instead of running it on
    // the calling task.
    add({"gate.mesh.status"}, gate_mesh_status, true);
    add({"visualization.capabilities"}, visualization_capabilities);
    add({"visualization.introspect"}, introspect);
    add({"visualization.panels"}, panels);
    add({"visualization.showing"}, showing);
    add({"provider.register_capability"}, provider_register);
    add({"audio.synthesize"}, audio_synthesize);
    // A row added to the motor table is dispatched without a change here; all of them share one
    // handler.
    for (const MotorMethod& motor : motor_methods()) add({motor.name}, motor_command);
    add_visualization_methods(m);
    return m;
  }();
  return t;
}

Response not_found(Request& request) {
  core::log::warn(kDispatchTarget, "Unknown method: {}", request.method);
  return server::error_response(std::move(request.id), server::kMethodNotFound, "Method not found: " + request.method);
}

// Exactly one answer per request, also when a handler throws; `id` is copied before the
// handler may take the request's.
template <class F> Response guarded(std::string_view method, nlohmann::json id, F&& answer) {
  try {
    return answer();
  } catch (const std::exception& e) {
    core::log::error(kDispatchTarget, "handler for {} failed: {}", method, e.what());
  } catch (...) {
    core::log::error(kDispatchTarget, "handler for {} failed", method);
  }
  return server::error_response(std::move(id), server::kInternalError, "Internal error");
}

// The params are released after the handler ends, also when it threw, since `guarded` has turned
// the exception into an answer by then. For a blocking row this happens inside the job, so on the
// runner's side.
Response run_guarded(const RpcHandlers& h, Method fn, Request& request) {
  Response answer = guarded(request.method, request.id, [&] { return fn(h, request); });
  server::release_value(request.params);
  return answer;
}

// Must match a row of the table: `call_grammar_render` looks it up with `at`, which throws when
// the name is missing.
constexpr std::string_view kGrammarRender = "visualization.render.grammar";

}  // namespace

std::pair<MotorSender, MotorReceiver> make_motor_channel(std::size_t capacity) {
  return core::make_drop_oldest_channel<MotorCommand>(capacity);
}

RpcHandlers::RpcHandlers(SharedGraph graph, std::string family_id)
    : RpcHandlers(std::move(graph), std::move(family_id), server::MethodGate::from_env(), SceneSigner::from_env(),
                  HostProbe::system(), [] { return std::chrono::system_clock::now(); }) {}

// `started_at_` calls `clock_`, so `clock_` must stay declared before it in the class, and the
// clock given must be callable. The visualization setup runs last, when every private member is
// ready.
RpcHandlers::RpcHandlers(SharedGraph graph, std::string family_id, server::MethodGate gate,
                         std::optional<SceneSigner> signer, HostProbe probe, WallClock clock)
    : graph_(std::move(graph)),
      family_id_(std::move(family_id)),
      gate_(std::move(gate)),
      scene_signer_(std::move(signer)),
      probe_(std::move(probe)),
      clock_(std::move(clock)),
      started_at_(clock_()) {
  init_visualization(*this);
}

RpcHandlers::~RpcHandlers() = default;

// The clock is wall time and can be set back; a negative difference would wrap to a huge unsigned
// number, so it reads as 0. Part seconds are cut: 1.9 s gives 1.
std::uint64_t RpcHandlers::uptime_seconds() const {
  const auto now = clock_();
  if (now < started_at_) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - started_at_).count());
}

const std::vector<std::string_view>& RpcHandlers::method_names() {
  static const std::vector<std::string_view> names = [] {
    // These three are answered ahead of the table and have no rows in it. They stay in front; the
    // sort starts at the fourth name.
    std::vector<std::string_view> v{"auth.check", "auth.mode", "auth.peer_info"};
    for (const auto& [name, entry] : table()) v.push_back(name);
    std::sort(v.begin() + 3, v.end());
    return v;
  }();
  return names;
}

boost::asio::awaitable<Response> RpcHandlers::call_method(Request request) const {
  // The token has done its work at the gate; no handler sees it.
  if (request.params.is_object()) request.params.erase("_bearer_token");
  auto it = table().find(request.method);
  if (it == table().end()) co_return not_found(request);
  const Entry entry = it->second;
  // Without a runner a blocking row runs right here and holds up the calling task until it is
  // done.
  if (!entry.blocking || !blocking) co_return run_guarded(*this, entry.method, request);
  // Named locals at function scope only: GCC 12 destroys a block-scoped local or a temporary of a
  // co_await expression twice, which freed the request while the job still held it.
  std::function<Response()> job = [this, entry, shared = std::make_shared<Request>(std::move(request))] {
    return run_guarded(*this, entry.method, *shared);
  };
  // The job holds `this` as a plain pointer, so the handlers must outlive the wait; the closures
  // in `install_into` keep them alive through a shared pointer.
  Response answer = co_await blocking(std::move(job));
  co_return answer;
}

boost::asio::awaitable<server::TextParamsAnswer> RpcHandlers::call_grammar_render(
    nlohmann::json id, std::shared_ptr<viz::GrammarRenderRequest> request) const {
  const Entry entry = table().at(kGrammarRender);
  // The pool runs jobs that give a response; an answer written as text comes back beside it.
  auto written = std::make_shared<std::optional<server::WrittenAnswer>>();
  // Good for one run only, as it moves the id and the request out. `guarded` takes its own copy of
  // the id first, so an error answer still carries it.
  std::function<Response()> job = [this, id = std::move(id), request = std::move(request), written]() mutable {
    return guarded(kGrammarRender, id, [&] {
      server::TextParamsAnswer answer = grammar_from_text(*this, std::move(id), std::move(*request));
      if (auto* text = std::get_if<server::WrittenAnswer>(&answer)) {
        written->emplace(std::move(*text));
        // A placeholder to satisfy the runner's signature; the caller finds `written` filled and
        // drops it.
        return Response{};
      }
      return std::get<Response>(std::move(answer));
    });
  };
  Response answer;
  if (!entry.blocking || !blocking) answer = job();
  else answer = co_await blocking(std::move(job));
  if (*written) co_return server::TextParamsAnswer(std::move(**written));
  co_return server::TextParamsAnswer(std::move(answer));
}

boost::asio::awaitable<Response> RpcHandlers::handle_request(Request request,
                                                             const server::CallerContext& caller) const {
  // The auth queries come before `check`, so they are answered without passing the gate's method
  // check.
  if (request.method == "auth.check") co_return gate_.handle_auth_check(std::move(request.id), caller);
  if (request.method == "auth.mode") co_return gate_.handle_auth_mode(std::move(request.id), caller);
  if (request.method == "auth.peer_info")
    co_return server::MethodGate::handle_auth_peer_info(std::move(request.id), caller);
  // The request is still whole here; it is moved only after the gate lets it through.
  if (auto refused = gate_.check(request.method, request.id, caller)) co_return std::move(*refused);
  co_return co_await call_method(std::move(request));
}

void install_into(server::RpcHandlers& server_table, std::shared_ptr<const RpcHandlers> handlers) {
  install_into(server_table, std::move(handlers), [](std::string_view) { return false; }, {});
}

// `picks` is asked at installation, not per request, so it need not outlive this call, while
// `after` is copied into the closures that use it. These closures are coroutines that reach their
// captures through the closure itself, so it must stay alive while a call is running.
void install_into(server::RpcHandlers& server_table, std::shared_ptr<const RpcHandlers> handlers,
                  const std::function<bool(std::string_view method)>& picks, std::function<void()> after) {
  for (const auto& [name, entry] : table()) {
    if (after && picks(name)) {
      server_table.register_method(std::string(name),
                                   [handlers, after](const server::RpcHandlers&,
                                                     Request request) -> boost::asio::awaitable<Response> {
                                     Response answer = co_await handlers->call_method(std::move(request));
                                     // Runs for error answers too, since `call_method` returns
                                     // those like any other.
                                     after();
                                     co_return answer;
                                   });
      continue;
    }
    server_table.register_method(
        std::string(name), [handlers](const server::RpcHandlers&, Request request) -> boost::asio::awaitable<Response> {
          co_return co_await handlers->call_method(std::move(request));
        });
  }
  // A grammar render's rows are read straight from the request text, without a generic value.
  std::function<void()> grammar_after = after && picks(kGrammarRender) ? after : nullptr;
  // Registered beside the ordinary row of the same name, so requests read as generic values still
  // have their handler.
  server_table.register_text_params(
      std::string(kGrammarRender),
      server::TextParamsMethod{
          [](core::serial::Source& s) -> std::shared_ptr<void> {
            auto request = std::make_shared<viz::GrammarRenderRequest>();
            if (!viz::read_grammar_text(s, *request)) return nullptr;
            return request;
          },
          [handlers, grammar_after](const server::RpcHandlers&, nlohmann::json id,
                                    std::shared_ptr<void> params) -> boost::asio::awaitable<server::TextParamsAnswer> {
            // The cast is valid only because both readers registered here produce a
            // GrammarRenderRequest behind the `void` pointer; a new reader must do the same.
            auto answering = handlers->call_grammar_render(
                std::move(id), std::static_pointer_cast<viz::GrammarRenderRequest>(std::move(params)));
            server::TextParamsAnswer answer = co_await std::move(answering);
            if (grammar_after) grammar_after();
            co_return answer;
          },
          [](std::string_view line, std::size_t readable_past, server::RequestHead& head) -> std::shared_ptr<void> {
            // Mind the argument order: the reader takes `head` before `readable_past`.
            return read_grammar_line(line, head, readable_past);
          }});
}

}  // namespace orvane::handlers

namespace orvane::handlers {

namespace {
// The job is a parameter, so it lives in the coroutine frame (a lambda's captures would not).
boost::asio::awaitable<Response> run_job(std::function<Response()> job) { co_return job(); }
}  // namespace

BlockingRunner pool_runner(boost::asio::any_io_executor pool) {
  // A plain function, not a coroutine: it moves the job into `run_job` and returns the awaitable,
  // so nothing in the running job depends on this closure.
  return [pool](std::function<Response()> job) -> boost::asio::awaitable<Response> {
    return boost::asio::co_spawn(pool, run_job(std::move(job)), boost::asio::use_awaitable);
  };
}

boost::asio::awaitable<void> drain_motor_commands(MotorReceiver receiver) {
  for (;;) {
    auto got = co_await receiver.recv();
    if (!got) co_return;
    // The level is tested first so that the command's text is not built when debug logging is off;
    // the command is consumed either way.
    if (core::log::enabled(core::log::Level::Debug, "orvane::server_mode")) {
      core::log::debug("orvane::server_mode", {{"cmd", interaction::awareness::debug_text(*got)}},
                       "motor command received (no display attached)");
    }
  }
}

}  // namespace orvane::handlers
