/*
 * Supplies timeouts, intervals, a buffer size and the telemetry directory, with environment
 * variables overriding the built-in values. Counts in seconds or milliseconds, as the variable's
 * suffix says, go through the saturating helpers, and the refresh and heartbeat intervals are also
 * raised to at least one second.
 */
#include "orvane/core/config/constants/timeouts.hpp"

#include <system_error>

namespace orvane::core::constants::timeouts {

namespace {
// An interval of 0 would make a periodic timer fire back to back.
Duration at_least_one_second(Duration d) { return d < std::chrono::seconds(1) ? std::chrono::seconds(1) : d; }

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}
}  // namespace

Duration default_rpc_timeout() { return env_duration_secs("ORVANE_RPC_TIMEOUT_SECS", 5); }
Duration default_tui_tick_rate() { return env_duration_ms("ORVANE_TUI_TICK_MS", 100); }
Duration default_retry_initial_delay() { return env_duration_ms("ORVANE_RETRY_INITIAL_MS", 100); }
Duration default_retry_max_delay() { return env_duration_secs("ORVANE_RETRY_MAX_SECS", 10); }
Duration default_refresh_interval() {
  // ORVANE_REFRESH_INTERVAL_SECS=0 gives one second here, not zero.
  return at_least_one_second(env_duration_secs("ORVANE_REFRESH_INTERVAL_SECS", 2));
}
Duration default_discovery_timeout() { return env_duration_secs("ORVANE_DISCOVERY_TIMEOUT_SECS", 5); }
Duration default_heartbeat_interval() {
  return at_least_one_second(env_duration_secs("ORVANE_HEARTBEAT_INTERVAL_SECS", 30));
}
std::size_t default_telemetry_buffer() { return env_or<std::size_t>("ORVANE_TELEMETRY_BUFFER", 10000); }

std::filesystem::path resolve_telemetry_dir() {
  if (auto v = env::var("ORVANE_TELEMETRY_DIR")) return std::filesystem::path(*v);
  // This shared base gets subdirectories of its own, while ORVANE_TELEMETRY_DIR is used exactly as
  // given.
  if (auto v = env::var("XDG_DATA_HOME")) return std::filesystem::path(*v) / "orvane" / "telemetry";
  const std::filesystem::path candidate = "/var/lib/orvane/telemetry";
  // Tests /var/lib/orvane and then /var/lib, so the returned path itself may not exist yet; /tmp
  // is used where neither is found.
  if (path_exists(candidate.parent_path()) || path_exists(candidate.parent_path().parent_path())) return candidate;
  return "/tmp/orvane-telemetry";
}

}  // namespace orvane::core::constants::timeouts
