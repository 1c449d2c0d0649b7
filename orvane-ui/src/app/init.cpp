// The composition root of the desktop window: every part of the application built in one fixed
// order, with its progress logged, then the start-up completion.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "app_own.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/audio/startup_audio.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/discovery/search.hpp"
#include "orvane/ui/app/mode_presets.hpp"
#include "orvane/ui/panels/nerith_calls.hpp"
#include "orvane/ui/dashboards/accessibility_panel.hpp"
#include "orvane/scenario/prepare.hpp"
#include "orvane/scenario/scenario.hpp"
#include "orvane/scenario/tutorial_mode.hpp"
#include "orvane/ui/tools/process_viewer.hpp"
#include "orvane/ui/tools/system_monitor.hpp"
#include "startup_searches.hpp"

namespace orvane::ui::app {

namespace log = core::log;
namespace caps = interaction::capabilities;
using discovery::KnownVisualizationProvider;
using scenario::Scenario;
using scenario::TutorialMode;

namespace {

constexpr std::string_view kInit = "orvane_ui::app::init";
constexpr std::string_view kScenarioInit = "orvane_ui::app::scenario_init";
constexpr std::string_view kProviderInit = "orvane_ui::app::provider_init";

// What the scenario named on the command line came to: its prepared graph, or why it was refused.
struct LoadedScenario {
  std::optional<scenario::PreparedScenario> prepared;
  std::optional<std::string> refusal;
};

// Turns the task's result or exception into a value, so that a bad scenario file does not end the
// start-up. get() rethrows what the preparation threw, and waits if the task is still running:
// poll_startup_searches calls this only after done(), create_app calls it in order to wait.
LoadedScenario take_scenario(core::Task<scenario::PreparedScenario>& task) {
  LoadedScenario out;
  try {
    out.prepared.emplace(task.get());
    log::info(kScenarioInit, "✅ Scenario loaded successfully: {}", out.prepared->scenario.name);
    return out;
  } catch (const desktop::UiError& e) {
    out.refusal = e.display();
  } catch (const std::exception& e) {
    out.refusal = e.what();
  }
  log::error(kScenarioInit, "❌ Failed to load scenario: {}", *out.refusal);
  return out;
}

// The settings of the user's last Apply; without a configuration directory the defaults, kept
// nowhere.
dashboards::AccessibilityPanel load_accessibility() {
  std::filesystem::path path;
  try {
    path = dashboards::accessibility_settings_path();
  } catch (const core::DirError&) {
  }
  return dashboards::AccessibilityPanel::load(std::move(path));
}

// Ends a failed search as an empty list, so the poll treats failure and nothing found alike. The
// catch covers the search itself; an exception from a provider's get_metadata() leaves the
// coroutine and reaches the poll through get().
boost::asio::awaitable<std::vector<KnownVisualizationProvider>> discover_providers_body() {
  std::vector<KnownVisualizationProvider> found;
  std::optional<std::string> failure;
  try {
    found = co_await discovery::discover_visualization_providers();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    log::error(kProviderInit, "Provider discovery failed: {}", *failure);
    if (scenario::should_fallback(0)) log::info(kProviderInit, "💡 Set SHOWCASE_MODE=true for demonstration data");
    co_return std::vector<KnownVisualizationProvider>{};
  }
  if (found.empty()) {
    log::warn(kProviderInit, "No visualization providers discovered");
    if (scenario::should_fallback(0))
      log::info(kProviderInit, "💡 Set SHOWCASE_MODE=true for offline demonstration data");
    co_return found;
  }
  log::info(kProviderInit, "✅ Discovered {} visualization data provider(s)", found.size());
  for (const auto& p : found) {
    const auto md = p.get_metadata();
    log::info(kProviderInit, "  - {} at {} (protocol: {})", md.name, md.endpoint, md.protocol);
  }
  co_return found;
}

// A service that cannot be reached is a normal outcome: it is logged as information and comes back
// as a null pointer, which the poll stores without connecting the proprioception panel to
// anything.
boost::asio::awaitable<std::shared_ptr<discovery::NerithApiProvider>> discover_nerith_body() {
  std::optional<std::string> failure;
  try {
    auto provider = co_await discovery::NerithApiProvider::discover();
    log::info(kProviderInit, "✅ Nerith API connected - using as primary provider");
    co_return std::make_shared<discovery::NerithApiProvider>(std::move(provider));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  log::info(kProviderInit, "Nerith API not available: {} (graceful degradation)", *failure);
  co_return nullptr;
}

// The text is the detector's own reason when it gave one, otherwise the name of the status,
// otherwise "Not tested" for a modality it has no entry for. `tested` is written on both paths, so
// the caller's initial value never shows through.
std::string status_reason(const caps::CapabilityDetector& d, caps::Modality m, bool& tested) {
  if (auto s = d.get_status(m)) {
    tested = s->tested;
    return s->reason.empty() ? std::string(caps::to_string(s->status)) : s->reason;
  }
  tested = false;
  return "Not tested";
}

void record_modalities(selfaware::StatusReporter& reporter, const caps::CapabilityDetector& d) {
  const std::pair<std::string_view, caps::Modality> order[] = {
      {"visual2d", caps::Modality::Visual2D}, {"audio", caps::Modality::Audio},
      {"animation", caps::Modality::Animation}, {"text_description", caps::Modality::TextDescription},
      {"haptic", caps::Modality::Haptic},     {"vr3d", caps::Modality::VR3D}};
  for (const auto& [name, m] : order) {
    bool tested = false;
    std::string reason = status_reason(d, m, tested);
    if (m == caps::Modality::Visual2D || m == caps::Modality::Audio) {
      // The screen and the sound are what the window itself tries: the frames report them
      // once a frame is drawn into a window and once a sound has gone through a backend.
      reporter.update_modality(name, false, false, "Not yet tested");
      continue;
    }
    // The file says what the detector knows: a modality it never probed is not "tested".
    reporter.update_modality(name, d.is_available(m), tested, std::move(reason));
  }
}

// Needs the shared graph in place, since both renderers are built on it, and must run before a
// scenario is applied, which uses the visual renderer without testing it. The one animation engine
// is shared: the application keeps a pointer and the renderer gets the same one.
void create_renderers(OrvaneApp& app) {
  app.own().graph_view.visual_renderer = std::make_unique<paint::Visual2DRenderer>(app.own().graph_view.graph);
  app.own().sound.sonification = std::make_unique<paint::AudioSonificationRenderer>(app.own().graph_view.graph);
  app.own().sound.sonification->set_master_volume(0.7f);
  app.own().sound.sonification->enabled = true;
  app.own().graph_view.animation_engine = std::make_shared<core::Guarded<paint::AnimationEngine>>();
  app.own().graph_view.visual_renderer->set_animation_engine(app.own().graph_view.animation_engine);
  app.own().graph_view.visual_renderer->show_animation = true;
  app.own().graph_view.visual_renderer->reset_view_when_shown();  // tutorial or found services: fitted to the central area
}

// Interactive mode is only switched on here; a scenario that does not ask for it leaves the flag
// alone. The layout must match whole, while the mode need only contain the word: "paint-demo"
// qualifies.
void apply_renderer_settings(OrvaneApp& app, const Scenario& scenario) {
  app.own().graph_view.visual_renderer->show_stats = scenario.ui_config.show_panels.graph_stats;
  if (scenario.ui_config.layout == "canvas-only" || scenario.mode.find("paint") != std::string::npos) {
    app.own().graph_view.visual_renderer->interactive_mode = true;
    log::info(kInit, "✅ Interactive mode enabled for {} scenario", scenario.mode);
  }
}

void create_tools(OrvaneApp& app) {
  app.own().menus.tool_manager.register_tool(tools::ToolPanelImpl(tools::SystemMonitorTool()));
  app.own().menus.tool_manager.register_tool(tools::ToolPanelImpl(tools::ProcessViewerTool(app.own().tasks)));
  app.own().menus.tool_manager.register_tool(tools::ToolPanelImpl(paint::GraphMetricsPlotter(100)));
}

void initialize_central_nervous_system(OrvaneApp& app, const selfaware::SensorEnvironment& environment) {
  app.own().self_awareness.rendering_awareness = std::make_shared<core::Guarded<interaction::awareness::RenderingAwareness>>();
  app.own().self_awareness.sensor_registry = std::make_shared<core::Guarded<selfaware::SensorRegistry>>();
  log::info(kInit, "🧠 Central nervous system initialized");
  selfaware::discover_all_sensors(app.own().self_awareness.sensor_registry, environment);
  selfaware::verify_essential_sensors(app.own().self_awareness.sensor_registry);
  // Starts false so that a poisoned lock counts as having no output and still brings the warning.
  bool has_output = false;
  {
    auto lock = app.own().self_awareness.sensor_registry->read();
    if (!lock.poisoned()) has_output = lock.value()->stats().has_output;
  }
  if (!has_output) log::warn(kInit, "⚠️  Running with limited sensor capabilities");
  log::info(kInit, "🔄 Sensory feedback via plendra input events (bidirectional loop active)");
}

/// The exact texts "true" and "false" decide; anything else leaves it to the scenario.
std::optional<bool> awakening_from_env() {
  const auto v = core::env::var("AWAKENING_ENABLED");
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

// The whole text must be one finite number: "1.5" gives 1.5, while "1.5x" stops before the x and
// is refused, as are an empty text, "+2" and a number too large for float.
std::optional<float> parse_zoom(const std::string& text) {
  float v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  // from_chars also reads "inf" and "nan" as numbers, and neither can be a zoom.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Puts a prepared scenario into the window in layers: renderer settings, panels, graph, mode and,
// last, zoom. Later steps win over earlier ones, so a mode can change a panel the scenario's
// switches have just set, and the initial zoom is applied over whatever zoom the mode chose. The
// graph is moved out of `prepared`, which must not be used for it again.
void apply_scenario(OrvaneApp& app, scenario::PreparedScenario& prepared) {
  const Scenario& s = prepared.scenario;
  log::info(kScenarioInit, "📋 Loading {} veltans and {} edges from scenario", prepared.services, prepared.edges);
  apply_renderer_settings(app, s);
  if (!s.ui_config.custom_panels.empty())
    app.own().sessions.panels = std::make_unique<panels::CustomPanels>(panels::PanelServices{app.own().tasks, {}, app.own().runtime}, s.ui_config.custom_panels);
  const auto& shown = s.ui_config.show_panels;
  app.set_panel_open(PanelKind::Kind::Controls, shown.left_sidebar);
  app.set_panel_open(PanelKind::Kind::AudioSonification, shown.audio_panel);
  app.set_panel_open(PanelKind::Kind::Dashboard, shown.system_dashboard);
  app.set_panel_open(PanelKind::Kind::TrustDashboard, shown.trust_dashboard);
  // Declared outside the lock's block so that the replaced graph is destroyed at the end of the
  // function, after the write lock is released; freeing a large graph under the lock would keep
  // its readers waiting.
  core::GraphEngine previous;
  {
    auto lock = app.own().graph_view.graph->write();
    // The renderer settings and the panel switches above have taken effect by now; the return
    // skips the graph, the remaining two panels, the mode and the zoom.
    if (lock.poisoned()) {
      log::error(kScenarioInit, "graph lock poisoned");
      return;
    }
    // The graph was built off the interface thread: taking it over is one move under the lock.
    auto& g = *lock.value();
    // The layout in use is kept over the one in the scenario's graph. It has to be copied before
    // the exchange, after which `g` already holds the new graph.
    prepared.graph.layout_algorithm = g.layout_algorithm;
    previous = std::exchange(g, std::move(prepared.graph));
    log::info(kScenarioInit, "✅ Scenario loaded: {} nodes, {} edges", g.nodes().size(), g.edges().size());
  }
  app.set_panel_open(PanelKind::Kind::TopMenu, s.ui_config.show_panels.top_menu);
  // Only closes: a scenario that shows this panel leaves it as it was, whereas the other switches
  // set both states.
  if (!s.ui_config.show_panels.proprioception) app.set_panel_open(PanelKind::Kind::Proprioception, false);
  // An empty mode and the two names tested here leave the panels as the switches above set them.
  if (!s.mode.empty() && s.mode != "doom-showcase" && s.mode != "live-ecosystem") {
    auto commands = commands_for_mode(s.mode, app.window_panels());
    if (!commands.empty()) {
      log::info(kScenarioInit, "🎛️  Applying scenario mode '{}' ({} commands)", s.mode, commands.size());
      for (auto& c : commands) apply_motor_command(app, std::move(c));
    }
  }
  // "fit" is tested first, "2.0" sets the zoom to 2, and a text that is neither leaves the zoom
  // untouched.
  if (s.ui_config.initial_zoom == "fit") {
    apply_motor_command(app, interaction::awareness::motor::FitToView{});
  } else if (auto z = parse_zoom(s.ui_config.initial_zoom)) {
    apply_motor_command(app, interaction::awareness::motor::SetZoom{*z});
  }
}

// False only logs; it does not stop an overlay that is already running.
void set_awakening(OrvaneApp& app, bool awaken) {
  if (awaken) {
    log::info(kScenarioInit, "🌸 Awakening experience enabled (explicit)");
    app.own().awakening.start(app.now());
  } else {
    log::info(kScenarioInit, "🌸 Awakening disabled — invoke via motor.set_awakening");
  }
}

void log_tutorial_data() {
  log::info(kProviderInit, "📚 Tutorial mode: Using demonstration data");
  log::info(kProviderInit, "💡 Offline-demo feature disabled — showing the built-in minimal example");
}

// Needs the runtime and `startup` in place. The task's presence in `providers` is what makes the
// start-up count as pending until the poll takes the result.
void start_provider_search(OrvaneApp& app) {
  app.own().peers.startup->providers.emplace(app.own().runtime->spawn(discover_providers_body()));
}

/// The named scenario's outcome, when its preparation has ended: its graph and settings, or,
/// refused, the start goes on as if none had been named and the window says why.
void scenario_arrived(OrvaneApp& app, LoadedScenario loaded) {
  if (loaded.prepared) {
    // With the variable set, finalize_app_startup has already acted on it, and the scenario's wish
    // is passed over.
    if (!awakening_from_env()) set_awakening(app, loaded.prepared->scenario.ui_config.awakening_enabled);
    apply_scenario(app, *loaded.prepared);
    return;
  }
  // The ERROR line carries the cause alone; the toast also names the file.
  const std::string& file = app.own().peers.startup->scenario_path;
  app.own().notifications.push("error", desktop::peer_text(fmt::format("Scenario {} not loaded: {}", file, loaded.refusal.value_or(""))),
                               std::nullopt);
  // create_app used the disabled tutorial while a scenario was named, so the environment is asked
  // only now, and the flag is brought up to date for the provider step of the poll.
  const TutorialMode tutorial = TutorialMode::from_env();
  app.own().peers.startup->tutorial_enabled = tutorial.enabled;
  if (tutorial.enabled) {
    log_tutorial_data();
    tutorial.load_into_graph(app.own().graph_view.graph, app.own().graph_view.current_layout);
  } else {
    start_provider_search(app);
  }
}

/// `scenario_named`: a scenario is being prepared, and it decides the awakening unless the
/// environment does.
void finalize_app_startup(OrvaneApp& app, bool scenario_named, const TutorialMode& tutorial) {
  // Three cases: the environment decides when it is set; without it, a start with no scenario gets
  // false; with a scenario named, nothing is decided yet and scenario_arrived does so later.
  const auto from_env = awakening_from_env();
  if (from_env || !scenario_named) set_awakening(app, from_env.value_or(false));
  if (!app.own().sound.no_audio) {
    log::info(kScenarioInit, "🎵 Initializing startup audio...");
    audio::StartupAudio startup;
    if (startup.external_music())
      log::info(kScenarioInit, "🎵 Startup music found: Some({})", debug_form::quoted(startup.external_music()->string()));
    app.own().sound.startup_sound = startup.play();
  }
  log::info(kScenarioInit, "📊 Writing initial status file for AI observability...");
  // Health goes in before the write, so the first status file already carries it.
  app.own().self_awareness.status_reporter->update_health("healthy");
  app.own().self_awareness.status_reporter->force_write();
  // With a scenario named the graph is left alone here: scenario_arrived fills it, or loads an
  // enabled tutorial if the scenario is refused.
  if (!scenario_named && tutorial.enabled) tutorial.load_into_graph(app.own().graph_view.graph, app.own().graph_view.current_layout);
  // Without a scenario or tutorial, the no-provider step waits for the provider search.
}

}  // namespace

// A task counts as pending until the poll has taken it and reset its optional, so this is still
// true for one that has finished but not been polled.
bool OrvaneApp::startup_pending() const {
  const auto& startup = own_->peers.startup;
  return startup && (startup->providers || startup->nerith || startup->scenario);
}

// True when at least one task has finished and waits to be taken, which is when
// poll_startup_searches has something to do.
bool startup_search_ended(const OrvaneApp& app) {
  if (!app.own().peers.startup) return false;
  const auto& s = *app.own().peers.startup;
  return (s.scenario && s.scenario->done()) || (s.providers && s.providers->done()) || (s.nerith && s.nerith->done());
}

// Takes the results of the tasks that have finished, each once, since the optional is reset
// afterwards; the others are left for a later call. The scenario is looked at first: a refused one
// can set `tutorial_enabled` and start the provider search, both of which the next step reads.
void poll_startup_searches(OrvaneApp& app) {
  if (!app.own().peers.startup) return;
  auto& s = *app.own().peers.startup;
  if (s.scenario && s.scenario->done()) {
    LoadedScenario loaded = take_scenario(*s.scenario);
    s.scenario.reset();
    scenario_arrived(app, std::move(loaded));
  }
  if (s.providers && s.providers->done()) {
    // Stays true when get() throws, so a failed search takes the same path as one that found
    // nothing.
    bool empty = true;
    try {
      empty = s.providers->get().empty();
    } catch (const std::exception& e) {
      log::error(kProviderInit, "Provider discovery failed: {}", e.what());
    }
    s.providers.reset();
    if (!s.tutorial_enabled && empty) {
      log::info(kScenarioInit,
                "No data providers discovered — graph will be empty until ecosystem connects. Set SHOWCASE_MODE=true "
                "or pass --scenario for demo data.");
    } else {
      app.refresh_graph_data();
    }
  }
  if (s.nerith && s.nerith->done()) {
    try {
      app.own().peers.nerith_provider = s.nerith->get();
    } catch (const std::exception& e) {
      log::info(kProviderInit, "Nerith API not available: {} (graceful degradation)", e.what());
    }
    // The proprioception window asks the service the start-up found, as the metrics window does.
    if (app.own().peers.nerith_provider && app.own().self_awareness.proprioception_panel)
      app.own().self_awareness.proprioception_panel->set_fetch(panels::proprioception_call(*app.own().runtime, app.own().peers.nerith_provider));
    s.nerith.reset();
  }
}

// Builds the application in an order where each step may use what came before: graph, runtime and
// task runner, then the searches, then the other parts, and the completion last. The application
// lives on the heap from the first line, and several callbacks keep its plain address; returning
// the unique_ptr moves only the pointer, so that address stays valid.
std::unique_ptr<OrvaneApp> create_app(std::optional<std::filesystem::path> scenario_path,
                                      const interaction::adaptive::RenderingCapabilities& capabilities,
                                      SharedGraph graph, AppOptions options) {
  auto app = std::make_unique<OrvaneApp>();
  OrvaneApp& a = *app;
  a.own().sound.no_audio = options.no_audio;
  a.own().graph_view.graph = std::move(graph);
  // One reading for the whole construction: the status clock, the refresh and session timers and
  // the awakening overlay all count from it.
  const SteadyTime started = a.now();
  log::info(kInit, "✅ Using shared graph from DataService - zero data duplication!");

  // A named scenario decides the tutorial mode when its preparation ends; refused, the start goes
  // on as if none had been named.
  const bool scenario_named = scenario_path.has_value();
  TutorialMode tutorial;
  if (scenario_named) {
    log::info(kInit, "📋 Scenario mode: Disabling tutorial/mock data");
    tutorial = TutorialMode::disabled();
  } else {
    tutorial = TutorialMode::from_env();
  }
  log::info(kInit, "🎨 Rendering: {} ({}) - {} modalities", core::to_string(capabilities.device_type),
            interaction::adaptive::to_string(capabilities.ui_complexity), capabilities.modalities.size());
  log::info(kInit, "Starting capability-based provider discovery...");

  // A runtime passed in is used but not owned, so the caller has to keep it alive as long as the
  // application; otherwise one is made here and `runtime` points to the one `own_runtime` holds.
  if (options.runtime) {
    a.own().runtime = options.runtime;
  } else {
    try {
      a.own().own_runtime = std::make_unique<core::Runtime>(core::RuntimeOptions{2, 8, "orvane-app"});
    } catch (const std::system_error& e) {
      throw desktop::UiError(desktop::IoError{e.code(), e.what()});
    }
    a.own().runtime = a.own().own_runtime.get();
  }
  a.own().tasks = std::make_shared<desktop::TaskRunner>();

  // The searches run as tasks: a peer that accepts and never answers must not keep the window blank.
  a.own().peers.startup = std::make_unique<OrvaneApp::StartupSearches>();
  a.own().peers.startup->tutorial_enabled = tutorial.enabled;
  if (scenario_named) {
    // The scenario file is read once, here, and is the window's only data provider.
    log::info(kProviderInit, "📋 Scenario mode: Loading veltans with dynamic schema");
    a.own().peers.startup->scenario_progress = std::make_shared<scenario::PrepareProgress>();
    a.own().peers.startup->scenario_file = scenario_path->filename().string();
    a.own().peers.startup->scenario_path = scenario_path->string();
    // The path is copied and the progress shared, because the work runs on another thread and must
    // not refer to this function's locals.
    a.own().peers.startup->scenario.emplace(a.own().runtime->spawn_blocking(
        [path = *scenario_path, progress = a.own().peers.startup->scenario_progress] { return scenario::prepare_scenario(path, *progress); }));
  } else if (tutorial.enabled) {
    log_tutorial_data();
  } else {
    start_provider_search(a);
  }
  log::info(kProviderInit, "🧠 Attempting Nerith API discovery (central coordinator)...");
  // Runs in every mode, unlike the provider search, which is not started here for a scenario or
  // for the tutorial.
  a.own().peers.startup->nerith.emplace(a.own().runtime->spawn(discover_nerith_body()));

  a.own().self_awareness.capabilities = caps::CapabilityDetector::with_defaults();
  log::info(kInit, "Capability detection complete");
  // One event per line of the report: a text in a log line never starts a new line.
  const std::string report = a.own().self_awareness.capabilities.capability_report();
  for (std::size_t at = 0; at < report.size();) {
    // min turns "no further line break" into the end of the text. For "a\n\nb" the loop logs a,
    // skips the empty line, logs b, and ends with `at` at 5, past the size of 4.
    const std::size_t end = std::min(report.find('\n', at), report.size());
    if (end > at) log::info(kInit, "{}", std::string_view(report).substr(at, end - at));
    at = end + 1;
  }

  // The status file's times and its once-a-second limit follow the application's clock, read as
  // wall time from the start, so that a window driven by an injected clock drives them too.
  a.own().self_awareness.status_reporter = std::make_shared<selfaware::StatusReporter>(
      [app = app.get(), wall = std::chrono::system_clock::now(), steady = started] {
        // A clock 3 s past `started` gives the wall time of the start plus 3 s; later changes of
        // the system's time are not followed.
        return wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(app->now() - steady);
      });
  if (core::env::var("ORVANE_STATUS_FILE")) {
    a.own().self_awareness.status_reporter->enable_status_file(selfaware::StatusReporter::default_status_path());
  } else {
    a.own().self_awareness.status_reporter->enable_default_status_file();
  }
  // Comes before the forced write in finalize_app_startup, so the first status file can list the
  // modalities.
  record_modalities(*a.own().self_awareness.status_reporter, a.own().self_awareness.capabilities);

  create_renderers(a);

  a.own().graph_view.adapter_registry = std::make_shared<dashboards::AdapterRegistry>(dashboards::create_adapter_registry());
  log::info(kInit, "Registered {} property adapters", a.own().graph_view.adapter_registry->adapter_count());
  log::debug(kInit, "Adapters: {}", debug_form::of(a.own().graph_view.adapter_registry->adapter_names()));

  create_tools(a);

  audio::AudioManager::Options audio_options;
  audio_options.silent_only = options.no_audio;
  audio_options.runtime = a.own().runtime;
  a.own().sound.audio_system = std::make_unique<audio::AudioSystemV2>(std::move(audio_options));

  // The scenario's custom panels arrive with the scenario, once it is prepared off this thread.
  a.own().sessions.panels = std::make_unique<panels::CustomPanels>(panels::PanelServices{a.own().tasks, {}, a.own().runtime},
                                                   std::vector<scenario::CustomPanelConfig>{});

  if (auto active = a.own().sound.audio_system->active_backend()) log::info(kInit, "🎵 Active audio backend: {}", *active);
  for (const auto& name : a.own().sound.audio_system->available_backends()) log::info(kInit, "  - {}", name);

  initialize_central_nervous_system(a, options.sensors);

  a.own().self_awareness.channels = std::make_shared<core::Guarded<core::ChannelRegistry>>(core::standard_channels());
  auto [tx, rx] = core::make_drop_oldest_channel<MotorCommand>(kMotorQueueCapacity);
  a.own().peers.motor_tx.emplace(std::move(tx));
  a.own().peers.motor_rx.emplace(std::move(rx));

  a.own().self_awareness.system_dashboard = std::make_unique<tools::SystemDashboard>([app = app.get()] { return app->now(); });
  // At this point the proprioception panel, the tick clock and the interaction bridge are still
  // null, so registering a panel must not use them yet. It has to come before a scenario is
  // applied, whose mode commands are made from this list.
  register_window_panels(a.window_panels(), a);
  a.own().graph_view.last_refresh = a.own().self_awareness.last_sensory_update = a.own().sessions.last_session_check = started;
  a.own().self_awareness.proprioception = std::make_unique<selfaware::ProprioceptionSystem>(selfaware::initialize_standard_proprioception());
  {
    selfaware::ProprioceptionPanel::Options po;
    po.runner = a.own().tasks;
    a.own().self_awareness.proprioception_panel = std::make_unique<selfaware::ProprioceptionPanel>(std::move(po));
  }
  a.own().graph_view.tick_clock = std::make_unique<render::TickClock>(render::TickConfig{});
  a.own().graph_view.physics_world = std::make_unique<render::PhysicsWorld>();
  a.own().graph_view.animation_player = std::make_unique<render::AnimationPlayer>();
  a.own().sessions.interaction_bridge = std::make_unique<viewer::PlendraInteractionBridge>();
  // Must precede finalize_app_startup: an overlay started there would be overwritten by this
  // assignment.
  a.own().awakening = paint::AwakeningOverlay(started);
  a.own().settings.accessibility = load_accessibility();
  a.own().self_awareness.display_check = std::make_unique<selfaware::DisplayCheck>([app = app.get()] { return app->now(); });

  finalize_app_startup(a, scenario_named, tutorial);
  // The window's form takes the scenario in a later frame; the others wait for it here.
  if (scenario_named && !options.scenario_in_background) {
    // Waits for the preparation to end, which blocks this thread; the result is applied here, so
    // the poll finds no scenario left to take.
    LoadedScenario loaded = take_scenario(*a.own().peers.startup->scenario);
    a.own().peers.startup->scenario.reset();
    scenario_arrived(a, std::move(loaded));
  }
  return app;
}

}  // namespace orvane::ui::app
