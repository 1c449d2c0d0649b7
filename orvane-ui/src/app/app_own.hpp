#pragma once
// What only the application's own code reads and writes: the runtime and the task runner, the
// named parts the panels are handed, and the frame's own counters. Declaration order is
// destruction order in reverse: the runtime and the task runner go last.

#include <cstdint>
#include <memory>

#include "app_parts.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/paint/awakening_overlay.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

struct OrvaneApp::Own {
  core::Runtime* runtime = nullptr;  // the process's, or `own_runtime`
  std::unique_ptr<core::Runtime> own_runtime;
  /// Work that must not hold the frame (start-up searches, fetches, exports).
  std::shared_ptr<desktop::TaskRunner> tasks;

  SelfAwareness self_awareness;
  Sound sound;
  GraphView graph_view;
  SessionsAndCards sessions;
  Peers peers;
  Settings settings;

  ToolsAndMenus menus;
  NotificationQueue notifications;
  paint::AwakeningOverlay awakening;
  std::uint64_t frame_count = 0;
  OrvaneApp::Clock clock = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace orvane::ui::app
