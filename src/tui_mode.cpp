/*
 * Runs the terminal interface as one long job on the runtime's blocking pool while the calling
 * coroutine waits for it. The refresh rate becomes a tick period, and the interface gets a job
 * runner that sends its own work to the same pool. An interface error travels back as text and is
 * thrown again from the coroutine.
 */
#include "tui_mode.hpp"

#include <fmt/format.h>

#include "error.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/tui/app.hpp"
#include "orvane/tui/error.hpp"

namespace orvane::tui_mode {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::tui_mode";
}

// Whole-number division: 60 gives 16 ms. Zero is caught first, since dividing by it is undefined,
// and gives one second.
std::chrono::milliseconds tick_period(std::uint32_t refresh_rate) {
  return std::chrono::milliseconds(refresh_rate == 0 ? 1000 : 1000 / refresh_rate);
}

boost::asio::awaitable<void> run(std::optional<std::string> scenario, std::uint32_t refresh_rate, DataHandle data_service,
                                 core::Runtime& runtime) {
  log::info(kTarget,
            {{"scenario", scenario ? fmt::format("Some({})", debug_form::quoted(*scenario)) : std::string("None")},
             {"refresh_rate", refresh_rate}},
            "Starting terminal UI mode (Pure Tessik!)");
  log::info(kTarget, "✅ Using shared DataService (zero duplication!)");
  // The snapshot serves the log alone, so a failure here is a warning and the interface still
  // starts.
  try {
    const auto snap = data_service->snapshot();
    log::debug(kTarget, {{"veltans", snap.veltans.size()}, {"edges", snap.edges.size()}}, "DataService snapshot");
  } catch (const std::exception& e) {
    log::warn(kTarget, "Failed to get snapshot: {}", e.what());
  }
  tui::TUIConfig config{tick_period(refresh_rate), false};
  auto ecosystem = tui::runtime_ecosystem(runtime);
  // The loop blocks on the terminal and on the state's locks: it runs on the blocking pool, and
  // so does discovery, which must never hold the loop up.
  tui::JobRunner jobs = [&runtime](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
  auto task = runtime.spawn_blocking([config, ecosystem, jobs]() -> std::optional<std::string> {
    try {
      // Created inside the job, so the terminal backend lives and is destroyed on the thread that
      // runs the loop.
      tui::TtyBackend backend;
      tui::launch_with_config(config, backend, ecosystem, jobs);
      return std::nullopt;
    } catch (const tui::TuiError& e) {
      return std::string(e.what());
    }
  });
  // An empty result means the loop ended normally.
  if (auto failure = co_await task.join()) throw AppError::tui(std::move(*failure));
}

}  // namespace orvane::tui_mode
