/*
 * Works out the file paths of this program's own sockets and of its peers' sockets, taking an
 * environment variable first and a shared directory otherwise. Functions for its own sockets also
 * create the directory, while those for peers only build a path or look for one that exists. A
 * family id, from a process-wide override or the environment, decides between production and
 * development; it changes the main socket's file name, and production refuses to go with an
 * insecure run. Failures to get a usable path are thrown as SocketPathError.
 */
#include "orvane/ipc/socket_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::ipc {

SocketPathError SocketPathError::mirl_guard(std::string family_id) {
  return {Kind::MirlGuard, "MIRL guard violation: FAMILY_ID=" + family_id +
                               " and QUENMAR_INSECURE=1 are mutually exclusive. Remove QUENMAR_INSECURE for "
                               "production or unset FAMILY_ID for development."};
}

SocketPathError SocketPathError::create_dir(const std::error_code& error) {
  return {Kind::CreateDir, "Failed to create directory: " + error.message()};
}

SocketPathError SocketPathError::runtime_dir_not_found(const std::filesystem::path& path) {
  return {Kind::RuntimeDirNotFound,
          "Runtime directory does not exist: " + path.string() + ". Using QUENMAR_SOCKET_DIR fallback chain."};
}

SocketPathError SocketPathError::get_uid(std::string message) {
  return {Kind::GetUid, "Failed to get current UID: " + message};
}

namespace {

// Guards override_value, which is handed out only as a copy, so no reference to it escapes the
// lock.
std::mutex override_mu;
std::optional<std::string> override_value;

// Changes only the letters a to z, whatever the locale; digits, dashes and other bytes stay as
// they are.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

// The lambda takes unsigned char because std::tolower() is undefined for negative values, which a
// plain char may hold.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The posture: a production family id means production; "default" (any case, blanks around)
// or nothing means development.
bool is_production_family_id(const std::optional<std::string>& id) {
  if (!id) return false;
  const auto t = core::env::trim(*id);
  return !t.empty() && !ascii_iequals(t, "default");
}

/// The production family id, none in development; MirlGuard when the environment also asks
/// for an insecure run.
std::optional<std::string> validate_insecure_guard() {
  auto id = posture_family_id();
  if (!is_production_family_id(id)) return std::nullopt;
  if (insecure_requested()) throw SocketPathError::mirl_guard(*id);
  // Returned as it was read, with any blanks around it; the caller trims it before using it in a
  // file name.
  return id;
}

// Every missing directory up to `dir` is made 0700: sockets of this program live there. An
// existing one is left as it is, with a warning when other users may write to it.
void make_private_dirs(const std::filesystem::path& dir) {
  // Recurses upwards until it meets something that exists, then creates on the way back. For
  // "/run/a/b" with only "/run" present, it makes "/run/a" first and "/run/a/b" after it.
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // stat() follows links, so a link to a directory counts as a directory.
    if (!S_ISDIR(st.st_mode)) throw SocketPathError::create_dir(std::make_error_code(std::errc::not_a_directory));
    return;
  }
  // Only ENOENT means that the directory is missing. Another error, such as EACCES, is reported
  // here instead of being hidden by a later mkdir() failure.
  if (errno != ENOENT) throw SocketPathError::create_dir(std::error_code(errno, std::generic_category()));
  // The root is its own parent, so without the comparison the recursion would not end there.
  if (dir.has_parent_path() && dir.parent_path() != dir) make_private_dirs(dir.parent_path());
  // EEXIST is accepted because another process may have made the directory since the stat() above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SocketPathError::create_dir(std::error_code(errno, std::generic_category()));
  }
  // The umask may only narrow 0700; make it exact.
  ::chmod(dir.c_str(), 0700);
}

void create_dirs(const std::filesystem::path& dir) {
  struct stat st {};
  if (!dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The sticky bit, as on a mode 1777 directory, keeps other users from removing or renaming our
    // socket, so only a world-writable directory without it gives the warning: 0777 does, 1777
    // does not.
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
      core::log::warn("orvane_ipc::socket_path", "socket directory {} is writable by other users", dir.string());
    }
    return;
  }
  // Reached for a missing directory, and also for a path that is something else, which is then
  // refused with an exception.
  make_private_dirs(dir);
}

}  // namespace

std::optional<std::string> family_id_override() {
  std::lock_guard lock(override_mu);
  return override_value;
}

void set_family_id_override(std::string family_id) {
  std::lock_guard lock(override_mu);
  // The first call wins and later ones are ignored, so the id cannot change under paths already
  // built from it.
  if (!override_value) override_value = std::move(family_id);
}

std::string get_family_id() {
  if (auto o = family_id_override()) return *o;
  return core::env::var("FAMILY_ID").value_or("kez0");
}

// Unlike get_family_id() this has no built-in fallback: an empty result tells the caller that
// nothing was set, which counts as development.
std::optional<std::string> posture_family_id() {
  if (auto o = family_id_override()) return o;
  if (auto v = core::env::var("FAMILY_ID")) return v;
  return core::env::var("ORVANE_FAMILY_ID");
}

bool is_production_posture() { return is_production_family_id(posture_family_id()); }

// Accepts "1" and "true" in any case; other values, such as "yes", do not ask for an insecure run.
bool insecure_requested() {
  const auto v = core::env::var("QUENMAR_INSECURE");
  return v && (*v == "1" || ascii_iequals(*v, "true"));
}

// For "foo" this is "FOO_SOCKET"; a dash is kept, so "my-svc" gives "MY-SVC_SOCKET".
std::string socket_env_var(std::string_view name) { return upper(name) + "_SOCKET"; }

// Builds the path without checking that anything is there and without creating directories.
// resolve_veltan_socket() is the variant that returns only what exists.
std::filesystem::path discover_veltan_socket(std::string_view name) {
  if (auto v = core::env::var(socket_env_var(name))) return *v;
  return core::constants::network::resolve_quenmar_socket_dir() / (std::string(name) + ".sock");
}

std::filesystem::path get_orvane_socket_path() {
  // Runs before ORVANE_SOCKET is read, so an explicit path does not get round the guard.
  const auto production = validate_insecure_guard();
  if (auto v = core::env::var("ORVANE_SOCKET")) {
    const std::filesystem::path p = *v;
    // A bare file name has no parent and needs no directory.
    if (p.has_parent_path()) create_dirs(p.parent_path());
    return p;
  }
  // The id " fam7 " gives "orvane-fam7.sock"; in development the name is plain "orvane.sock".
  const std::string file =
      production ? "orvane-" + std::string(core::env::trim(*production)) + ".sock" : std::string("orvane.sock");
  const auto dir = core::constants::network::resolve_quenmar_socket_dir();
  create_dirs(dir);
  return dir / file;
}

namespace {
// Same order as get_orvane_socket_path(), but the file name is fixed: the family id plays no part
// and its guard is not run.
std::filesystem::path own_fixed_socket(const char* variable, const char* file) {
  if (auto v = core::env::var(variable)) {
    const std::filesystem::path p = *v;
    if (p.has_parent_path()) create_dirs(p.parent_path());
    return p;
  }
  const auto dir = core::constants::network::resolve_quenmar_socket_dir();
  create_dirs(dir);
  return dir / file;
}
}  // namespace

std::filesystem::path get_orvane_fennic_socket_path() {
  return own_fixed_socket("ORVANE_FENNIC_SOCKET", "orvane.fennic.sock");
}

std::filesystem::path get_orvane_negotiate_socket_path() {
  return own_fixed_socket("ORVANE_NEGOTIATE_SOCKET", "orvane.negotiate.sock");
}

std::string address_env_var(std::string_view name) { return upper(name) + "_URL"; }

std::string get_node_id() { return core::env::var("ORVANE_NODE_ID").value_or("default"); }

std::filesystem::path discover_veltan_fennic_socket(std::string_view name) {
  if (auto v = core::env::var(upper(name) + "_FENNIC_SOCKET")) return *v;
  return core::constants::network::resolve_quenmar_socket_dir() / (std::string(name) + ".fennic.sock");
}

namespace {
// An existing parent is enough: "/run/user/1000" is accepted when only "/run/user" exists. With
// the error_code overloads, a path that cannot be examined counts as absent instead of throwing.
bool exists_or_parent_exists(const std::filesystem::path& p) {
  std::error_code ec;
  if (std::filesystem::exists(p, ec)) return true;
  return p.has_parent_path() && std::filesystem::exists(p.parent_path(), ec);
}
}  // namespace

std::filesystem::path pick_runtime_dir(const std::optional<std::filesystem::path>& xdg,
                                       const std::filesystem::path& per_user) {
  // An XDG directory that is set but fails the test is passed over, not reported; the exception
  // names only the per-user path.
  if (xdg && exists_or_parent_exists(*xdg)) return *xdg;
  if (exists_or_parent_exists(per_user)) return per_user;
  throw SocketPathError::runtime_dir_not_found(per_user);
}

std::filesystem::path get_runtime_dir() {
  std::optional<std::filesystem::path> xdg;
  if (auto v = core::env::var("XDG_RUNTIME_DIR")) xdg = *v;
  // The user id comes from the process itself, which cannot fail: no command is run for it.
  return pick_runtime_dir(xdg, std::filesystem::path("/run/user") / std::to_string(::getuid()));
}

// Regular files count as well as sockets. Links are followed, so a dangling one gives false.
bool socket_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode));
}

bool path_exists_as_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> resolve_veltan_socket(std::string_view name) {
  // A variable that points at nothing does not end the search; the directories below are still
  // tried.
  if (auto v = core::env::var(socket_env_var(name)); v && socket_exists(*v)) return std::filesystem::path(*v);
  std::vector<std::filesystem::path> bases;
  const auto add = [&bases](std::filesystem::path p) {
    // Compared by components, so that a trailing separator makes no difference.
    p = p.lexically_normal();
    if (!p.empty() && !p.has_filename()) p = p.parent_path();
    // Duplicates are skipped and the first place is kept, because the order of the list is the
    // order of preference.
    if (std::find(bases.begin(), bases.end(), p) == bases.end()) bases.push_back(std::move(p));
  };
  if (auto v = core::env::var("QUENMAR_SOCKET_DIR")) add(*v);
  if (auto v = core::env::var("XDG_RUNTIME_DIR")) add(*v);
  for (auto& d : core::constants::network::socket_search_dirs()) add(std::move(d));
  const std::string file = std::string(name) + ".sock";
  for (const auto& base : bases) {
    // The subdirectory is added to every base: "/run/user/1000" and "foo" give
    // "/run/user/1000/quenmar/foo.sock".
    const auto candidate = base / "quenmar" / file;
    if (socket_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvane::ipc
