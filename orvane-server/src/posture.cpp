/*
 * Decides whether the server runs in production posture and derives from that what depends on it:
 * the domain symlink's file name, the policy log line and the handshake configuration. The posture
 * is read once by current_mirl_posture and then passed in by the caller, so the other functions
 * agree as long as they get the same value.
 */
#include "orvane/server/posture.hpp"

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/server/ipc_server.hpp"
#include "orvane/server/mirl_handshake.hpp"

namespace orvane::server {

namespace {

constexpr std::string_view kTarget = "orvane_ipc::mirl::types";

// The order of the names is their precedence: the first that yields a value wins and the rest are
// not looked up.
std::optional<std::string> first_present(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (auto v = core::env::var(n)) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string domain_symlink_filename(const MirlPosture& posture) {
  if (!posture.production) return "visualization.sock";
  return "visualization-" + std::string(core::env::trim(posture.family_id)) + ".sock";
}

MirlPosture current_mirl_posture() {
  // Outside production the insecure request is not even checked; it is refused only together with
  // a production posture.
  if (!ipc::is_production_posture()) return {};
  std::string id = ipc::posture_family_id().value_or("");
  if (ipc::insecure_requested()) throw IpcServerError::mirl_guard(id);
  return MirlPosture{true, std::move(id)};
}

void log_handshake_policy(const MirlPosture& posture) {
  if (posture.production) {
    core::log::info(kTarget, {{"family_id", posture.family_id}},
                    "MIRL Phase 2: security provider handshake enforced on all connections");
  } else {
    core::log::debug(kTarget, "MIRL Phase 2: development mode — no handshake required");
  }
}

std::shared_ptr<const MirlHandshakeConfig> load_handshake_config(const MirlPosture& posture) {
  // A null result means no handshake configuration applies, so callers must test for it.
  if (!posture.production) return nullptr;
  auto config = std::make_shared<MirlHandshakeConfig>();
  config->family_id = posture.family_id;
  if (auto socket = first_present({"MIRL_PROVIDER_SOCKET", "SECURITY_PROVIDER_SOCKET", "CRYPTO_PROVIDER_SOCKET",
                                   "SECURITY_SOCKET"})) {
    // An explicit socket is taken as it stands, with neither provider name nor family id added.
    config->provider_socket = *socket;
  } else {
    const std::string name = core::env::var("MIRL_PROVIDER").value_or("security");
    const auto configured = core::env::var("QUENMAR_SOCKET_DIR");
    const std::filesystem::path dir =
        configured ? std::filesystem::path(*configured) : core::constants::network::resolve_quenmar_socket_dir();
    // With MIRL_PROVIDER unset, directory /run/q and family id abc, this gives
    // /run/q/security-abc.sock.
    config->provider_socket = dir / (name + "-" + std::string(core::env::trim(posture.family_id)) + ".sock");
  }
  // A missing seed is no failure here: it is logged and the configuration is still returned.
  if (!load_family_seed()) {
    // The family id is public: it never stands in for the seed.
    core::log::warn(kTarget, "MIRL: no family seed (MIRL_FAMILY_SEED or FAMILY_SEED); the security provider must hold it");
  }
  core::log::info("orvane_ipc::unix_socket_server", "MIRL Phase 2 active: family={}, provider={}", config->family_id,
                  config->provider_socket.string());
  return config;
}

}  // namespace orvane::server
