/*
 * Carries a connection from the finished handshake to either plain JSON lines or encrypted frames.
 * serve_after_handshake reads the first line. If that is a valid mirl.negotiate, it answers with a
 * server nonce, derives one key for each direction and hands the stream to the frame loop, which
 * decrypts a request, serves it and encrypts the answer. The other outcomes that keep the
 * connection open continue in serve_lines. SecureSession holds the keys and the counters that
 * order the frames.
 */
#include "orvane/server/secure_channel.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/mirl.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/mirl_handshake.hpp"
#include "orvane/server/responses.hpp"
#include "orvane/server/rpc_handlers.hpp"

namespace orvane::server {

namespace log = core::log;
using boost::asio::awaitable;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::mirl::phase3";
constexpr std::string_view kUpgradeTarget = "orvane_ipc::unix_socket_server::handshake";

// Runs the whole of HKDF-SHA256, extract and expand, which is OpenSSL's default mode for this
// context. The caller's buffer must hold 32 bytes, and detail names the failing derivation in the
// exception.
void hkdf_expand(std::string_view ikm, std::string_view salt, std::string_view info, unsigned char* out,
                 const char* detail) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::size_t len = 32;
  const bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(salt.data()),
                                              static_cast<int>(salt.size())) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(ikm.data()),
                                             static_cast<int>(ikm.size())) > 0 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                              static_cast<int>(info.size())) > 0 &&
                  EVP_PKEY_derive(ctx, out, &len) > 0 && len == 32;
  // Freed before the throw so that both outcomes release it; a null context is accepted here.
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw ipc::mirl::MirlHandshakeError::key_derivation(detail);
}

// Fills the 12-byte nonce with four zero bytes and then the counter, highest byte first. Counter
// 258 gives ten zero bytes followed by 01 02.
void put_counter(unsigned char* nonce, std::uint64_t counter) {
  for (int i = 0; i < 4; ++i) nonce[i] = 0;
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
}

// The frame on the wire: its 4-byte big-endian length, then the sealed body.
std::string framed(SecureSession& session, std::string_view message) {
  std::string body = session.encrypt_frame(message);
  const auto len = static_cast<std::uint32_t>(body.size());
  // A 10-byte message seals to 12 + 10 + 16 = 38 bytes, so the head is 00 00 00 26 in hex. The
  // length does not count the head itself.
  const char head[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                        static_cast<char>(len)};
  body.insert(0, head, 4);
  return body;
}

awaitable<void> write_line(StreamReader& reader, std::string_view text) {
  co_await reader.write(text);
}

awaitable<void> handle_encrypted_stream(StreamReader& reader, const RpcHandlers& handlers, SecureSession& session,
                                        const CallerContext& caller, ConnectionBook* book) {
  using E = ipc::mirl::MirlHandshakeError;
  std::string detail;
  FramesEnd end{};
  try {
    end = co_await serve_frames(
        reader, book, max_encrypted_frame,
        [&](std::string& body) -> awaitable<std::optional<std::string>> {
          std::string message = session.decrypt_frame(body);
          std::optional<std::string> answer = co_await serve_line(handlers, message, caller);
          // The wipe has to wait until serve_line is done, because that call works on this buffer.
          sodium_memzero(message.data(), message.size());
          if (!answer) co_return std::nullopt;
          // The newline ends a message in the line protocol. Inside a frame the length does that,
          // so the newline is left out.
          if (!answer->empty() && answer->back() == '\n') answer->pop_back();
          co_return framed(session, *answer);
        },
        detail);
  } catch (const E& e) {
    log::error(kTarget, "Phase 3 read error: {}", e.what());
    co_return;
  }
  switch (end) {
    case FramesEnd::End: log::debug(kTarget, "Phase 3: client disconnected (EOF)"); break;
    case FramesEnd::TooLong:
      log::error(kTarget, "Phase 3 read error: {}", E::io("encrypted frame too large", detail).what());
      break;
    case FramesEnd::ReadError:
      log::error(kTarget, "Phase 3 read error: {}", E::io("read encrypted frame", detail).what());
      break;
    case FramesEnd::WriteError:
      log::error(kTarget, "Phase 3 write error: {}", E::io("write encrypted frame payload", detail).what());
      break;
    case FramesEnd::Limits: break;
  }
}

}  // namespace

// Accepts the hyphen and the underscore spelling. The comparison is exact, so other letter case
// does not match.
bool is_channel_cipher(std::string_view cipher) noexcept {
  return cipher == "chacha20-poly1305" || cipher == "chacha20_poly1305";
}

// Both peers must join the nonces in the same order, client first, or their keys differ. The two
// labels give each direction its own key, and is_server swaps the roles so that what one side
// sends with is what the other receives with.
SessionKeys SessionKeys::derive(std::string_view key_material, std::string_view client_nonce,
                                std::string_view server_nonce, bool is_server) {
  std::string salt;
  salt.reserve(client_nonce.size() + server_nonce.size());
  salt.append(client_nonce).append(server_nonce);
  SessionKeys keys;
  unsigned char c2s[32];
  unsigned char s2c[32];
  hkdf_expand(key_material, salt, c2s_label, c2s, "HKDF expand c2s");
  hkdf_expand(key_material, salt, s2c_label, s2c, "HKDF expand s2c");
  std::copy(std::begin(is_server ? s2c : c2s), std::end(is_server ? s2c : c2s), keys.send_key.begin());
  std::copy(std::begin(is_server ? c2s : s2c), std::end(is_server ? c2s : s2c), keys.recv_key.begin());
  // The keys now live in the returned object, so the stack copies are cleared.
  sodium_memzero(c2s, sizeof c2s);
  sodium_memzero(s2c, sizeof s2c);
  return keys;
}

// Moving an array merely copies its bytes, so the source is wiped to leave the keys in one place.
SessionKeys::SessionKeys(SessionKeys&& other) noexcept : send_key(other.send_key), recv_key(other.recv_key) {
  sodium_memzero(other.send_key.data(), other.send_key.size());
  sodium_memzero(other.recv_key.data(), other.recv_key.size());
}

SessionKeys::~SessionKeys() {
  sodium_memzero(send_key.data(), send_key.size());
  sodium_memzero(recv_key.data(), recv_key.size());
}

// The result is the 12-byte nonce, the ciphertext and the 16-byte tag, so an empty message still
// gives 28 bytes. The nonce travels with the frame because the receiver reads the counter from it.
std::string SecureSession::encrypt_frame(std::string_view message) {
  // Stops before the counter could wrap to 0. A nonce repeated under the same key would break
  // ChaCha20-Poly1305.
  if (send_counter_ == UINT64_MAX) throw ipc::mirl::MirlHandshakeError::crypto("nonce counter exhausted");
  std::string body(12 + message.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(body.data());
  put_counter(out, send_counter_);
  unsigned long long sealed = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out + 12, &sealed, reinterpret_cast<const unsigned char*>(message.data()),
                                                message.size(), nullptr, 0, nullptr, out, keys_.send_key.data()) != 0) {
    throw ipc::mirl::MirlHandshakeError::crypto("encrypt frame");
  }
  // Advanced after each successful seal, so no two frames of this session share a nonce.
  ++send_counter_;
  return body;
}

// Authenticates first and looks at the counter afterwards, so a frame with a wrong tag leaves
// last_received_ as it was. Failures throw, and no plaintext is returned.
std::string SecureSession::decrypt_frame(std::string_view body) {
  if (body.size() < frame_overhead) throw ipc::mirl::MirlHandshakeError::crypto("frame too short for nonce + tag");
  const auto* in = reinterpret_cast<const unsigned char*>(body.data());
  std::string message(body.size() - frame_overhead, '\0');
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(message.data()), &len, nullptr, in + 12,
                                                body.size() - 12, nullptr, 0, in, keys_.recv_key.data()) != 0) {
    throw ipc::mirl::MirlHandshakeError::crypto("decrypt frame (authentication failed)");
  }
  std::uint64_t counter = 0;
  const bool high_clear = in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] == 0;
  for (int i = 0; i < 8; ++i) counter = (counter << 8) | in[4 + i];
  // Counters must rise but may skip: after 5, a frame with 7 is accepted and a later one with 6 or
  // 7 is refused. The first frame may carry any counter.
  if (!high_clear || (last_received_ && counter <= *last_received_)) {
    sodium_memzero(message.data(), message.size());
    throw ipc::mirl::MirlHandshakeError::crypto("frame counter not above the last accepted one");
  }
  last_received_ = counter;
  return message;
}

// Takes over the stream once the handshake is done and returns when serving ends. The order of the
// tests matters: the cipher and the key are settled before a line is read, so a connection that
// cannot be encrypted goes to serve_lines with its input untouched.
awaitable<void> serve_after_handshake(StreamReader& reader, const RpcHandlers& handlers, std::string cipher,
                                      std::optional<std::string> session_key, const CallerContext& caller,
                                      ConnectionBook* book) {
  // Clears the key on each way out of the coroutine, exceptions included. It refers to the
  // parameter, which outlives this local.
  struct Wipe {
    std::optional<std::string>& key;
    ~Wipe() {
      if (key) sodium_memzero(key->data(), key->size());
    }
  } wipe_key{session_key};
  // A key of another length counts as no key at all.
  if (session_key && session_key->size() != 32) session_key.reset();
  if (!is_channel_cipher(cipher)) {
    co_await serve_lines(reader, handlers, caller, book);
    co_return;
  }
  if (!session_key) {
    log::info(kUpgradeTarget, "Phase 3: cipher={} but no session_key from verify, staying plaintext", cipher);
    co_await serve_lines(reader, handlers, caller, book);
    co_return;
  }

  std::string line;
  StreamReader::LineStatus status{};
  {
    // The first line after the handshake waits no longer than any request.
    const auto idle = book ? book->limits().idle : ConnectionLimits{}.idle;
    ipc::Deadline deadline(reader.stream(), idle, co_await boost::asio::this_coro::executor);
    try {
      status = co_await reader.read_line(line);
    } catch (const boost::system::system_error&) {
      // A read error counts as real when the deadline had not run out. Otherwise it is the result
      // of the timeout, and the test below closes the connection quietly.
      if (!deadline.disarm()) throw;
    }
    if (deadline.disarm()) {
      log::debug(kTarget, "no request for {} s after the handshake, closing the idle connection",
                 std::chrono::duration_cast<std::chrono::seconds>(idle).count());
      co_return;
    }
  }
  if (status != StreamReader::LineStatus::Line) {
    log::debug(kUpgradeTarget, "Phase 3: negotiate not completed, continuing with plaintext NDJSON");
    co_await serve_lines(reader, handlers, caller, book);  // the end of the stream, or the refusal of a long line
    co_return;
  }
  ParsedLine parsed = parse_request_line(line);
  if (parsed.kind == ParsedLine::Kind::Refused) {
    log::error(kTarget, "Phase 3 negotiate: parse error on first line: {}", parsed.refusal->error->message);
  } else if (parsed.request.method != "mirl.negotiate") {
    log::debug(kTarget, "Phase 3: first post-handshake message is {} (not mirl.negotiate), staying plaintext",
               parsed.request.method);
  }
  if (parsed.kind == ParsedLine::Kind::Refused || parsed.request.method != "mirl.negotiate") {
    // This line has already been taken from the reader, so it must be answered here; the loop that
    // follows starts with the next one.
    if (auto answer = co_await serve_line(handlers, line, caller)) co_await write_line(reader, *answer);
    log::debug(kUpgradeTarget, "Phase 3: negotiate not completed, continuing with plaintext NDJSON");
    co_await serve_lines(reader, handlers, caller, book);
    co_return;
  }

  // Stays empty when params is not an object or the member is absent or not a string. Those cases
  // share one refusal with an empty nonce.
  std::optional<std::string> client_nonce;
  if (const auto& p = parsed.request.params; p.is_object()) {
    if (const auto it = p.find("client_nonce"); it != p.end() && it->is_string()) {
      client_nonce = decode_base64(it->get_ref<const std::string&>());
    }
  }
  if (!client_nonce || client_nonce->empty()) {
    log::warn(kTarget, "Phase 3: mirl.negotiate missing client_nonce, staying plaintext");
    co_await write_line(reader, response_line(error_response(parsed.request.id, kInvalidParams,
                                                             "mirl.negotiate requires client_nonce")));
    co_await serve_lines(reader, handlers, caller, book);
    co_return;
  }
  // Fresh random bytes for each negotiation change the salt, so the derived keys differ even if
  // the session key and client nonce were the same.
  std::string server_nonce(32, '\0');
  randombytes_buf(server_nonce.data(), server_nonce.size());
  json result = json::object();  // members sorted: "cipher", then "server_nonce"
  result["cipher"] = cipher;
  result["server_nonce"] = encode_base64(server_nonce);
  const std::string answer = response_line(success(parsed.request.id, std::move(result)));
  // Still a plain line, since the client needs the server nonce before it can derive the keys.
  // What follows on the stream is framed.
  co_await write_line(reader, answer);
  log::info(kTarget, {{"cipher", cipher}}, "Phase 3: mirl.negotiate succeeded, transitioning to encrypted framing");

  std::optional<SecureSession> session;
  try {
    session.emplace(SessionKeys::derive(*session_key, *client_nonce, server_nonce, true));
  } catch (const ipc::mirl::MirlHandshakeError& e) {
    log::error(kUpgradeTarget, "Phase 3 key derivation failed: {}", e.what());
    // The client has already been told to switch to frames, so going back to plain lines is no
    // longer possible.
    throw;
  }
  // Cleared now instead of at the end, because the encrypted stream may run for a long time. The
  // guard above then wipes it again, which does no harm.
  sodium_memzero(session_key->data(), session_key->size());
  log::info(kUpgradeTarget, "Phase 3: encrypted frame I/O active (ChaCha20-Poly1305)");
  co_await handle_encrypted_stream(reader, handlers, *session, caller, book);
}

}  // namespace orvane::server
