#pragma once
// The two start-up searches (data providers, coordination service) as tasks on the runtime: the
// window draws at once and the frame takes their results when they end.

#include <memory>
#include <optional>
#include <vector>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/discovery/known_provider.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/scenario/prepare.hpp"

namespace orvane::ui::app {

struct OrvaneApp::StartupSearches {
  std::optional<core::Task<std::vector<discovery::KnownVisualizationProvider>>> providers;
  std::optional<core::Task<std::shared_ptr<discovery::NerithApiProvider>>> nerith;
  /// Tutorial mode was off when construction began (an empty list then means "no providers").
  bool tutorial_enabled = false;
  /// The scenario named on the command line while it is read and its graph built, with how far
  /// that has come and the file's name for the window to show.
  std::optional<core::Task<scenario::PreparedScenario>> scenario;
  std::shared_ptr<scenario::PrepareProgress> scenario_progress;
  std::string scenario_file;
  /// The path as given on the command line, for the toast of a file that cannot be loaded.
  std::string scenario_path;
};

/// Takes what finished of the searches; runs the no-provider step once the provider search ends.
void poll_startup_searches(OrvaneApp& app);
/// A search has ended that the next `poll_startup_searches` will take.
bool startup_search_ended(const OrvaneApp& app);

}  // namespace orvane::ui::app
