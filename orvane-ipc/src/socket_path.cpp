#include "orvane/ipc/socket_path.hpp"

#include <algorithm>
#include <mutex>

#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane::ipc {

SocketPathError SocketPathError::mirl_guard(std::string family_id) {
  return {Kind::MirlGuard, "MIRL guard violation: FAMILY_ID=" + family_id +
                               " and QUENMAR_INSECURE=1 are mutually exclusive. Remove QUENMAR_INSECURE for "
                               "production or unset FAMILY_ID for development."};
}

SocketPathError SocketPathError::create_dir(const std::error_code& error) {
  return {Kind::CreateDir, "Failed to create directory: " + error.message()};
}

namespace {

std::mutex override_mu;
std::optional<std::string> override_value;

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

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
  return id;
}

void create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw SocketPathError::create_dir(ec);
}

}  // namespace

std::optional<std::string> family_id_override() {
  std::lock_guard lock(override_mu);
  return override_value;
}

void set_family_id_override(std::string family_id) {
  std::lock_guard lock(override_mu);
  if (!override_value) override_value = std::move(family_id);
}

std::string get_family_id() {
  if (auto o = family_id_override()) return *o;
  return core::env::var("FAMILY_ID").value_or("kez0");
}

std::optional<std::string> posture_family_id() {
  if (auto o = family_id_override()) return o;
  if (auto v = core::env::var("FAMILY_ID")) return v;
  return core::env::var("ORVANE_FAMILY_ID");
}

bool is_production_posture() { return is_production_family_id(posture_family_id()); }

bool insecure_requested() {
  const auto v = core::env::var("QUENMAR_INSECURE");
  return v && (*v == "1" || ascii_iequals(*v, "true"));
}

std::string socket_env_var(std::string_view name) { return upper(name) + "_SOCKET"; }

std::filesystem::path discover_veltan_socket(std::string_view name) {
  if (auto v = core::env::var(socket_env_var(name))) return *v;
  return core::constants::network::resolve_quenmar_socket_dir() / (std::string(name) + ".sock");
}

std::filesystem::path get_orvane_socket_path() {
  const auto production = validate_insecure_guard();
  if (auto v = core::env::var("ORVANE_SOCKET")) {
    const std::filesystem::path p = *v;
    if (p.has_parent_path()) create_dirs(p.parent_path());
    return p;
  }
  const std::string file =
      production ? "orvane-" + std::string(core::env::trim(*production)) + ".sock" : std::string("orvane.sock");
  const auto dir = core::constants::network::resolve_quenmar_socket_dir();
  create_dirs(dir);
  return dir / file;
}

namespace {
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

}  // namespace orvane::ipc
