#pragma once
// Services found as sockets in the standard socket directories and asked for their capabilities
// ("capabilities.list", one bounded JSON-RPC exchange each); each answer becomes a VeltanInfo.

#include <utility>

#include <chrono>
#include <filesystem>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/error.hpp"

namespace orvane::discovery {

class UnixSocketProvider {
 public:
  /// Bound of each connect, write and read of a probe.
  static constexpr std::chrono::seconds probe_timeout{2};

  /// The socket search directories as they are now.
  UnixSocketProvider();
  explicit UnixSocketProvider(std::vector<std::filesystem::path> search_dirs) : search_dirs_(std::move(search_dirs)) {}

  const std::vector<std::filesystem::path>& search_dirs() const noexcept { return search_dirs_; }

  /// Probes every socket of the search directories (in directory order, names sorted) and keeps
  /// those that answer. In directories others may write to, only sockets owned by this user or
  /// root are asked. Never fails: sockets that do not answer are left out.
  boost::asio::awaitable<std::vector<core::VeltanInfo>> discover() const;
  /// The capabilities answer (the reply's `result`) of the socket at `path`. Throws DiscoveryError.
  boost::asio::awaitable<nlohmann::json> probe_socket(std::filesystem::path path) const;

  /// Never fails; the type comes from the socket's name, else from the capabilities.
  core::VeltanInfo parse_capabilities_response(const std::filesystem::path& socket_path, nlohmann::json answer) const;

 private:
  std::vector<std::filesystem::path> search_dirs_;
};

}  // namespace orvane::discovery
