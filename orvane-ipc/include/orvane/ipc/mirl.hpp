#pragma once
// The client side of the family's handshake on a local connection: the length-prefixed frame
// codec, the client configuration taken from the environment, and the four-message exchange
// (ClientHello, ServerHello, ChallengeResponse, HandshakeComplete). The family seed is key
// material: it is never logged and is wiped when the configuration goes away.

#include <utility>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace orvane::core {
class TransportStream;
}

namespace orvane::ipc::mirl {

/// The largest frame payload a reader accepts (16 MiB).
inline constexpr std::uint32_t max_frame_len = 16u * 1024u * 1024u;

/// An I/O failure of the frame codec; what() is its text ("early eof", "MIRL frame too large: ...").
class FrameError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { TooLarge, UnexpectedEof, Io };
  FrameError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

/// Reads one frame: 4 bytes of big-endian length, then that many bytes. Throws FrameError.
boost::asio::awaitable<std::string> read_frame(core::TransportStream& stream);
/// Writes the length and the payload. Throws FrameError.
boost::asio::awaitable<void> write_frame(core::TransportStream& stream, std::string_view payload);

class MirlHandshakeError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    ProviderConnect,
    Io,
    Json,
    Eof,
    ProviderError,
    NoResult,
    VerifyFailed,
    Phase3KeyDerivation,
    Phase3Crypto
  };

  /// "MIRL provider {path}: {text}"
  static MirlHandshakeError provider_connect(std::string_view path, std::string_view text);
  /// "{context}: {text}"
  static MirlHandshakeError io(std::string_view context, std::string_view text);
  static MirlHandshakeError json(std::string_view context, std::string_view text);
  /// "EOF before {what}"
  static MirlHandshakeError eof(std::string_view what);
  /// "MIRL provider error: {compact JSON of the error value}"
  static MirlHandshakeError provider_error(std::string_view error_json);
  /// "no result in provider response"
  static MirlHandshakeError no_result();
  /// "MIRL verify failed: {reason}"
  static MirlHandshakeError verify_failed(std::string reason);
  /// "Phase 3 key derivation: {detail}"
  static MirlHandshakeError key_derivation(std::string_view detail);
  /// "Phase 3 crypto: {detail}"
  static MirlHandshakeError crypto(std::string_view detail);
  /// Io whose cause was the end of the stream.
  bool at_eof() const noexcept { return eof_; }
  MirlHandshakeError&& mark_eof() && {
    eof_ = true;
    return std::move(*this);
  }

  Kind kind() const noexcept { return kind_; }

 private:
  MirlHandshakeError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
  bool eof_ = false;
};

struct MirlClientConfig {
  std::string family_seed;  // trimmed, never empty
  std::string preferred_cipher = "chacha20-poly1305";

  /// MIRL_FAMILY_SEED when set, else FAMILY_SEED, trimmed; none when neither is set or the
  /// trimmed value is empty.
  static std::optional<MirlClientConfig> from_env();

  MirlClientConfig() = default;
  MirlClientConfig(const MirlClientConfig&) = default;
  MirlClientConfig& operator=(const MirlClientConfig&) = default;
  MirlClientConfig(MirlClientConfig&&) noexcept = default;
  MirlClientConfig& operator=(MirlClientConfig&&) noexcept = default;
  ~MirlClientConfig();
};

struct HandshakeResult {
  std::string cipher;
  std::string session_id;
  std::optional<std::string> session_key;  // key material: the holder wipes it
};

/// The member when `v` is an object and it is a string; empty text otherwise.
std::string json_str(const nlohmann::json& v, const char* key);
/// The member under `key`, or under `fallback` only when `key` is absent; empty unless a string.
std::string json_str_or(const nlohmann::json& v, const char* key, const char* fallback);

/// 32 random bytes as 64 lower-case hexadecimal digits.
std::string generate_ephemeral_pub();
/// HMAC-SHA256 of `data` under `key`, as 64 lower-case hexadecimal digits.
std::string compute_challenge_response(std::string_view key, std::string_view data);
std::string bytes_to_hex(const std::array<std::uint8_t, 32>& bytes);

/// Reads HandshakeComplete: the cipher and session id, or VerifyFailed when the peer refused.
boost::asio::awaitable<HandshakeResult> receive_handshake_complete(core::TransportStream& stream,
                                                                   std::string server_hello_session);

/// The four-message client handshake on `stream`, which the caller goes on using. Sets no time
/// limit of its own. Throws MirlHandshakeError.
boost::asio::awaitable<HandshakeResult> perform_client_handshake(core::TransportStream& stream,
                                                                 const MirlClientConfig& config);

}  // namespace orvane::ipc::mirl
