#pragma once
// Where this program's own sockets live, how another service's socket is found from its name,
// and which family id the process belongs to.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::ipc {

/// The failure of the socket-path functions; what() is its display text.
class SocketPathError : public std::runtime_error {
 public:
  enum class Kind { MirlGuard, CreateDir, RuntimeDirNotFound, GetUid };

  /// "MIRL guard violation: FAMILY_ID={} and QUENMAR_INSECURE=1 are mutually exclusive. ..."
  static SocketPathError mirl_guard(std::string family_id);
  /// "Failed to create directory: {}"
  static SocketPathError create_dir(const std::error_code& error);
  /// "Runtime directory does not exist: {}. Using QUENMAR_SOCKET_DIR fallback chain."
  static SocketPathError runtime_dir_not_found(const std::filesystem::path& path);
  /// "Failed to get current UID: {}"
  static SocketPathError get_uid(std::string message);

  Kind kind() const noexcept { return kind_; }

 private:
  SocketPathError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
};

/// The command-line override, else FAMILY_ID, else "kez0".
std::string get_family_id();
/// Installs the process-wide override; only the first call has an effect.
void set_family_id_override(std::string family_id);
/// The override, if one was installed.
std::optional<std::string> family_id_override();
/// The family id the posture reads: the override, else FAMILY_ID, else ORVANE_FAMILY_ID.
std::optional<std::string> posture_family_id();
/// True in the production posture: that family id names a family (not empty, not "default").
bool is_production_posture();
/// QUENMAR_INSECURE asks for an insecure run ("1", or "true" in any case).
bool insecure_requested();

/// "{NAME}_SOCKET" (the name upper-cased) when set, used verbatim; else the orchestration
/// runtime's socket directory joined with "{name}.sock". Creates nothing.
std::filesystem::path discover_veltan_socket(std::string_view name);

/// The JSON-RPC socket of this program: ORVANE_SOCKET (its parent directory created), else the
/// posture's file name ("orvane.sock", or "orvane-{family}.sock" for a production family id) in
/// the orchestration runtime's socket directory (created). Throws SocketPathError.
std::filesystem::path get_orvane_socket_path();
/// ORVANE_FENNIC_SOCKET (its parent created), else "orvane.fennic.sock" in the socket directory
/// (created). Throws SocketPathError.
std::filesystem::path get_orvane_fennic_socket_path();
/// ORVANE_NEGOTIATE_SOCKET, else "orvane.negotiate.sock", as for the fennic socket.
std::filesystem::path get_orvane_negotiate_socket_path();

/// "{NAME}_SOCKET" with the name upper-cased.
std::string socket_env_var(std::string_view name);
/// "{NAME}_URL" with the name upper-cased.
std::string address_env_var(std::string_view name);

/// ORVANE_NODE_ID, else "default".
std::string get_node_id();

/// As discover_veltan_socket, with "{NAME}_FENNIC_SOCKET" and "{name}.fennic.sock".
std::filesystem::path discover_veltan_fennic_socket(std::string_view name);

/// XDG_RUNTIME_DIR when it or its parent exists, else /run/user/<getuid()> when it or its parent
/// exists. Throws SocketPathError (RuntimeDirNotFound) otherwise.
std::filesystem::path get_runtime_dir();
/// The rule of get_runtime_dir over a given variable value and per-user directory.
std::filesystem::path pick_runtime_dir(const std::optional<std::filesystem::path>& xdg,
                                       const std::filesystem::path& per_user);

/// True when a Unix socket (or a regular file standing in for one) is at the path.
bool socket_exists(const std::filesystem::path& path);
/// True when a regular file is at the path (links followed).
bool path_exists_as_file(const std::filesystem::path& path);

/// Another service's socket that exists: "{NAME}_SOCKET" when a socket is there, else the first
/// "{base}/quenmar/{name}.sock" that is one, the bases being QUENMAR_SOCKET_DIR, XDG_RUNTIME_DIR
/// and the socket search directories, each searched once. None when nothing is found.
std::optional<std::filesystem::path> resolve_veltan_socket(std::string_view name);

}  // namespace orvane::ipc
