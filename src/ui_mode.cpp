/*
 * Opens the desktop window on the calling thread and builds the application lazily inside the
 * frame callback, because the first frame is where the window's drawing interface becomes
 * available. Failures while building are kept as text, the window is asked to close, and the error
 * is thrown after the loop has returned. The callbacks refer to locals of this function, so they
 * are valid only while it runs.
 */
#include "ui_mode.hpp"

#include <exception>
#include <memory>

#include "error.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/model/instance_id.hpp"
#include "orvane/desktop/window.hpp"
#include "orvane/interaction/rendering_capabilities.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui_mode {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::ui_mode";
constexpr std::string_view kAppName = "Orvane";
}  // namespace

void run_on_main_thread(std::optional<std::string> scenario, bool no_audio, const DataHandle& data_service,
                        core::Runtime& runtime, std::shared_ptr<desktop::FrameWake> wake,
                        const std::function<void(ui::app::OrvaneApp&)>& attach) {
  log::info(kTarget,
            {{"scenario", scenario ? "Some(" + debug_form::quoted(*scenario) + ")" : std::string("None")},
             {"no_audio", no_audio ? "true" : "false"}},
            "Starting desktop display mode (main thread)");
  log::info(kTarget, "🌸 Starting {} UI instance: {}", kAppName, core::InstanceId().as_str());
  const auto capabilities = interaction::adaptive::RenderingCapabilities::detect();

  desktop::WindowOptions options;
  options.title = fmt::format("🌸 {} - Universal Representation System", kAppName);
  options.width = 1400;
  options.height = 900;
  options.min_width = 800;
  options.min_height = 600;
  // Moved into the options, so the parameter must not be used below.
  options.wake = std::move(wake);

  // The application is built in the first frame, which the window lays out once on a thread of its
  // own while it opens (to learn its characters; it needs no GL) and again, to be drawn, on this
  // thread once its context exists.
  std::unique_ptr<ui::app::OrvaneApp> app;
  // Set at most once; it carries a failure out of the frame callback to the end of the function.
  std::optional<std::string> creation_error;
  options.first_layout_joined = [&app] {
    // The application is missing here if building it failed in that first layout.
    if (app) app->take_window_thread();
  };
  const auto frame = [&](desktop::Ui& ui) {
    // After a failed build, frames that still arrive before the window closes do nothing, and
    // building is not tried again.
    if (creation_error) return;
    if (!app) {
      try {
        std::optional<std::filesystem::path> path;
        if (scenario) path = *scenario;
        app = ui::app::OrvaneApp::new_with_shared_graph(std::move(path), capabilities, data_service->graph(),
                                                        ui::app::AppOptions{.runtime = &runtime, .no_audio = no_audio, .scenario_in_background = true});
      } catch (const desktop::UiError& e) {
        creation_error = e.display();
      } catch (const std::exception& e) {
        creation_error = e.what();
      }
      if (creation_error) {
        ui.close_window();
        return;
      }
      // Runs once, straight after building and before the first update, so that update already
      // sees what was attached.
      if (attach) attach(*app);
    }
    app->update(ui);
  };
  auto failure = desktop::run_window(options, frame);
  // Destroys the application before either error is thrown, while the locals its callbacks use
  // still exist.
  app.reset();
  // The window's own failure comes first if both are set.
  if (failure) throw AppError::wyvell(failure->display());
  if (creation_error) throw AppError::wyvell(*creation_error);
}

}  // namespace orvane::ui_mode
