/*
 * Wraps a socket path as a KnownVisualizationProvider once its JSON-RPC health check succeeds; a
 * failed check's exception reaches the caller.
 */
#include <utility>

#include "orvane/discovery/hint_probe.hpp"

namespace orvane::discovery {

boost::asio::awaitable<KnownVisualizationProvider> try_connect_jsonrpc(std::string socket_path) {
  JsonRpcProvider provider{std::filesystem::path(std::move(socket_path))};
  co_await provider.health_check();
  co_return KnownVisualizationProvider(std::move(provider));
}

}  // namespace orvane::discovery
