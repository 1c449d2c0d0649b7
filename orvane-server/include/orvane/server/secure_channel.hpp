#pragma once
// The encrypted channel after a handshake: the first request line may be "mirl.negotiate" with a
// client nonce; the server answers with its own nonce, both sides derive one key per direction
// (HKDF-SHA256 over the session key, salted with both nonces), and from then on every request
// and response is one ChaCha20-Poly1305 frame: 4 bytes of big-endian length, a 12-byte nonce,
// the sealed message. Each direction's nonce is a 96-bit big-endian counter from 0; a frame whose
// counter is not above the last one accepted closes the channel (no replay, no reordering).

#include "orvane/core/runtime/asio.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "orvane/server/method_gate.hpp"

namespace orvane::server {

class ConnectionBook;
class RpcHandlers;
class StreamReader;

/// Encrypted frames hold at most this many bytes after the length.
inline constexpr std::uint32_t max_encrypted_frame = 16u * 1024u * 1024u;
inline constexpr std::size_t frame_overhead = 12 + 16;  // nonce and tag
inline constexpr std::string_view c2s_label = "mirl-phase3-v1::c2s";
inline constexpr std::string_view s2c_label = "mirl-phase3-v1::s2c";

/// True for the cipher names that switch to the encrypted channel.
bool is_channel_cipher(std::string_view cipher) noexcept;

/// One key per direction; wiped on destruction.
struct SessionKeys {
  std::array<unsigned char, 32> send_key{};
  std::array<unsigned char, 32> recv_key{};

  /// HKDF-SHA256: salt = client nonce then server nonce; info = the direction's label. The server
  /// sends with the server-to-client key. Throws MirlHandshakeError (Phase3KeyDerivation).
  static SessionKeys derive(std::string_view key_material, std::string_view client_nonce,
                            std::string_view server_nonce, bool is_server);
  SessionKeys() = default;
  SessionKeys(const SessionKeys&) = delete;
  SessionKeys& operator=(const SessionKeys&) = delete;
  SessionKeys(SessionKeys&& other) noexcept;
  SessionKeys& operator=(SessionKeys&&) = delete;
  ~SessionKeys();
};

class SecureSession {
 public:
  explicit SecureSession(SessionKeys keys) : keys_(std::move(keys)) {}

  /// Nonce then sealed message. Throws MirlHandshakeError (Phase3Crypto).
  std::string encrypt_frame(std::string_view message);
  /// The message; throws MirlHandshakeError (Phase3Crypto) when the body is short, does not
  /// authenticate, or its counter is not above the last accepted one.
  std::string decrypt_frame(std::string_view body);

 private:
  SessionKeys keys_;
  std::uint64_t send_counter_ = 0;
  std::optional<std::uint64_t> last_received_;
};

/// Serves the rest of the connection after a handshake that named a channel cipher and gave a
/// session key: encrypted after a successful "mirl.negotiate", otherwise as plain lines. A key of
/// other than 32 bytes counts as absent. Throws on I/O failure of the first exchange. Both forms
/// keep the limits of the listener's `book`.
boost::asio::awaitable<void> serve_after_handshake(StreamReader& reader, const RpcHandlers& handlers,
                                                   std::string cipher, std::optional<std::string> session_key,
                                                   const CallerContext& caller, ConnectionBook* book = nullptr);

}  // namespace orvane::server
