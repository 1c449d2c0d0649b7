#pragma once
// The ordered search for the data providers an interactive mode shows: the coordination
// service, the discovery service and the standard JSON-RPC sockets are alternatives (the first
// that answers is returned alone); mDNS, the discovery hints and the legacy QUENMAR_URL are
// fallbacks tried only while nothing was found. Every stage is bounded by its own limits.

#include <utility>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/discovery/known_provider.hpp"

namespace orvane::discovery {

/// The providers that answered, in the order found; empty (with a help text logged) when nothing
/// answered. Stage failures are logged and never end the search.
boost::asio::awaitable<std::vector<KnownVisualizationProvider>> discover_visualization_providers();

/// `text` with the user:password part of every "scheme://user:password@host" replaced by "***",
/// so that settings can be logged.
std::string hide_userinfo(std::string_view text);

/// The socket path a hint or legacy setting names: the rest after "unix://", or the text itself
/// when it begins with "/"; none for anything else.
std::optional<std::string> socket_path_of(std::string_view text);

}  // namespace orvane::discovery
