/*
 * Builds the library's errors: each factory fixes a kind and the wording of its message, and
 * passes the bare cause as an argument of its own, so a caller need not cut it out of the
 * sentence.
 */
#include "orvane/entropy/error.hpp"

namespace orvane::entropy {

EntropyError EntropyError::serialization(std::string cause) {
  return {Kind::Serialization, "Failed to serialize entropy: " + cause, cause};
}
EntropyError EntropyError::encryption() { return {Kind::Encryption, "Encryption failed", {}}; }
EntropyError EntropyError::decryption() { return {Kind::Decryption, "Decryption failed", {}}; }
EntropyError EntropyError::network(std::string client_error) {
  return {Kind::Network, "Network request failed: " + client_error, client_error};
}
EntropyError EntropyError::server_rejected(std::uint16_t status, std::string message) {
  return {Kind::ServerRejected, "Server rejected entropy: " + std::to_string(status) + " - " + message, message,
          status};
}

}  // namespace orvane::entropy
