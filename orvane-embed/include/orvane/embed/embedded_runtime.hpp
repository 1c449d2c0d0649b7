#pragma once
// A rendering core that a host embeds without the rest of the program: a lifecycle driven by the
// host, the built-in science scenarios, their renderings as SVG or WebGL buffers, a small
// JSON-RPC service and two worker threads ("ov-platform") of its own for background work.
//
// Concurrency: `ipc_request` and the rendering operations only read the runtime and may run on
// any number of threads at once, while no operation that changes it (`start`, `stop`, the
// lifecycle callbacks, `set_event_callback`) runs; those need exclusive access. The state itself
// is atomic, so a request racing a pause sees either state. Nothing here writes to standard
// output or installs a log output.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/base/platform_metrics.hpp"
#include "orvane/embed/config.hpp"
#include "orvane/embed/error.hpp"
#include "orvane/embed/lifecycle.hpp"

namespace orvane::core {
class Runtime;
template <class T> class AsyncRwLock;
}  // namespace orvane::core
namespace orvane::mesh {
class ScenarioBuilder;
}  // namespace orvane::mesh
namespace orvane::scene {
struct SceneGraph;
}  // namespace orvane::scene

namespace orvane::embed {

/// One built-in scenario builder as "ov.scenarios" lists it.
struct ScenarioInfo {
  std::string id;
  std::string name;
  std::string domain;
  std::vector<std::string> scenes;
  bool operator==(const ScenarioInfo&) const = default;
};

class EmbeddedRuntime final : public PlatformLifecycle {
 public:
  /// Called on the thread that made the transition.
  using EventCallback = std::function<void(const PlatformEvent&)>;
  using SceneCache = core::AsyncRwLock<std::optional<scene::SceneGraph>>;

  /// State Created, metrics from `platform_metrics::detect()`. Throws PlatformError (Runtime)
  /// when the worker threads cannot be started.
  explicit EmbeddedRuntime(EmbedConfig config);
  /// The same with the given metrics source.
  EmbeddedRuntime(EmbedConfig config, std::unique_ptr<core::platform_metrics::PlatformMetrics> metrics);
  /// Stops and joins the workers; tasks not yet started are dropped.
  ~EmbeddedRuntime() override;
  EmbeddedRuntime(const EmbeddedRuntime&) = delete;
  EmbeddedRuntime& operator=(const EmbeddedRuntime&) = delete;

  /// Created or Stopped to Running; else throws PlatformError (InvalidTransition, "start").
  void start();
  /// Running or Paused to Stopped; else throws PlatformError (InvalidTransition, "stop").
  void stop();
  /// Replaces any earlier callback; an empty function removes it.
  void set_event_callback(EventCallback callback);
  /// Calls `callback` with `event` when there is one.
  static void emit_event(const EventCallback& callback, const PlatformEvent& event);

  RuntimeState state() const noexcept { return state_.load(std::memory_order_acquire); }
  const EmbedConfig& config() const noexcept { return config_; }
  /// Whether the worker threads still exist (until `on_destroy`).
  bool has_workers() const noexcept;
  const std::shared_ptr<SceneCache>& scene_cache() const noexcept { return scene_cache_; }

  // ---- lifecycle ----
  void on_create(EmbedConfig config) override;
  void on_start() override { start(); }
  /// Paused to Running with an event; in any other state nothing happens.
  void on_resume() override;
  /// Running to Paused with an event; in any other state nothing happens.
  void on_pause() override;
  void on_stop() override { stop(); }
  /// Stopped without an event, from any state; stops and joins the workers.
  void on_destroy() override;
  /// Empties the scene cache in a task on the workers (not waited for).
  void on_low_memory() override;
  void on_configuration_changed(PlatformConfig display) override;

  // ---- JSON-RPC and renderings (shared access) ----

  /// Answers one JSON-RPC 2.0 request text with the response text; the empty text for a
  /// notification (a request object without "id"). Throws PlatformError outside Running
  /// (InvalidTransition, "ipc_request") and for text that is not JSON (Serialization).
  std::string ipc_request(std::string_view request) const;
  /// {"error": {"code", "message"}, "id": the request's id or null, "jsonrpc": "2.0"}.
  nlohmann::json error_response(const nlohmann::json& request, std::int64_t code, std::string_view message) const;

  /// The scene's first data channel as a scene graph; does not look at the state.
  scene::SceneGraph compile_scene(std::string_view builder_id, std::string_view scene_name) const;
  /// SVG text of a built-in scene; Running only.
  std::string render_svg(std::string_view builder_id, std::string_view scene_name) const;
  /// SVG text of one data channel given as JSON text; Running only.
  std::string render_binding_svg(std::string_view binding_json, const std::optional<std::string>& domain) const;
  /// WebGL buffers of one data channel as JSON text; Running only.
  std::string render_binding_webgl(std::string_view binding_json, const std::optional<std::string>& domain) const;
  std::vector<ScenarioInfo> list_scenarios() const;

 private:
  // A method's result: a JSON value, or an SVG document answered as {"svg": document}.
  struct Reply;

  void require_running(const char* action) const;
  void transition(RuntimeState to);
  /// The method's result for the request's params (any value; what is no object reads as none).
  Reply dispatch(const nlohmann::json& params, std::string_view method) const;
  /// The answer text to a request of a known shape; `id` null for a notification (answered "").
  std::string answer(const std::string& method, const nlohmann::json* id, const nlohmann::json& params) const;

  std::unique_ptr<core::Runtime> runtime_;
  EmbedConfig config_;
  std::vector<std::unique_ptr<mesh::ScenarioBuilder>> builders_;
  std::shared_ptr<SceneCache> scene_cache_;
  std::unique_ptr<core::platform_metrics::PlatformMetrics> metrics_;
  EventCallback event_callback_;
  std::atomic<RuntimeState> state_{RuntimeState::Created};
};

}  // namespace orvane::embed
