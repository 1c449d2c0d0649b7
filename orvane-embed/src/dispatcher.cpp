// The embedded JSON-RPC service and the renderings behind it. The only file of the library that
// holds the whole JSON value type.

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/embed/embedded_runtime.hpp"
#include "orvane/mesh/scenario_builder.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/render/webgl_compiler.hpp"
#include "orvane/server/responses.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::embed {

using nlohmann::json;

namespace {

// The names ov.render_svg falls back on when builder_id or scene_name is absent or null.
constexpr std::string_view kDefaultBuilder = "welmoor.et0";
constexpr std::string_view kDefaultScene = "daily_et0";

// The codes follow JSON-RPC 2.0: the first three are its predefined ones, and -32000 lies in the
// range it leaves to servers.
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;
constexpr std::int64_t kRuntimeFailure = -32000;

// Serves as both the gate in answer() and the list that capabilities.list returns. dispatch()
// takes a name it doesn't test for as ov.render_webgl, so a name added here needs its own branch
// there.
const std::array<std::string_view, 8> kMethods = {"ov.render_svg", "ov.render_binding", "ov.render_webgl",
                                                  "ov.state",      "ov.scenarios",      "ov.metrics",
                                                  "health.check",  "capabilities.list"};

// A bad parameter is answered in band with its own code, not as a runtime failure.
struct InvalidParams {
  // Goes to the client unchanged as the error's message.
  std::string message;
};

// The members of params that the methods read; no other part of a request's params is built.
constexpr std::array<std::string_view, 4> kParamNames = {"binding", "builder_id", "domain", "scene_name"};

// An explicit null counts as absent, as do params that are no object, so callers have one case to
// handle. The pointer leads into `params` and lasts no longer than that value.
const json* param(const json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(name);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent and mistyped are kept apart: {"domain":null} gives nullopt and leaves the default to the
// caller, while {"domain":5} throws and is answered with -32602.
std::optional<std::string> text_param(const json& params, const char* name) {
  const json* v = param(params, name);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw InvalidParams{fmt::format("invalid params: `{}` must be a string", name)};
  return v->get<std::string>();
}

constexpr std::string_view kBadUtf8 = "invalid byte sequence";

// Compiles the graph and copies the bytes out as text. They are checked as UTF-8 first, because
// answer() puts this text into a JSON string.
std::string svg_text(const scene::SceneGraph& graph) {
  const render::ModalityOutput out = render::SvgCompiler{}.compile(graph);
  // get_if gives null when the output holds another modality, so the type is tested before the
  // bytes are touched.
  const auto* svg = out.get_if<render::ModalityOutput::Svg>();
  if (!svg) throw PlatformError::runtime("SvgCompiler did not produce SVG output");
  if (!core::env::is_valid_utf8(svg->bytes.view()))
    throw PlatformError::runtime(fmt::format("SVG output is not valid UTF-8: {}", kBadUtf8));
  return std::string(svg->bytes.view());
}

// The WebGL counterpart of svg_text(). Its text is itself a JSON document, which dispatch() parses
// again for the answer.
std::string webgl_text(const scene::SceneGraph& graph) {
  const render::ModalityOutput out = render::WebGlCompiler{}.compile(graph);
  const auto* doc = out.get_if<render::ModalityOutput::GpuCommands>();
  if (!doc) throw PlatformError::runtime("WebGlCompiler did not produce GpuCommands output");
  if (!core::env::is_valid_utf8(doc->bytes.view()))
    throw PlatformError::runtime(fmt::format("WebGL output not UTF-8: {}", kBadUtf8));
  return std::string(doc->bytes.view());
}

// What a mark takes in a WebGL document and in the tree that the answer is made from: its
// vertices (seven numbers each), indices and draw call.
constexpr compiler::OutputCost kWebGlCost{640, 160, 2};

// The binding's scene, drawn for the output it is compiled to: a capped scene's document still
// fits an answer, and its memory is bounded before any of it is written.
scene::SceneGraph compile_binding(std::string_view binding_json, const std::optional<std::string>& domain,
                                  const compiler::OutputCost& cost) {
  // Declared outside the try so that just the reading is covered: a ReadError becomes a
  // serialization error, while whatever the compiler throws passes on unchanged.
  types::DataBinding binding;
  try {
    binding = types::read_data_binding_json(binding_json);
  } catch (const core::serial::ReadError& e) {
    throw PlatformError::serialization(fmt::format("invalid DataBinding JSON: {}", e.what()));
  }
  // The budget is sized from the output's cost per mark and handed to the compiler. Its exhausted
  // flag means something only after compile_scene() has returned.
  compiler::MarkBudget budget = compiler::MarkBudget::for_output(cost);
  compiler::CompiledScene compiled = compiler::DataBindingCompiler::compile_scene(binding, domain, budget);
  // A capped scene is still returned; the cap shows in the log and not as an error.
  if (budget.exhausted) core::log::warn("orvane::embed", "{}", compiler::capped_warning(budget));
  // A member of a local isn't moved implicitly on return, so without std::move the scene would be
  // copied.
  return std::move(compiled.scene);
}

// Params read from the request text: the members the methods read, each as its last
// occurrence; the rest is walked over at the source. Params that are no object read as none.
void read_used_params(core::serial::Source& s, json& out) {
  // The value has to be consumed even when it is of no use, or the source would stand before it
  // when the reading of the request goes on. `out` is left as it was.
  if (s.peek() != core::serial::Kind::Map) {
    s.skip();
    return;
  }
  out = json::object();
  s.map_begin("a map");
  while (s.map_next()) {
    const std::string key = s.string("a string");
    // An unknown member's value is skipped before the next map_next(), which expects to stand
    // after a complete value.
    if (std::find(kParamNames.begin(), kParamNames.end(), key) == kParamNames.end()) {
      s.skip();
      continue;
    }
    // operator[] makes a null on the first occurrence and finds the earlier value on a repeat.
    // That one is released before it is overwritten, so {"domain":"a","domain":"b"} leaves "b".
    json& member = out[key];
    server::release_value(member);
    core::serial::read_json_value(s, member);
  }
}

// A request value freed from its leaves up when it goes, also on a throw.
struct ReleasedOnExit {
  // A reference, so the guard must be declared after the value it watches: locals go in reverse
  // order, and the release then runs while the value still exists.
  json& value;
  ~ReleasedOnExit() { server::release_value(value); }
};

// Looks past the four JSON whitespace characters at the first other one: "  {}" gives true,
// "[1,2]" and blank or empty text give false. It picks a reading path and says nothing about
// whether the text is valid.
bool starts_as_object(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// Builds an answer such as {"error":{"code":-32601,"message":"…"},"id":1,"jsonrpc":"2.0"}. The
// keys come out in alphabetical order because nlohmann's default object is a sorted map.
json error_with_id(json id, std::int64_t code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

// A 32-bit figure as the JSON number of its exact widening; not finite gives null.
json f32_number(float v) {
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(v)) return nullptr;
  // The double keeps the float's exact value, so 0.1f is written as 0.10000000149011612 and not as
  // 0.1.
  return static_cast<double>(v);
}

}  // namespace

// What a method returns to answer(): either a JSON value used as the result, or a finished SVG
// text, which stays out of the JSON tree and is escaped straight into the output.
struct EmbeddedRuntime::Reply {
  Reply() = default;
  // Left implicit so that dispatch() can return a json in braces.
  Reply(json v) : value(std::move(v)) {}
  static Reply document(std::string text) {
    Reply r;
    r.svg = std::move(text);
    return r;
  }
  json value;
  // Being set, even to an empty text, is what makes answer() write the {"svg":…} form and ignore
  // `value`.
  std::optional<std::string> svg;
};

// The state is read once, so the error names the same state that failed the test even if another
// thread changes it meanwhile.
void EmbeddedRuntime::require_running(const char* action) const {
  const RuntimeState now = state();
  if (now != RuntimeState::Running) throw PlatformError::invalid_transition(action, now);
}

// Echoes the request's id where there is one. A request that is no object, or has no id, is
// answered with a null id.
json EmbeddedRuntime::error_response(const json& request, std::int64_t code, std::string_view message) const {
  json id = nullptr;
  if (request.is_object()) {
    if (const auto it = request.find("id"); it != request.end()) id = *it;
  }
  return error_with_id(std::move(id), code, message);
}

// Makes no state check of its own; ipc_request() has made one before dispatch() gets here.
std::vector<ScenarioInfo> EmbeddedRuntime::list_scenarios() const {
  std::vector<ScenarioInfo> out;
  out.reserve(builders_.size());
  for (const auto& b : builders_)
    out.push_back({std::string(b->id()), std::string(b->name()), std::string(b->domain()), b->available_scenes()});
  return out;
}

// Goes from builder to scene to binding, with a separate configuration error for whichever is
// missing. The first builder with a matching id wins.
scene::SceneGraph EmbeddedRuntime::compile_scene(std::string_view builder_id, std::string_view scene_name) const {
  const mesh::ScenarioBuilder* builder = nullptr;
  for (const auto& b : builders_) {
    if (b->id() == builder_id) {
      builder = b.get();
      break;
    }
  }
  if (!builder) throw PlatformError::invalid_config(fmt::format("unknown scenario builder: {}", builder_id));
  const std::optional<mesh::VisualizationScene> scene = builder->build_scene(scene_name);
  if (!scene)
    throw PlatformError::invalid_config(fmt::format("unknown scene '{}' in builder '{}'", scene_name, builder_id));
  if (scene->bindings.empty())
    throw PlatformError::invalid_config(
        fmt::format("scene '{}' in builder '{}' has no data bindings", scene_name, builder_id));
  // Empty metadata text means no domain, which the compiler is told by nullopt and not by an empty
  // string.
  std::optional<std::string> domain;
  if (!scene->metadata.domain.empty()) domain = scene->metadata.domain;
  // Just the first binding is drawn, even if the scene has more. The emptiness check above is what
  // makes front() valid.
  return compiler::DataBindingCompiler::compile_scene(scene->bindings.front(), domain).scene;
}

std::string EmbeddedRuntime::render_svg(std::string_view builder_id, std::string_view scene_name) const {
  require_running("render_svg");
  return svg_text(compile_scene(builder_id, scene_name));
}

// Uses the default output cost, where the WebGL rendering passes its own larger figures.
std::string EmbeddedRuntime::render_binding_svg(std::string_view binding_json,
                                                const std::optional<std::string>& domain) const {
  require_running("render_binding_svg");
  return svg_text(compile_binding(binding_json, domain, compiler::OutputCost{}));
}

std::string EmbeddedRuntime::render_binding_webgl(std::string_view binding_json,
                                                  const std::optional<std::string>& domain) const {
  require_running("render_binding_webgl");
  return webgl_text(compile_binding(binding_json, domain, kWebGlCost));
}

// Expects a name that answer() has found in kMethods. Failures leave as InvalidParams or
// PlatformError, which answer() turns into error responses.
EmbeddedRuntime::Reply EmbeddedRuntime::dispatch(const json& params, std::string_view method) const {
  if (method == "health.check") return {json{{"state", state_text(state())}, {"status", "ok"}}};
  if (method == "capabilities.list") return {json{{"capabilities", kMethods}}};
  if (method == "ov.state") return {json{{"state", state_text(state())}}};
  if (method == "ov.metrics") {
    const auto snap = metrics_->snapshot();
    // A total of zero gives 0 and no division. Otherwise 4 GiB used of 16 GiB gives 25.0.
    const double share = snap.memory_total == 0
                             ? 0.0
                             : static_cast<double>(snap.memory_used) / static_cast<double>(snap.memory_total) * 100.0;
    // The memory share is narrowed to float first, so both percentages have the same precision and
    // go through the same null rule.
    return {json{{"cpu_count", snap.cpu_count},
            {"cpu_percent", f32_number(snap.cpu_percent)},
            {"memory_percent", f32_number(static_cast<float>(share))},
            {"memory_total", snap.memory_total},
            {"memory_used", snap.memory_used},
            {"source", metrics_->source_id()}}};
  }
  if (method == "ov.scenarios") {
    json list = json::array();
    for (const auto& s : list_scenarios())
      list.push_back({{"domain", s.domain}, {"id", s.id}, {"name", s.name}, {"scenes", s.scenes}});
    return {json{{"scenarios", std::move(list)}}};
  }
  if (method == "ov.render_svg") {
    const std::string builder = text_param(params, "builder_id").value_or(std::string(kDefaultBuilder));
    const std::string scene = text_param(params, "scene_name").value_or(std::string(kDefaultScene));
    // render_svg() checks the state again, so a pause that comes after ipc_request()'s own check
    // is answered as a runtime failure with -32000.
    return Reply::document(render_svg(builder, scene));
  }
  // The two channel renderings: the binding goes back to text, which the channel reader reads.
  const json* binding = param(params, "binding");
  const std::optional<std::string> domain = text_param(params, "domain");
  // An absent binding becomes empty text, which leaves the verdict to the binding reader. A
  // binding given as a JSON string keeps its quotes in dump() and so isn't unwrapped.
  const std::string binding_text = binding ? binding->dump() : std::string();
  // What falls past this line is ov.render_webgl, the one name in kMethods not yet tested for.
  if (method == "ov.render_binding") return Reply::document(render_binding_svg(binding_text, domain));
  const std::string doc = render_binding_webgl(binding_text, domain);
  try {
    // The document is parsed back so that the result holds it as nested JSON and not as an escaped
    // string, unlike the SVG answers.
    return {std::move(core::serial::read_json<core::serial::JsonValue>(doc).get())};
  } catch (const core::serial::ReadError& e) {
    throw PlatformError::runtime(fmt::format("WebGL output is not valid JSON: {}", e.what()));
  }
}

// Turns one request text into one answer text. Text that can't be parsed throws, while a parsed
// request of the wrong shape gets a JSON-RPC error, and a notification gives an empty string.
std::string EmbeddedRuntime::ipc_request(std::string_view request_text) const {
  require_running("ipc_request");
  // A request object is read as the JSON-RPC socket reads one, building of its params only what
  // the methods read; any other text, and an object of another shape, is read whole.
  if (starts_as_object(request_text)) {
    json params;
    const ReleasedOnExit release_params{params};
    // Handed to read_request_head() as its way of reading params, so the members are picked out
    // during the one pass over the text.
    const std::function<void(core::serial::Source&)> read = [&](core::serial::Source& s) {
      read_used_params(s, params);
    };
    server::RequestHead head;
    // A null id pointer marks a notification. It differs from an id that is present with the value
    // null, which does get an answer.
    if (server::read_request_head(request_text, read, head))
      return answer(head.method, head.notification ? nullptr : &head.id, params);
    // The attempt may have built part of the params. They are dropped before the text is read
    // again from the start.
    server::release_value(params);
  }

  json request;
  const ReleasedOnExit release_request{request};
  try {
    request = std::move(core::serial::read_json<core::serial::JsonValue>(request_text).get());
  } catch (const core::serial::ReadError& e) {
    throw PlatformError::serialization(fmt::format("invalid JSON-RPC request: {}", e.what()));
  }
  json response;
  if (request.is_array()) {
    // A null stands in for the request, so the answer's id is null; an array has no single id to
    // echo.
    response = error_response(json(), kInvalidRequest, "Invalid Request: batch requests are not supported");
  } else if (!request.is_object()) {
    response = error_response(json(), kInvalidRequest, "Invalid Request: not an object");
  } else if (const auto m = request.find("method"); m == request.end() || !m->is_string()) {
    // The request itself is passed here, since an object may still carry an id to echo.
    response = error_response(request, kInvalidRequest, "Invalid Request: method must be a string");
  } else {
    const auto id = request.find("id");
    const auto params = request.find("params");
    // A named null, so that both arms of the conditional below are lvalues and the params are
    // bound by reference, not copied.
    const json none;
    return answer(m->get_ref<const std::string&>(), id == request.end() ? nullptr : &*id,
                  params == request.end() ? none : *params);
  }
  try {
    // dump() throws when a string, such as an echoed id, isn't valid UTF-8.
    return response.dump();
  } catch (const json::exception& e) {
    throw PlatformError::serialization(fmt::format("failed to serialize response: {}", e.what()));
  }
}

// Runs the method and writes the response. A null `id` means a notification: the method is still
// run, but its result or error is dropped.
std::string EmbeddedRuntime::answer(const std::string& method, const json* id, const json& params) const {
  json response;
  Reply reply;
  bool answered = false;  // `reply` holds the result
  // Unknown names must stop here, because dispatch() would render them as WebGL.
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    response = error_with_id(id ? *id : json(), kMethodNotFound, fmt::format("unknown method: {}", method));
  } else {
    try {
      reply = dispatch(params, method);
      answered = true;
    } catch (const InvalidParams& e) {
      response = error_with_id(id ? *id : json(), kInvalidParams, e.message);
    } catch (const PlatformError& e) {
      response = error_with_id(id ? *id : json(), kRuntimeFailure, e.what());
    }
  }
  // Placed before the early return so that a notification's result is released as well.
  const ReleasedOnExit release_result{reply.value};
  if (!id) return {};  // a notification

  try {
    if (!answered) return response.dump();
    if (!reply.svg) {
      // The move takes the tree out of `reply`, so `out` needs a guard of its own.
      json out{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(reply.value)}};
      const ReleasedOnExit release_out{out};
      return out.dump();
    }
    // {"id":…,"jsonrpc":"2.0","result":{"svg":…}}, the document escaped in one pass.
    std::string out;
    // An estimate to save regrowth, not a limit: 8,000 bytes of SVG reserve 8,000 + 1,000 + 128 =
    // 9,128.
    out.reserve(reply.svg->size() + reply.svg->size() / 8 + 128);  // quotes in attributes grow it
    out += "{\"id\":";
    out += id->dump();
    out += ",\"jsonrpc\":\"2.0\",\"result\":{\"svg\":";
    core::serial::append_json_string(out, *reply.svg);
    out += "}}";
    return out;
  } catch (const json::exception& e) {
    throw PlatformError::serialization(fmt::format("failed to serialize response: {}", e.what()));
  }
}

}  // namespace orvane::embed
