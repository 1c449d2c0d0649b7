#pragma once
// The web mode after start-up: one router with every route, mount and layer, the refresh and
// gossip tasks, the listener, and the drain on the shutdown signal.

#include "orvane/core/runtime/asio.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "data_service/data_service.hpp"
#include "orvane/web/router.hpp"
#include "orvane/web/static_files.hpp"
#include "web_config.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::web_mode {

/// What the visualization route asks of the visualization registry and the SVG compiler; an
/// empty function means the form is not available (404).
struct VizSource {
  std::function<std::optional<std::string>(std::string_view slug)> scene_json;
  std::function<std::optional<std::string>(std::string_view slug)> animation_json;
  /// None when there is no scene; an empty optional inside when compilation failed.
  std::function<std::optional<std::optional<std::string>>(std::string_view slug)> svg;
  /// Why a known visualization is missing here, said after "not found".
  std::function<std::optional<std::string>(std::string_view slug)> missing_reason;
};

/// The embedded runtime's one call, made by several connections at once (its requests only read
/// the runtime): the response text, or a thrown std::exception whose text becomes the -32603
/// message.
using IpcRequest = std::function<std::string(const std::string& request)>;

/// Extras a build may plug in; all optional.
struct Plugins {
  VizSource viz;
  /// Builds and starts the embedded runtime; throws with the display text of its failure.
  std::function<IpcRequest()> start_runtime;
  web::NotebookRenderer notebook;
  /// The blocking pool for the runtime call; none runs it inline.
  core::Runtime* runtime = nullptr;
};

/// Serves until the shutdown signal (or `stop`), then drains and returns. Throws AppError
/// (AddrParse, WebConfig, Io). `on_listening` receives the bound address.
boost::asio::awaitable<void> run(WebConfig config, DataHandle data, Plugins plugins = {},
                                 std::stop_token stop = {},
                                 std::function<void(const std::string&)> on_listening = {});

/// The routes that read the shared data service (exposed for tests).
void add_data_routes(web::Router& router, DataHandle data);

/// The local gate's name: GATE_NAME, else "unknown".
std::string gate_name();

}  // namespace orvane::web_mode
