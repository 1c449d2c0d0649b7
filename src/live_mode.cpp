/*
 * Runs the JSON-RPC server as a task on the runtime while the calling thread runs the window. The
 * calling thread first waits on a promise that the server settles once, either by binding or by
 * failing, and opens the window only on success. `wire` fills a LiveShare from the server's
 * handlers, and the window then attaches itself to that state. When the window returns, a stop
 * request ends the server and its task is joined before the function leaves.
 */
#include "live_mode.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/window.hpp"
#include "orvane/handlers/motor_methods.hpp"
#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/server/ipc_server.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/sensor_stream.hpp"
#include "orvane/viz/state.hpp"
#include "server_mode.hpp"
#include "setup.hpp"
#include "ui_mode.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::live_mode {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane::live_mode";
// The subscriber the window's AI adapter drains each frame.
constexpr std::string_view kAiSubscriber = "ai-interaction-adapter";
// Binding takes milliseconds; this only keeps the main thread from waiting for ever.
constexpr auto kBindWait = std::chrono::seconds(60);

// The methods whose effect the window shows: the window is asked for a frame after each answer.
// Queries and polls are not among them, so they cost the window nothing.
bool window_shows(std::string_view method) {
  // The motor table has the last word on its own methods; the lists below serve only names it does
  // not know.
  if (const handlers::MotorMethod* motor = handlers::find_motor_method(method)) return motor->window_shows;
  // The first prefix has no trailing dot, so it matches "visualization.render" itself as well as
  // longer names; the second needs the dot and something may follow it.
  constexpr std::string_view kPrefixes[] = {"visualization.render", "visualization.texture."};
  constexpr std::string_view kMethods[] = {"visualization.dismiss", "visualization.interact.apply", "ui.render"};
  for (std::string_view p : kPrefixes)
    if (method.starts_with(p)) return true;
  for (std::string_view m : kMethods)
    if (method == m) return true;
  return false;
}

// LiveShare has no lock of its own, so this must finish before the bound promise is fulfilled; the
// window thread reads the fields only after that hand-over.
void wire(handlers::RpcHandlers& rpc, LiveShare& shared) {
  // One drop-oldest channel: the server's sender, the window's receiver; no drain of its own.
  auto [tx, rx] = handlers::make_motor_channel();
  // The server gets a copy of the sender first, because the original is moved into `shared` below.
  rpc.motor_tx = tx;
  // Awareness flows from `shared` to the handlers, so it must exist before the server starts; the
  // state fields below flow the other way.
  rpc.rendering_awareness = shared.awareness;
  shared.motor_tx = std::move(tx);
  shared.motor_rx = std::move(rx);
  shared.visualization_state = rpc.visualization_state;
  shared.interaction_subscribers = rpc.interaction_subscribers;
  shared.sensor_stream = rpc.sensor_streams;
  shared.callback_tx = rpc.callback_tx;
  rpc.reserved_subscribers.emplace_back(kAiSubscriber);  // the window alone reads its queue
  // A poisoned registry skips the subscription, and start-up goes on without it.
  if (auto registry = shared.interaction_subscribers->write(); !registry.poisoned())
    registry->subscribe_with_filter(std::string(kAiSubscriber),
                                    {"ai.focus", "ai.select", "ai.deselect", "ai.highlight", "ai.navigate"},
                                    std::nullopt, std::nullopt);
}

// Used for the log line only, so a failed path lookup becomes a placeholder instead of an
// exception.
std::string socket_text(const std::optional<std::string>& socket) {
  if (socket) return *socket;
  try {
    return ipc::get_orvane_socket_path().string();
  } catch (const std::exception&) {
    return "(default)";
  }
}

}  // namespace

void run_with_window(DataHandle data, dispatch::ServerTransport transport, core::Runtime& runtime,
                     const WindowRunner& window) {
  // Held by shared pointer, like the promise and the flag, since the timeout below leaves without
  // joining the server task, which may still use them.
  auto shared = std::make_shared<LiveShare>();
  shared->awareness = interaction::awareness::make_shared_awareness();
  shared->wake = std::make_shared<desktop::FrameWake>();
  auto bound = std::make_shared<std::promise<void>>();
  auto settled = std::make_shared<std::once_flag>();
  std::future<void> bound_future = bound->get_future();
  std::stop_source closed;

  auto on_bound = [&runtime, bound, settled, transport] {
    // The flag lets only the first outcome settle the promise; setting it a second time would
    // throw.
    std::call_once(*settled, [&] { bound->set_value(); });
    log::info(kTarget, "🔌 Live: JSON-RPC server shares the window ({})", socket_text(transport.socket));
    // Made known only once bound, as the server mode does.
    boost::asio::co_spawn(runtime.executor(),
                          setup::make_known(runtime, true, transport.tcp_port, transport.bind_host, transport.socket),
                          boost::asio::detached);
  };
  server_mode::WindowShare share{[shared](handlers::RpcHandlers& rpc) { wire(rpc, *shared); }, closed.get_token(),
                                 window_shows, [wake = shared->wake] { wake->request(); }};
  // Everything the coroutine needs comes in as a parameter, because parameters are kept in its
  // frame, whereas captures would live in this local closure and could die before the task ends.
  auto serve = [](DataHandle d, dispatch::ServerTransport t, boost::asio::any_io_executor ex, std::function<void()> ob,
                  server_mode::WindowShare w, std::shared_ptr<std::promise<void>> b,
                  std::shared_ptr<std::once_flag> s) -> boost::asio::awaitable<void> {
    try {
      co_await server_mode::run(std::move(d), std::move(t.socket), t.tcp_port, t.bind_host, ex, std::move(ob),
                                std::move(w));
    } catch (...) {
      bool before_bind = false;
      // A failure before binding goes to the waiting thread through the promise and is not
      // rethrown here. After binding the flag is already used, `before_bind` stays false, and the
      // rethrow lets `server.get()` report the error.
      std::call_once(*s, [&] {
        before_bind = true;
        b->set_exception(std::current_exception());
      });
      if (!before_bind) throw;
    }
    // Ended without binding (another listener won first): the window must not wait.
    std::call_once(*s, [&] { b->set_exception(std::make_exception_ptr(AppError::other("live server ended before binding"))); });
  };
  core::Task<void> server = runtime.spawn(
      serve(std::move(data), transport, runtime.executor(), std::move(on_bound), std::move(share), bound, settled));

  // Blocks the calling thread, so the runtime has to make progress on other threads. A stored
  // exception also counts as ready and surfaces in `get()` below.
  if (bound_future.wait_for(kBindWait) != std::future_status::ready) {
    closed.request_stop();
    throw AppError::typed(AppError::Kind::Ipc,
                          server::IpcServerError::socket("listeners not bound within 60 s"));
  }
  bound_future.get();  // throws the server's error: no window opens

  // The window's AppError is held back until the server has been stopped and joined, then thrown
  // to the caller.
  std::optional<AppError> window_error;
  try {
    window(*shared);
  } catch (const AppError& e) {
    window_error = e;
  }
  log::info(kTarget, "🔌 Live: window closed, stopping the server");
  // Must come before `server.get()`, which would otherwise wait on a server that nobody has told
  // to stop.
  closed.request_stop();
  try {
    server.get();
  } catch (const std::exception& e) {
    // A server error at this stage is only logged, so it cannot hide the window's error.
    log::error(kTarget, "live server error: {}", e.what());
  }
  if (window_error) throw *window_error;
}

}  // namespace orvane::live_mode

namespace orvane::live_mode {

void run_on_main_thread(std::optional<std::string> scenario, bool no_audio, DataHandle data,
                        dispatch::ServerTransport transport, core::Runtime& runtime) {
  // Copied before `data` is moved into the server, so that the window has a handle too.
  const DataHandle window_data = data;
  // Capturing by reference works because `run_with_window` calls this before it returns. It may
  // run only once, as it moves `scenario` out.
  run_with_window(std::move(data), std::move(transport), runtime, [&](LiveShare& share) {
    const auto attach = [&share](ui::app::OrvaneApp& app) {
      app.set_visualization_state(share.visualization_state);
      app.set_interaction_subscribers(share.interaction_subscribers);
      app.set_sensor_stream(share.sensor_stream);
      if (share.callback_tx) app.set_callback_tx(*share.callback_tx);
      // The window records its frames where the server answers from.
      app.set_rendering_awareness(share.awareness);
      // Gives the app the receiver that matches the server's sender, so motor commands reach this
      // window.
      if (share.motor_tx && share.motor_rx) app.replace_motor_channel(std::move(*share.motor_tx), std::move(*share.motor_rx));
      // A moved-from optional still counts as engaged; resetting both ends keeps a second attach
      // from installing an emptied channel.
      share.motor_tx.reset();
      share.motor_rx.reset();
    };
    ui_mode::run_on_main_thread(std::move(scenario), no_audio, window_data, runtime, share.wake, attach);
  });
}

}  // namespace orvane::live_mode
