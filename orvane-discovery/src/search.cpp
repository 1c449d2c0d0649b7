/*
 * Finds the data providers to use, in a fixed order of preference. Three sources come first, and
 * the first that answers is returned alone. When they all fail, mDNS is searched if enabled, then
 * the hint list and the legacy URL, both only while nothing has been found. A source that fails is
 * logged and passed over, and an empty result is a normal outcome that leaves help text in the
 * log.
 */
#include <utility>

#include "orvane/discovery/search.hpp"

#include <algorithm>
#include <cctype>


#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/discovery/hint_probe.hpp"
#include "orvane/discovery/mdns_provider.hpp"

namespace asio = boost::asio;
using asio::awaitable;

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery";
constexpr std::string_view kUnixPrefix = "unix://";

constexpr std::string_view kHelpText =
    "⚠️  No visualization data providers found!\n"
    "\n"
    "Recommended options (TRUE VELTAN):\n"
    "1. Discovery service: Start ecosystem discovery for live veltan topology\n"
    "2. JSON-RPC (PRIMARY): QUENMAR_URL=unix:///run/user/$UID/quenmar-device-management.sock\n"
    "3. Auto-discovery: ORVANE_ENABLE_MDNS=true (default)\n"
    "\n"
    "Development: Build with --features test-fixtures for test fixtures (mocks only in tests)\n"
    "\n"
    "💡 Display will start with an empty graph (SHOWCASE_MODE=true shows tutorial data)";

/// The debug form of a text: double quotes, with backslash escapes.
std::string quoted_form(std::string_view text) { return debug_form::quoted(text); }

// An unset variable counts as true. When set, the word true in whatever letter case enables the
// search: TRUE does, while 1 or yes turn it off.
bool mdns_enabled() {
  std::string v = core::env::var("ORVANE_ENABLE_MDNS").value_or("true");
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "true";
}

/// One hint or the legacy setting: the provider when its socket answers, else nothing.
awaitable<std::optional<KnownVisualizationProvider>> probe_socket(std::string path) {
  // A failure ends here as an empty result, so one dead socket does not keep the remaining hints
  // from being tried.
  try {
    // The path is a parameter by value, so it lives in the coroutine frame across this wait and
    // can still be logged afterwards.
    auto provider = co_await try_connect_jsonrpc(path);
    core::log::info(kTarget, "✅ Connected to JSON-RPC provider at {}", path);
    co_return std::optional<KnownVisualizationProvider>(std::move(provider));
  } catch (const std::exception& e) {
    core::log::debug(kTarget, "JSON-RPC connection failed: {}", e.what());
  }
  co_return std::nullopt;
}

/// One of the three sources of which the first that answers is used alone.
struct Alternative {
  std::string_view attempt;    // logged before the attempt
  std::string_view connected;  // logged on success
  std::string_view failed;     // logged before the error's message
  std::string_view tip;
  // Applies to the tip alone; the failure itself is logged at debug level for each source.
  core::log::Level tip_level;
};
constexpr Alternative kNerithApi{"🧠 Attempting Nerith API discovery (central coordinator)...",
                                 "✅ Nerith API connected - using as primary provider", "Nerith API not available: ",
                                 "💡 Tip: Start 'sorvenne serve' for Nerith API coordination", core::log::Level::Info};
constexpr Alternative kDiscoveryService{"🔍 Attempting discovery service (fallback)...",
                                        "✅ Discovery service connected - using as fallback provider",
                                        "Discovery service not available: ",
                                        "💡 Tip: Start ecosystem discovery service for veltan discovery",
                                        core::log::Level::Info};
constexpr Alternative kJsonRpcSockets{"🔌 Attempting JSON-RPC discovery (Unix sockets)...",
                                      "✅ JSON-RPC provider connected - TRUE VELTAN protocol!",
                                      "JSON-RPC discovery failed: ",
                                      "💡 Tip: Ensure Quenmar device_management_server is running",
                                      core::log::Level::Debug};

// Runs one source and turns its outcome into an optional: the provider, or nothing after a
// std::exception. The callable is kept by value in the coroutine frame, while the Alternative is
// held by reference and must outlive the wait, as the constants above do.
template <class Discover>
awaitable<std::optional<KnownVisualizationProvider>> try_alternative(const Alternative& a, Discover discover) {
  core::log::info(kTarget, "{}", a.attempt);
  try {
    auto provider = co_await discover();
    core::log::info(kTarget, "{}", a.connected);
    co_return std::optional<KnownVisualizationProvider>(KnownVisualizationProvider(std::move(provider)));
  } catch (const std::exception& e) {
    core::log::debug(kTarget, "{}{}", a.failed, e.what());
    core::log::event(a.tip_level, kTarget, {}, "{}", a.tip);
  }
  co_return std::nullopt;
}

// Keeps empty pieces: "a,,b" gives a, an empty piece and b, and an empty text gives one empty
// piece, so the caller has to skip them. The pieces are views into the text, which must outlive
// them.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// The element is moved in with push_back, because an initializer list would have to copy it.
std::vector<KnownVisualizationProvider> only(KnownVisualizationProvider p) {
  std::vector<KnownVisualizationProvider> out;
  out.push_back(std::move(p));
  return out;
}
}  // namespace

std::string hide_userinfo(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t authority = scheme_end + 3;
    std::size_t end = authority;
    while (end < text.size() && std::string_view("/?#, \t").find(text[end]) == std::string_view::npos) ++end;
    // The last @ of the authority counts, so a password that holds an @ is masked whole:
    // u:p@q@host leaves ***@host.
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos) {
      out += "***";
      out.append(text.substr(authority + at, end - authority - at));
    } else {
      out.append(text.substr(authority, end - authority));
    }
    // The scan goes on from the end of the authority, so later URLs in the same text, as in a
    // comma-separated hint list, are masked too.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> socket_path_of(std::string_view text) {
  if (text.starts_with(kUnixPrefix)) return std::string(text.substr(kUnixPrefix.size()));
  if (text.starts_with('/')) return std::string(text);
  return std::nullopt;
}

awaitable<std::vector<KnownVisualizationProvider>> discover_visualization_providers() {
  std::vector<KnownVisualizationProvider> providers;

  const auto nerith = [] { return NerithApiProvider::discover(); };
  // Returning here leaves everything further down untried, mDNS and the settings included.
  if (auto p = co_await try_alternative(kNerithApi, nerith)) co_return only(std::move(*p));
  const auto registry = [] { return DiscoveryServiceProvider::discover(); };
  if (auto p = co_await try_alternative(kDiscoveryService, registry)) co_return only(std::move(*p));
  const auto sockets = [] { return JsonRpcProvider::discover(); };
  if (auto p = co_await try_alternative(kJsonRpcSockets, sockets)) co_return only(std::move(*p));

  if (mdns_enabled()) {
    core::log::info(kTarget, "Attempting mDNS auto-discovery...");
    // A failed search costs only a warning, and the hints below still get their turn.
    try {
      auto found = co_await MdnsVisualizationProvider::discover_for_service(kVisualizationServiceType);
      if (found.empty()) {
        core::log::debug(kTarget, "mDNS discovery found no providers");
      } else {
        core::log::info(kTarget, "mDNS discovered {} provider(s)", found.size());
        // Unlike the sources above, mDNS may yield several providers, and they are all kept.
        for (auto& p : found) providers.emplace_back(std::move(p));
      }
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "mDNS discovery failed: {}", e.what());
    }
  }

  // Reached with an empty list when mDNS is off, failed or found nothing. Hints are tried in the
  // order given, and each socket that answers is kept, not just the first.
  if (providers.empty()) {
    if (auto hints = core::env::var("ORVANE_DISCOVERY_HINTS")) {
      core::log::info(kTarget, "Trying discovery hints: {}", hide_userinfo(*hints));
      for (std::string_view piece : split_commas(*hints)) {
        const std::string_view hint = core::env::trim(piece);
        // Blank pieces, as from a trailing comma, are passed over in silence, while a hint of the
        // wrong form gets a warning.
        if (hint.empty()) continue;
        auto path = socket_path_of(hint);
        if (!path) {
          core::log::warn(kTarget,
                          "Skipping discovery hint {}: use a Unix socket path or unix:// URL (HTTP discovery was "
                          "removed)",
                          quoted_form(hide_userinfo(hint)));
          continue;
        }
        auto provider = co_await probe_socket(std::move(*path));
        if (provider) providers.push_back(std::move(*provider));
      }
    }
  }

  if (providers.empty()) {
    if (auto url = core::env::var("QUENMAR_URL")) {
      core::log::info(kTarget, "Trying legacy QUENMAR_URL: {}", hide_userinfo(*url));
      // This setting is one path and is not split at commas. A socket that answers is returned at
      // once, without the closing "Discovery complete" line.
      if (auto path = socket_path_of(*url)) {
        auto provider = co_await probe_socket(std::move(*path));
        if (provider) co_return only(std::move(*provider));
      } else {
        core::log::warn(kTarget,
                        "QUENMAR_URL {} is not a Unix socket path; HTTP discovery was removed — use e.g. "
                        "unix:///run/user/$UID/quenmar-device-management.sock",
                        quoted_form(hide_userinfo(*url)));
      }
    }
  }

  if (providers.empty()) {
    // A line at a time: the log shows a line break inside a text as a replaced character.
    for (std::string_view rest = kHelpText; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (!line.empty()) core::log::warn(kTarget, "{}", line);
      // The last line needs its own case: npos + 1 wraps to 0, and substr(0) would yield the same
      // text again without end.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  } else {
    core::log::info(kTarget, "✅ Discovery complete: {} provider(s) available", providers.size());
  }
  co_return providers;
}

}  // namespace orvane::discovery
