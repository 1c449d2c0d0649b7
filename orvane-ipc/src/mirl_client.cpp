/*
 * Runs the client side of the MIRL handshake over an open stream, with each message sent as JSON
 * in a length-prefixed frame. The client sends a hello, reads the server's challenge, answers with
 * an HMAC keyed by the family seed, and reads the final verdict, which yields the session id and
 * cipher. The send and receive helpers turn frame and JSON failures into MirlHandshakeError,
 * labelled with the step that failed. The messages must go in this order, since each side waits
 * for the other's.
 */
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/ipc/mirl.hpp"

namespace orvane::ipc::mirl {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::mirl::client_hello";

// dump throws on strings that are not valid UTF-8, which a configured cipher name could contain;
// the context names the message being built.
std::string serialize(const json& v, std::string_view context) {
  try {
    return v.dump();
  } catch (const json::exception& e) {
    throw MirlHandshakeError::json(context, e.what());
  }
}

asio::awaitable<void> send(core::TransportStream& stream, const json& message, std::string_view serialize_context,
                           std::string_view write_context) {
  // The text is a local of this coroutine because write_frame takes only a view of it, which must
  // stay valid while the write is suspended.
  const std::string text = serialize(message, serialize_context);
  try {
    co_await write_frame(stream, text);
  } catch (const FrameError& e) {
    throw MirlHandshakeError::io(write_context, e.what());
  }
}

asio::awaitable<json> receive(core::TransportStream& stream, std::string_view read_context,
                              std::string_view parse_context) {
  // A failed read and unparsable content get different kinds, Io and Json, each with its own
  // context text.
  std::string payload;
  try {
    payload = co_await read_frame(stream);
  } catch (const FrameError& e) {
    throw MirlHandshakeError::io(read_context, e.what());
  }
  try {
    co_return std::move(core::serial::read_json<core::serial::JsonValue>(payload).get());
  } catch (const core::serial::ReadError& e) {
    throw MirlHandshakeError::json(parse_context, e.what());
  }
}

}  // namespace

// A value that is not an object, a missing key and a member that is not a string all give an empty
// string, so callers cannot tell these cases apart.
std::string json_str(const json& v, const char* key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fallback is tried only when the key is absent, not when it has the wrong type:
// {"session_id": 5, "session_token": "a"} gives an empty string, not "a".
std::string json_str_or(const json& v, const char* key, const char* fallback) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end()) it = v.find(fallback);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

MirlHandshakeError MirlHandshakeError::provider_connect(std::string_view path, std::string_view text) {
  return {Kind::ProviderConnect, "MIRL provider " + std::string(path) + ": " + std::string(text)};
}
MirlHandshakeError MirlHandshakeError::eof(std::string_view what) {
  return {Kind::Eof, "EOF before " + std::string(what)};
}
MirlHandshakeError MirlHandshakeError::provider_error(std::string_view error_json) {
  return {Kind::ProviderError, "MIRL provider error: " + std::string(error_json)};
}
MirlHandshakeError MirlHandshakeError::no_result() { return {Kind::NoResult, "no result in provider response"}; }
MirlHandshakeError MirlHandshakeError::key_derivation(std::string_view detail) {
  return {Kind::Phase3KeyDerivation, "Phase 3 key derivation: " + std::string(detail)};
}
MirlHandshakeError MirlHandshakeError::crypto(std::string_view detail) {
  return {Kind::Phase3Crypto, "Phase 3 crypto: " + std::string(detail)};
}
MirlHandshakeError MirlHandshakeError::io(std::string_view context, std::string_view text) {
  return {Kind::Io, std::string(context) + ": " + std::string(text)};
}
MirlHandshakeError MirlHandshakeError::json(std::string_view context, std::string_view text) {
  return {Kind::Json, std::string(context) + ": " + std::string(text)};
}
MirlHandshakeError MirlHandshakeError::verify_failed(std::string reason) {
  return {Kind::VerifyFailed, "MIRL verify failed: " + reason};
}

// Overwrites the seed before its memory is released. OPENSSL_cleanse is used because a plain
// memset on memory about to be freed may be optimised away.
MirlClientConfig::~MirlClientConfig() {
  if (!family_seed.empty()) OPENSSL_cleanse(family_seed.data(), family_seed.size());
}

// FAMILY_SEED is consulted only when the first variable yields no value. A seed that is empty
// after trimming gives no config at all, the same as an unset one.
std::optional<MirlClientConfig> MirlClientConfig::from_env() {
  auto raw = core::env::var("MIRL_FAMILY_SEED");
  if (!raw) raw = core::env::var("FAMILY_SEED");
  if (!raw) return std::nullopt;
  std::optional<MirlClientConfig> config;
  const std::string_view seed = core::env::trim(*raw);
  if (!seed.empty()) {
    config.emplace();
    config->family_seed = std::string(seed);
  }
  // The trimmed seed is a view into raw, so this wipe has to come after the copy into the config.
  OPENSSL_cleanse(raw->data(), raw->size());
  return config;
}

// Two lowercase digits per byte, high half first: 0xA3 becomes "a3". The result is always 64
// characters long.
std::string bytes_to_hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string generate_ephemeral_pub() {
  // Unpredictable, so that a listener cannot precompute anything keyed to it.
  std::array<std::uint8_t, 32> bytes{};
  // RAND_bytes returns 1 only on success. Anything else throws, since the array would otherwise go
  // out as zeros; this is a plain runtime_error, not a MirlHandshakeError.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return bytes_to_hex(bytes);
}

// HMAC-SHA256 of the data, as hex. The data is used as the text bytes it holds, with no decoding
// first, so both sides must feed in the challenge exactly as it was sent.
std::string compute_challenge_response(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 32> tag{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), tag.data(), &len);
  std::string hex = bytes_to_hex(tag);
  OPENSSL_cleanse(tag.data(), tag.size());
  return hex;
}

asio::awaitable<HandshakeResult> receive_handshake_complete(core::TransportStream& stream,
                                                            std::string server_hello_session) {
  const json complete = co_await receive(stream, "read HandshakeComplete", "parse HandshakeComplete");
  // The mere presence of an error member means rejection, whatever its value is.
  if (complete.is_object() && complete.contains("error")) {
    std::string reason = "handshake rejected";
    // A string reason is preferred. If reason exists but is not a string, the default text stays
    // and error is not consulted; error supplies the text only when there is no reason member.
    if (const auto r = complete.find("reason"); r != complete.end()) {
      if (r->is_string()) reason = r->get<std::string>();
    } else if (const auto& e = complete["error"]; e.is_string()) {
      reason = e.get<std::string>();
    }
    throw MirlHandshakeError::verify_failed(std::move(reason));
  }
  HandshakeResult result;
  // Stays in place when the server names no cipher or gives one that is not a string.
  result.cipher = "null";
  if (complete.is_object()) {
    if (const auto c = complete.find("cipher"); c != complete.end() && c->is_string()) result.cipher = c->get<std::string>();
  }
  // The session id in the final message takes precedence; the one from ServerHello is used when it
  // is missing or not a string. The is_object test comes first so that the iterator is looked at
  // only for an object.
  const auto session = complete.is_object() ? complete.find("session_id") : complete.end();
  result.session_id =
      complete.is_object() && session != complete.end() && session->is_string() ? session->get<std::string>()
                                                                                  : std::move(server_hello_session);
  core::log::info(kTarget, {{"session_id", result.session_id}, {"cipher", result.cipher}},
                  "MIRL client handshake complete");
  co_return result;
}

// The stream and the config are held by reference across every suspension, so the caller must keep
// both alive until the handshake ends.
asio::awaitable<HandshakeResult> perform_client_handshake(core::TransportStream& stream,
                                                          const MirlClientConfig& config) {
  json hello = json::object();
  hello["client_ephemeral_pub"] = generate_ephemeral_pub();
  hello["protocol"] = "mirl";
  hello["version"] = 1;
  co_await send(stream, hello, "serialize ClientHello", "write ClientHello");

  const json server_hello = co_await receive(stream, "read ServerHello", "parse ServerHello");
  // The server may refuse straight after the hello; stopping here means no challenge response is
  // computed or sent.
  if (server_hello.is_object() && server_hello.contains("error")) {
    const auto& e = server_hello["error"];
    throw MirlHandshakeError::verify_failed(e.is_string() ? e.get<std::string>() : std::string("unknown"));
  }
  const std::string challenge = json_str(server_hello, "challenge");
  // Kept only as a fallback for the final message, which may carry its own session id.
  std::string session = json_str_or(server_hello, "session_id", "session_token");

  json response = json::object();
  response["preferred_cipher"] = config.preferred_cipher;
  response["response"] = compute_challenge_response(config.family_seed, challenge);
  co_await send(stream, response, "serialize ChallengeResponse", "write ChallengeResponse");

  co_return co_await receive_handshake_complete(stream, std::move(session));
}

}  // namespace orvane::ipc::mirl
