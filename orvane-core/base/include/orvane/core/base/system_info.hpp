#pragma once
// Facts about the host, and the per-user runtime directory where desktop services keep sockets.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::core::system_info {

struct SystemInfo {
  std::string hostname;
  std::string os;                               // "linux"
  std::optional<std::string> kernel_release;    // uname(2) release, when it can be read

  /// `HOSTNAME` if set, else the kernel's host name, else "unknown".
  static SystemInfo discover();
};

/// `$XDG_RUNTIME_DIR`, else "/run/user/<uid>" with the real user id.
std::filesystem::path get_user_runtime_dir();

}  // namespace orvane::core::system_info
