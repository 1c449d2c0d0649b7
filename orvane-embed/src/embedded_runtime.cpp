// Construction, the lifecycle and its events. The requests and renderings are in dispatcher.cpp.

#include "orvane/embed/embedded_runtime.hpp"

#include <system_error>
#include <utility>

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/mesh/scenario_builder.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::embed {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane_platform::runtime";

// Runs in the constructor's initializer list, so a thread that can't be started makes construction
// fail with a PlatformError and not a bare system_error.
std::unique_ptr<core::Runtime> make_workers() {
  try {
    return std::make_unique<core::Runtime>(
        core::RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 2, .thread_name = "ov-platform"});
  } catch (const std::system_error& e) {
    throw PlatformError::runtime("ostrun init failed: " + std::string(e.what()));
  }
}

// Takes the shared_ptr by value: the coroutine's frame then holds a share of the cache for as long
// as the task waits for the write lock.
boost::asio::awaitable<void> clear_scene_cache(std::shared_ptr<EmbeddedRuntime::SceneCache> cache) {
  auto guard = co_await cache->write();
  guard->reset();
}

}  // namespace

EmbeddedRuntime::EmbeddedRuntime(EmbedConfig config)
    : EmbeddedRuntime(std::move(config), nullptr) {}

// Null metrics mean the platform's own source is detected; the shorter constructor relies on that.
EmbeddedRuntime::EmbeddedRuntime(EmbedConfig config,
                                 std::unique_ptr<core::platform_metrics::PlatformMetrics> metrics)
    : runtime_(make_workers()),
      config_(std::move(config)),
      builders_(mesh::builtin_scenarios()),
      scene_cache_(std::make_shared<SceneCache>()),
      metrics_(metrics ? std::move(metrics) : core::platform_metrics::detect()) {}

// The workers are joined here, so a host may unload the library once the runtime is gone.
EmbeddedRuntime::~EmbeddedRuntime() {
  // Null once on_destroy() has run, as the workers were stopped there.
  if (runtime_) runtime_->stop();
}

bool EmbeddedRuntime::has_workers() const noexcept { return runtime_ != nullptr; }

void EmbeddedRuntime::emit_event(const EventCallback& callback, const PlatformEvent& event) {
  if (callback) callback(event);
}

void EmbeddedRuntime::set_event_callback(EventCallback callback) {
  // The old callback is let go before the new one is stored.
  event_callback_ = nullptr;
  event_callback_ = std::move(callback);
}

// The state is stored before the event goes out, so a callback that asks for the state sees the
// new one. The callback runs on the calling thread.
void EmbeddedRuntime::transition(RuntimeState to) {
  state_.store(to, std::memory_order_release);
  emit_event(event_callback_, PlatformEvent{{to}});
}

void EmbeddedRuntime::start() {
  const RuntimeState now = state();
  // A stopped runtime may be started again. A paused one is refused here and goes back to Running
  // through on_resume().
  if (now != RuntimeState::Created && now != RuntimeState::Stopped)
    throw PlatformError::invalid_transition("start", now);
  log::info(kTarget, {{"platform", platform_text(config_.platform)}}, "Orvane platform runtime starting");
  transition(RuntimeState::Running);
}

void EmbeddedRuntime::stop() {
  const RuntimeState now = state();
  if (now != RuntimeState::Running && now != RuntimeState::Paused)
    throw PlatformError::invalid_transition("stop", now);
  log::info(kTarget, "Orvane platform runtime stopping");
  transition(RuntimeState::Stopped);
}

// Replaces the configuration and leaves the state alone; start() is still needed.
void EmbeddedRuntime::on_create(EmbedConfig config) {
  config_ = std::move(config);
  log::info(kTarget, {{"platform", platform_text(config_.platform)}}, "lifecycle: on_create");
}

// Does nothing in other states, where start() and stop() would throw. A host can thus pass on
// pause notices without tracking the state.
void EmbeddedRuntime::on_pause() {
  if (state() == RuntimeState::Running) transition(RuntimeState::Paused);
}

void EmbeddedRuntime::on_resume() {
  if (state() == RuntimeState::Paused) transition(RuntimeState::Running);
}

void EmbeddedRuntime::on_destroy() {
  log::info(kTarget, "lifecycle: on_destroy");
  // Stored directly and not through transition(), so no event is sent.
  state_.store(RuntimeState::Stopped, std::memory_order_release);
  // The exchange empties runtime_ first, so a second call, on_low_memory() and the destructor find
  // no workers to use.
  if (auto workers = std::exchange(runtime_, nullptr)) workers->stop();
}

void EmbeddedRuntime::on_low_memory() {
  log::warn(kTarget, "lifecycle: low memory — dropping scene cache");
  // Clearing waits for the write lock on a worker, so the cache may still be full when this
  // returns.
  if (runtime_) runtime_->spawn(clear_scene_cache(scene_cache_));
}

void EmbeddedRuntime::on_configuration_changed(PlatformConfig display) {
  // Logged before the move below, which gives the values away.
  log::info(kTarget,
            {{"width", display.width}, {"height", display.height}, {"density", display.density},
             {"dark_mode", display.dark_mode}},
            "lifecycle: configuration changed");
  config_.display = std::move(display);
}

}  // namespace orvane::embed
