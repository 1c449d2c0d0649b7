/*
 * Finds services by their Unix sockets. discover lists the search directories and asks one socket
 * after another for capabilities.list over JSON-RPC, so its duration grows with the number of
 * silent sockets. Each usable reply becomes a VeltanInfo whose id and capabilities come from the
 * reply, while the name and usually the type come from the file name. A socket whose probe ends in
 * a DiscoveryError is left out and the search goes on.
 */
#include <utility>

#include "orvane/discovery/unix_socket_provider.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "line_exchange.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/discovery/provider.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::unix_socket_provider";

// stat follows symbolic links, so a link to a socket counts. A path that has vanished since it was
// listed counts as no socket.
bool is_socket_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The order of the table outranks the order of the capabilities: "storage.read" followed by
// "ui.render" gives ui-provider. Without a match the result is an empty string.
std::string type_from_capabilities(const std::vector<std::string>& caps) {
  struct Category {
    std::initializer_list<std::string_view> prefixes;
    const char* type;
  };
  static const Category categories[] = {
      {{"ui.", "visualization."}, "ui-provider"},
      {{"encryption.", "identity.", "security."}, "security-provider"},
      {{"discovery.", "registry."}, "discovery-provider"},
      {{"storage.", "persistence."}, "storage-provider"},
      {{"compute.", "execution."}, "compute-provider"},
      {{"ai.", "inference."}, "ai-provider"},
  };
  for (const auto& c : categories) {
    for (const auto& cap : caps) {
      for (auto prefix : c.prefixes) {
        if (cap.starts_with(prefix)) return c.type;
      }
    }
  }
  return {};
}
}  // namespace

UnixSocketProvider::UnixSocketProvider() : search_dirs_(core::constants::network::socket_search_dirs()) {}

core::VeltanInfo UnixSocketProvider::parse_capabilities_response(const std::filesystem::path& path,
                                                                 json answer) const {
  std::vector<std::string> caps;
  std::string id = "unknown";
  // A reply of another shape still gives an entry, with the id "unknown" and no capabilities.
  if (answer.is_object()) {
    if (auto c = answer.find("capabilities"); c != answer.end() && c->is_array()) caps = parse_capabilities(*c);
    if (auto n = answer.find("node_id"); n != answer.end() && n->is_string()) id = n->get<std::string>();
  }
  std::string stem = path.stem().string();
  if (stem.empty() || !core::env::is_valid_utf8(stem)) stem = "unknown";
  // The type is the stem up to its first dash or dot: storage-main.sock has the stem storage-main
  // and the type storage. With neither character, the whole stem is the type.
  std::string type = stem.substr(0, stem.find_first_of("-."));
  // Capabilities decide only when the file name tells nothing; if they match no category either,
  // the type stays as it is.
  if (type.empty() || type == "unknown") {
    if (auto inferred = type_from_capabilities(caps); !inferred.empty()) type = std::move(inferred);
  }
  return core::VeltanInfo(std::move(id), stem, std::move(type), "unix://" + path.string(), std::move(caps),
                          core::VeltanHealthStatus::Healthy, unix_now_secs());
}

awaitable<json> UnixSocketProvider::probe_socket(std::filesystem::path path) const {
  using F = detail::ExchangeFailure;
  ipc::JsonRpcReply reply;
  // Failures of the exchange and of reading the reply are turned into DiscoveryError, the one type
  // discover catches; another exception would end the whole search.
  try {
    ipc::JsonRpcRequest request{"2.0", "capabilities.list", json::object(), 1};
    reply = co_await detail::call_json_rpc(path, std::move(request), detail::LineLimits::all(probe_timeout));
  } catch (const F& f) {
    detail::throw_discovery_error(f, path, DiscoveryError::write_timeout(path.string()),
                                  DiscoveryError::read_timeout(path.string()));
  } catch (const core::serial::ReadError& e) {
    throw DiscoveryError::parse_failed("capabilities response", e.what());
  }
  // The reply as this module's JsonRpcResponse: `jsonrpc`; `error` (a JsonRpcError object with
  // `code` and `message`) or a non-null `result`.
  if (!reply.jsonrpc) throw DiscoveryError::parse_failed("capabilities response", "missing field `jsonrpc`");
  // Looked at before the result, so a reply that carries both counts as failed.
  if (const auto* e = reply.failure()) {
    if (!e->is_object())
      throw DiscoveryError::parse_failed("capabilities response", "invalid type, expected struct JsonRpcError");
    throw DiscoveryError::json_rpc(reply.error_message("Unknown error"), reply.error_code());
  }
  if (!reply.has_result || reply.result.is_null()) throw DiscoveryError::no_result(" (capabilities.list)");
  co_return std::move(reply.result);
}

awaitable<std::vector<core::VeltanInfo>> UnixSocketProvider::discover() const {
  std::vector<core::VeltanInfo> out;
  for (const auto& dir : search_dirs_) {
    std::error_code ec;
    std::vector<std::filesystem::path> sockets;
    // With the error code overloads, a missing or unreadable directory ends this loop instead of
    // throwing, and the next directory is still searched.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& p = it->path();
      if (is_socket_file(p) && detail::usable_candidate(p)) sockets.push_back(p);
    }
    // Directory listings have no fixed order; sorting makes the order of probes and results
    // repeatable within each directory.
    std::sort(sockets.begin(), sockets.end());
    for (const auto& p : sockets) {
      try {
        out.push_back(parse_capabilities_response(p, co_await probe_socket(p)));
        core::log::debug(kTarget, "Found service socket {}", p.string());
      } catch (const DiscoveryError& e) {
        core::log::debug(kTarget, "Socket {} did not answer capabilities.list: {}", p.string(), e.what());
      }
    }
  }
  co_return out;
}

}  // namespace orvane::discovery
