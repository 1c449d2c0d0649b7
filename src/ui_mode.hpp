#pragma once
// The `ui` mode: the desktop window on the main thread until it closes.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data_service/data_service.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::ui::app {
class OrvaneApp;
}
namespace orvane::desktop {
class FrameWake;
}

namespace orvane::ui_mode {

/// Opens the window over the data service's graph and runs its loop on the calling thread.
/// Throws AppError (Wyvell) when the window cannot open or the application cannot be built.
/// `attach` runs once on the application before its first frame (how `live` gives it the
/// server's state). `wake`, when given, lets other threads ask the idle window for a frame.
void run_on_main_thread(std::optional<std::string> scenario, bool no_audio, const DataHandle& data_service,
                        core::Runtime& runtime, std::shared_ptr<desktop::FrameWake> wake = {},
                        const std::function<void(ui::app::OrvaneApp&)>& attach = {});

}  // namespace orvane::ui_mode
