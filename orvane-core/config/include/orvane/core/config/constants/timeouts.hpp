#pragma once
// Durations, the telemetry buffer size and the telemetry directory, each from its environment
// variable or its compiled default.

#include <cstddef>
#include <filesystem>

#include "orvane/core/config/constants.hpp"

namespace orvane::core::constants::timeouts {

/// ORVANE_RPC_TIMEOUT_SECS, default 5 s.
Duration default_rpc_timeout();
/// ORVANE_TUI_TICK_MS, default 100 ms.
Duration default_tui_tick_rate();
/// ORVANE_RETRY_INITIAL_MS, default 100 ms.
Duration default_retry_initial_delay();
/// ORVANE_RETRY_MAX_SECS, default 10 s.
Duration default_retry_max_delay();
/// ORVANE_REFRESH_INTERVAL_SECS, default 2 s. It paces a periodic timer, so 0 is taken as 1 s.
Duration default_refresh_interval();
/// ORVANE_DISCOVERY_TIMEOUT_SECS, default 5 s.
Duration default_discovery_timeout();
/// ORVANE_HEARTBEAT_INTERVAL_SECS, default 30 s. It paces a periodic timer, so 0 is taken as 1 s.
Duration default_heartbeat_interval();
/// ORVANE_TELEMETRY_BUFFER, default 10000 entries.
std::size_t default_telemetry_buffer();
/// ORVANE_TELEMETRY_DIR; else $XDG_DATA_HOME/orvane/telemetry; else /var/lib/orvane/telemetry
/// when /var/lib/orvane or /var/lib exists; else /tmp/orvane-telemetry. Nothing is created.
std::filesystem::path resolve_telemetry_dir();

}  // namespace orvane::core::constants::timeouts
