#pragma once
// Start-up helpers: logging set-up and the discovery of static web compositions.

#include <filesystem>
#include <string>
#include <vector>

#include "web_config.hpp"

namespace orvane::bootstrap {

/// Installs the process's log output on standard error from `--log-level` (filter directives)
/// and `--log-format` ("json", "compact", anything else the full layout). Colours follow
/// `NO_COLOR` and whether standard error is a terminal. Throws AppError (TracingInit).
/// With `tui_log` (the terminal mode, which owns the screen) the output goes to the file of
/// `tui_log_path` instead (directory 0700, file 0600, appended, no colours); a file that cannot be
/// opened is a TracingInit error.
void init_tracing(const std::string& directives, const std::string& format, bool tui_log = false);

/// `<data dir>/orvane/logs/tui.log`. Throws core::DirError.
std::filesystem::path tui_log_path();

/// The compositions named by ORVANE_COMPOSITIONS ("name=path" entries separated by ","), or
/// else the sub-directories of ORVANE_COMPOSITIONS_DIR (default /opt/Kelvaro/compositions) that
/// hold a built application ("dist/client") or an "index.html". Never fails.
std::vector<CompositionMount> discover_compositions();

}  // namespace orvane::bootstrap
