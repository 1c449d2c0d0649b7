#pragma once
// The entropy library's error: one kind per failure, each with its fixed display text (`what()`).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::entropy {

class EntropyError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Serialization, Encryption, Decryption, Network, ServerRejected };

  /// "Failed to serialize entropy: {}"
  static EntropyError serialization(std::string cause);
  /// "Encryption failed"
  static EntropyError encryption();
  /// "Decryption failed"
  static EntropyError decryption();
  /// "Network request failed: {}" with the HTTP client error's display text.
  static EntropyError network(std::string client_error);
  /// "Server rejected entropy: {} - {}"
  static EntropyError server_rejected(std::uint16_t status, std::string message);

  Kind kind() const noexcept { return kind_; }
  /// The wrapped error's text (Serialization, Network) or the server's message (ServerRejected).
  const std::string& detail() const noexcept { return detail_; }
  std::uint16_t status() const noexcept { return status_; }

 private:
  EntropyError(Kind kind, std::string what, std::string detail, std::uint16_t status = 0)
      : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)), status_(status) {}
  Kind kind_;
  std::string detail_;
  std::uint16_t status_;
};

}  // namespace orvane::entropy
