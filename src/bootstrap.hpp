#pragma once
// Start-up helpers: logging set-up and the discovery of static web compositions.

#include <string>
#include <vector>

#include "web_config.hpp"

namespace orvane::bootstrap {

/// Installs the process's log output on standard error from `--log-level` (filter directives)
/// and `--log-format` ("json", "compact", anything else the full layout). Colours follow
/// `NO_COLOR` and whether standard error is a terminal. Throws AppError (TracingInit).
void init_tracing(const std::string& directives, const std::string& format);

/// The compositions named by ORVANE_COMPOSITIONS ("name=path" entries separated by ","), or
/// else the sub-directories of ORVANE_COMPOSITIONS_DIR (default /opt/Kelvaro/compositions) that
/// hold a built application ("dist/client") or an "index.html". Never fails.
std::vector<CompositionMount> discover_compositions();

}  // namespace orvane::bootstrap
