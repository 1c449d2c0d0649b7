#pragma once
// The desktop interface's registration with the coordination service: the capabilities it
// advertises and the "lifecycle.status" heartbeat, every 30 s. A failed heartbeat is retried on
// the reconnect schedule (one WARN per streak of failures, INFO once it is restored); each call is
// bounded by the client's own time-outs. One heartbeat runs per own socket path.

#include <utility>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/livelink/sleep.hpp"

namespace orvane::core {
class Runtime;
}
namespace orvane::discovery {
class NerithApiProvider;
}

namespace orvane::livelink {

/// "ui.render", "visualization.render", "ipc.json-rpc", "interaction.sensor_stream".
std::vector<std::string_view> orvane_capabilities();

struct HeartbeatOptions {
  std::chrono::seconds period{30};
  Sleep sleep;            // timer_sleep when empty
  std::stop_token stop;   // ends the loop at its next wait
};

/// The loop itself: waits, sends, retries; ends only when `options.stop` is requested.
boost::asio::awaitable<void> heartbeat_loop(std::shared_ptr<const discovery::NerithApiProvider> provider,
                                            std::filesystem::path socket_path, HeartbeatOptions options = {});

/// Starts the loop as a detached task on `runtime` and returns at once; false (nothing started)
/// while a heartbeat for `socket_path` runs already.
bool spawn_heartbeat(core::Runtime& runtime, std::shared_ptr<const discovery::NerithApiProvider> provider,
                     std::filesystem::path socket_path, HeartbeatOptions options = {});

}  // namespace orvane::livelink
