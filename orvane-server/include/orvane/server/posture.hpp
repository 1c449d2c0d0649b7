#pragma once
// The security posture, decided once at server start: development (no handshake) or production
// (every connection completes a handshake relayed to the local security provider).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::server {

struct MirlPosture {
  bool production = false;
  std::string family_id;  // the raw production id; empty in development
};

struct MirlHandshakeConfig {
  std::filesystem::path provider_socket;
  std::string family_id;
  std::chrono::milliseconds provider_step_limit{5000};  // each of connect, write, read
};

/// Production when the override, FAMILY_ID or ORVANE_FAMILY_ID names a family. Throws
/// IpcServerError (MirlGuard) when QUENMAR_INSECURE asks for an insecure run beside it.
MirlPosture current_mirl_posture();
void log_handshake_policy(const MirlPosture& posture);
/// The name of an alias of the socket under the service's domain: "visualization.sock", or
/// "visualization-{family}.sock" (the id trimmed) in production. Nothing here creates it.
std::string domain_symlink_filename(const MirlPosture& posture);
/// The provider socket: MIRL_PROVIDER_SOCKET, SECURITY_PROVIDER_SOCKET, CRYPTO_PROVIDER_SOCKET,
/// SECURITY_SOCKET, else "{MIRL_PROVIDER or security}-{family}.sock" in QUENMAR_SOCKET_DIR or the
/// runtime socket directory. None in development.
std::shared_ptr<const MirlHandshakeConfig> load_handshake_config(const MirlPosture& posture);

}  // namespace orvane::server
