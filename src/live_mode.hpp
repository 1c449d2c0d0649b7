#pragma once
// The `live` mode: the desktop window and the JSON-RPC server in one process. The server is the
// `server` mode's, bound before any window opens; it shares the window's visualization state,
// interaction and sensor-stream registries, push sender and rendering awareness, and reaches the
// window only through one motor channel. Closing the window (SIGINT and SIGTERM close it) stops
// the server and removes its sockets.

#include <functional>
#include <optional>
#include <string>

#include "data_service/data_service.hpp"
#include "dispatch.hpp"
#include "orvane/handlers/rpc_handlers.hpp"

namespace orvane::desktop {
class FrameWake;
}

namespace orvane::live_mode {

/// What the server shares with the window: its handlers' state and the receiving end of the one
/// motor channel (its sender is the server's).
struct LiveShare {
  std::shared_ptr<core::Guarded<viz::VisualizationState>> visualization_state;
  std::shared_ptr<core::Guarded<viz::InteractionSubscriberRegistry>> interaction_subscribers;
  std::shared_ptr<core::Guarded<viz::SensorStreamRegistry>> sensor_stream;
  std::optional<ipc::PushSender> callback_tx;
  /// The awareness the window records its frames into; the server answers from it.
  interaction::awareness::SharedAwareness awareness;
  std::optional<handlers::MotorSender> motor_tx;
  std::optional<handlers::MotorReceiver> motor_rx;
  /// Asked after each answer of a method whose effect the window shows (a motor command, a
  /// render): an idle window draws no frame otherwise.
  std::shared_ptr<desktop::FrameWake> wake;
};

/// Opens the window over the shared state and returns once it has closed. Throws AppError
/// (Wyvell) when the window cannot open.
using WindowRunner = std::function<void(LiveShare& share)>;

/// Binds the server on `runtime`, then runs `window` on this thread, then stops the server.
/// Throws AppError: Ipc when a listener cannot be bound (no window opened), or the window's error.
void run_with_window(DataHandle data, dispatch::ServerTransport transport, core::Runtime& runtime,
                     const WindowRunner& window);

/// `run_with_window` with the desktop window of the `ui` mode.
void run_on_main_thread(std::optional<std::string> scenario, bool no_audio, DataHandle data,
                        dispatch::ServerTransport transport, core::Runtime& runtime);

}  // namespace orvane::live_mode
