/*
 * Reports this process as healthy to the Nerith API at intervals, with at most one loop per socket
 * path in the process. spawn_heartbeat claims the path in a shared set and hands the claim, as a
 * RunningSlot, to owned_loop, which keeps it for as long as the coroutine exists. heartbeat_loop
 * then repeats sleep, stop check and call, and a run of failures changes how long it sleeps.
 */
#include <utility>

#include "orvane/livelink/heartbeat.hpp"

#include <unistd.h>

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"

namespace orvane::livelink {

namespace log = core::log;
namespace {

constexpr const char* kTarget = "orvane::livelink::heartbeat";

// Guards running_sockets, which spawning threads and ending loops both change.
std::mutex running_m;
std::set<std::string> running_sockets;

// Frees the socket's place when its loop ends, however it ends.
struct RunningSlot {
  std::string key;
  RunningSlot() = default;
  // The source's key must end up empty, because the destructor takes an empty key to mean that it
  // owns nothing. Otherwise the moved-from slot would free the path while its loop still runs.
  RunningSlot(RunningSlot&& o) noexcept : key(std::exchange(o.key, {})) {}
  ~RunningSlot() {
    if (key.empty()) return;
    std::lock_guard lock(running_m);
    running_sockets.erase(key);
  }
};

// slot is taken by value so that it lives in the coroutine frame and goes with it, whether the
// inner loop returns, throws or is destroyed while suspended.
boost::asio::awaitable<void> owned_loop(RunningSlot slot, std::shared_ptr<const discovery::NerithApiProvider> provider,
                                        std::filesystem::path socket_path, HeartbeatOptions options) {
  co_await heartbeat_loop(std::move(provider), std::move(socket_path), std::move(options));
  (void)slot;
}

}  // namespace

std::vector<std::string_view> orvane_capabilities() {
  return {"ui.render", "visualization.render", "ipc.json-rpc", "interaction.sensor_stream"};
}

boost::asio::awaitable<void> heartbeat_loop(std::shared_ptr<const discovery::NerithApiProvider> provider,
                                            std::filesystem::path socket_path, HeartbeatOptions options) {
  // Built once and reused for each call. The JSON library refuses to serialize invalid UTF-8,
  // which a native path may contain, hence the lossy conversion.
  const nlohmann::json params = {{"name", "Orvane"},
                                 {"socket_path", core::env::utf8_lossy(socket_path.native())},
                                 {"status", "healthy"},
                                 {"pid", static_cast<std::uint32_t>(::getpid())}};
  std::uint32_t streak = 0;
  for (;;) {
    // The sleep comes before the call, so the first heartbeat goes out after one period. After 1,
    // 2 or 3 failures in a row the wait is 1, 2 or 4 seconds, up to 60.
    const auto delay = streak == 0 ? options.period : reconnect_delay_after_failures(streak);
    if (options.sleep) co_await options.sleep(delay);
    else co_await timer_sleep(delay);
    // Checked right after the sleep, so a stop requested during it prevents the next call.
    if (options.stop.stop_requested()) break;
    try {
      (void)co_await provider->call_method("lifecycle.status", params);
      log::trace(kTarget, "Nerith API heartbeat sent");
      if (streak > 0) log::info(kTarget, "Nerith API heartbeat restored");
      streak = 0;
    } catch (const std::exception& e) {  // a DiscoveryError, or anything else that went wrong
      // Only the first failure of a run is a warning; the repeats go to debug until a success
      // resets the streak.
      if (streak == 0) log::warn(kTarget, "Nerith API heartbeat failed: {}", e.what());
      else log::debug(kTarget, "Nerith API heartbeat failed: {}", e.what());
      // Saturates, since wrapping to 0 would look like a healthy state.
      if (streak < UINT32_MAX) ++streak;
    }
  }
  log::info(kTarget, "Nerith API heartbeat task exiting");
}

bool spawn_heartbeat(core::Runtime& runtime, std::shared_ptr<const discovery::NerithApiProvider> provider,
                     std::filesystem::path socket_path, HeartbeatOptions options) {
  // The key stays empty until the insert has succeeded, so a refused call does not erase the claim
  // of the loop already running.
  RunningSlot slot;
  {
    std::lock_guard lock(running_m);
    if (!running_sockets.insert(socket_path.native()).second) return false;
  }
  // Must precede the spawn, which moves socket_path away. From here on an exception gives the path
  // back through slot's destructor.
  slot.key = socket_path.native();
  (void)runtime.spawn(owned_loop(std::move(slot), std::move(provider), std::move(socket_path), std::move(options)));
  return true;
}

}  // namespace orvane::livelink
