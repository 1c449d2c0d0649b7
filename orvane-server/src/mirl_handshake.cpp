/*
 * Runs the server side of a handshake in which a security provider, reached over a Unix socket,
 * makes the session decisions. Client messages travel as JSON lines or length-prefixed frames, and
 * Messages hides that difference. perform_server_handshake reads the hello, has the provider
 * create a session, sends its challenge, has the answer verified, negotiates a cipher and
 * confirms. These steps depend on their order, since the session token from the create call is
 * passed to the later ones. Each provider call opens its own connection after checking that the
 * socket belongs to this user.
 */
#include "orvane/server/mirl_handshake.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/server/line_loop.hpp"

namespace orvane::server {

namespace log = core::log;
using boost::asio::awaitable;
using ipc::mirl::json_str;
using ipc::mirl::json_str_or;
using nlohmann::json;

namespace {

constexpr std::string_view kFrameTarget = "orvane_ipc::mirl::server";
constexpr std::string_view kLineTarget = "orvane_ipc::mirl::json_line";

// sodium_memzero is not optimised away as a plain memset before destruction could be. It clears
// the current contents and leaves the size unchanged.
void wipe(std::string& s) noexcept {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
}

// The mask 077 covers all group and other bits: mode 0600 passes, 0640 leaves 040 and fails.
bool private_to_me(const struct stat& st) { return st.st_uid == getuid() && (st.st_mode & 077) == 0; }

// The messages of one handshake in one framing, with the texts that framing uses.
class Messages {
 public:
  Messages(StreamReader& reader, MirlFraming framing) : reader_(reader), framing_(framing) {}

  bool lines() const noexcept { return framing_ == MirlFraming::JsonLine; }

  // Reads one message under max_handshake_message and parses it, turning transport and parse
  // failures into MirlHandshakeError. In line framing the errors say "JSON line" and name is not
  // used; in frame framing they carry name.
  awaitable<json> read(std::string_view name) {
    std::string text;
    if (lines()) {
      StreamReader::LineStatus status;
      try {
        status = co_await reader_.read_line(text, max_handshake_message);
      } catch (const boost::system::system_error& e) {
        throw MirlHandshakeError::io("read JSON line", e.code().message());
      }
      // End of input gets its own eof error here, while the frame branch below reports it as an io
      // error.
      if (status == StreamReader::LineStatus::End) throw MirlHandshakeError::eof("JSON line");
      if (status == StreamReader::LineStatus::TooLong) {
        throw MirlHandshakeError::io("read JSON line", fmt::format("line longer than {} bytes", max_handshake_message));
      }
      if (text.back() == '\n') text.pop_back();
      try {
        co_return std::move(core::serial::read_json<core::serial::JsonValue>(text).get());
      } catch (const core::serial::ReadError& e) {
        throw MirlHandshakeError::json("parse JSON line", e.what());
      }
    }
    const std::string read_context = "read " + std::string(name);
    try {
      if (!co_await reader_.read_exact(text, 4)) throw MirlHandshakeError::io(read_context, "unexpected end of file");
      const auto* b = reinterpret_cast<const unsigned char*>(text.data());
      // The length is big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. The casts to unsigned
      // keep bytes above 127 from being sign-extended.
      const std::uint32_t len = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
      // The length comes from the client, so it is checked before that many bytes are read. A
      // length equal to the limit is accepted.
      if (len > max_handshake_message) {
        throw MirlHandshakeError::io(read_context,
                                     fmt::format("MIRL frame too large: {} > {}", len, max_handshake_message));
      }
      if (!co_await reader_.read_exact(text, len)) throw MirlHandshakeError::io(read_context, "early eof");
    } catch (const boost::system::system_error& e) {
      throw MirlHandshakeError::io(read_context, e.code().message());
    }
    try {
      co_return std::move(core::serial::read_json<core::serial::JsonValue>(text).get());
    } catch (const core::serial::ReadError& e) {
      throw MirlHandshakeError::json("parse " + std::string(name), e.what());
    }
  }

  awaitable<void> write(std::string_view name, const json& message) {
    std::string text;
    try {
      // dump throws on strings that are not valid UTF-8, which can happen with text passed on from
      // elsewhere.
      text = message.dump();
    } catch (const json::exception& e) {
      throw MirlHandshakeError::json(lines() ? std::string("serialize JSON line") : "serialize " + std::string(name),
                                     e.what());
    }
    if (lines()) {
      text += '\n';
    } else {
      const auto len = static_cast<std::uint32_t>(text.size());
      const char head[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                            static_cast<char>(len)};
      // Header and body go out as one buffer. The length was taken before this insert, so it
      // counts the body only: a 300-byte body is sent as 304 bytes.
      text.insert(0, head, 4);
    }
    try {
      co_await reader_.stream().write_all(boost::asio::buffer(text));
    } catch (const boost::system::system_error& e) {
      throw MirlHandshakeError::io(lines() ? std::string("write JSON line") : "write " + std::string(name),
                                   e.code().message());
    }
  }

 private:
  // Held by reference and used for writing too, through its stream, so the reader must outlive
  // this object.
  StreamReader& reader_;
  MirlFraming framing_;
};

// Makes one JSON-RPC call on a fresh connection and returns its "result". As a connection carries
// a single request, the fixed id 1 cannot clash with another.
awaitable<json> provider_call_here(const MirlHandshakeConfig& config, std::string method, json params) {
  const std::string path = config.provider_socket.string();
  std::string why;
  // Checked on every call and before connecting, so a change of owner or mode on the path is
  // noticed by the next call.
  if (!provider_socket_is_private(config.provider_socket, &why)) throw MirlHandshakeError::provider_connect(path, why);
  std::optional<core::TransportStream> stream;
  try {
    stream.emplace(co_await ipc::connect_within(core::TransportEndpoint::uds(config.provider_socket), config.provider_step_limit));
  } catch (const ipc::ExchangeError& e) {
    throw MirlHandshakeError::provider_connect(path, e.what());
  }
  ucred cred{};
  socklen_t cred_len = sizeof cred;
  // The path check covers the file; this asks the kernel which user is at the other end. It comes
  // before the write, so no request, and no seed in it, goes to another user's process.
  if (getsockopt(stream->as_unix()->native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 ||
      cred.uid != getuid()) {
    throw MirlHandshakeError::provider_connect(path, "answered by a process of another user");
  }
  json request = json::object();
  request["id"] = 1;
  request["jsonrpc"] = "2.0";
  request["method"] = std::move(method);
  request["params"] = std::move(params);
  std::string line;
  try {
    line = request.dump() + "\n";
  } catch (const json::exception& e) {
    throw MirlHandshakeError::json("serialize RPC request", e.what());
  }
  // The request may carry the seed: it is wiped from the request value too.
  if (auto seed = request["params"].find("family_seed"); seed != request["params"].end() && seed->is_string()) {
    // The text in line is already complete, so clearing the value in the JSON tree does not change
    // what is sent.
    wipe(seed->get_ref<std::string&>());
  }
  // The connect above had this limit to itself and the exchange uses it again, so a whole call can
  // last longer than one step.
  const auto step = config.provider_step_limit;
  const ipc::ExchangeLimits limits{step, step, step, max_handshake_message};
  std::string reply;
  try {
    reply = co_await ipc::write_then_read(*stream, line, limits, ipc::ReplyForm::Line);
  } catch (const ipc::ExchangeError& e) {
    // The serialized request still holds the seed, so it is cleared here as well as after a
    // successful exchange.
    wipe(line);
    stream->close();
    // A failure at any stage other than Write is reported as a read failure.
    if (e.stage() == ipc::ExchangeError::Stage::Write) throw MirlHandshakeError::io("write RPC request", e.what());
    throw MirlHandshakeError::io("read RPC response", e.what());
  }
  wipe(line);
  stream->close();
  json response;
  try {
    response = std::move(core::serial::read_json<core::serial::JsonValue>(reply).get());
  } catch (const core::serial::ReadError& e) {
    wipe(reply);
    throw MirlHandshakeError::json("parse RPC response", e.what());
  }
  wipe(reply);
  if (response.is_object()) {
    // The key's presence is enough: even "error": null ends the call, and an error wins over a
    // "result" beside it.
    if (const auto err = response.find("error"); err != response.end()) throw MirlHandshakeError::provider_error(err->dump());
    if (const auto res = response.find("result"); res != response.end()) co_return std::move(*res);
  }
  throw MirlHandshakeError::no_result();
}

// Moves the key out of the provider's reply: the decoded bytes are returned and the base64 text is
// zeroed in place. A missing, non-string or undecodable key gives an empty optional.
std::optional<std::string> take_session_key(json& verify) {
  std::optional<std::string> key;
  if (verify.is_object()) {
    if (auto it = verify.find("session_key"); it != verify.end() && it->is_string()) {
      key = decode_base64(it->get_ref<const std::string&>());
      wipe(it->get_ref<std::string&>());
    }
  }
  return key;
}

}  // namespace

// FAMILY_SEED is read only when MIRL_FAMILY_SEED is absent. If the first is set but trims to
// nothing, there is no seed and the second is not tried.
std::optional<std::string> load_family_seed() {
  auto raw = core::env::var("MIRL_FAMILY_SEED");
  if (!raw) raw = core::env::var("FAMILY_SEED");
  if (!raw) return std::nullopt;
  std::optional<std::string> seed;
  const std::string_view trimmed = core::env::trim(*raw);
  // trimmed is a view, so the encoding has to be done before raw is zeroed below.
  if (!trimmed.empty()) seed = encode_base64(trimmed);
  wipe(*raw);
  return seed;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Room for the largest possible result, with slack for a partial group: 8 characters reserve 2 *
  // 3 + 3 = 9 bytes and decode to at most 6. The real length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // The standard alphabet with padding is required. With no end pointer passed, trailing
  // characters that are not base64 make the call fail instead of being left over.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  // The macro's length includes the terminating NUL: 3 bytes need 4 characters plus 1, and the
  // last one is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Eight digest bytes become 16 hex digits. Log lines use this to tell sessions apart without
// showing the session token.
std::string short_hash(std::string_view text) {
  unsigned char digest[8];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return fmt::format("{:02x}", fmt::join(digest, digest + sizeof digest, ""));
}

// Stops at the first failed check and names it in why, which may be null and is left untouched on
// success.
bool provider_socket_is_private(const std::filesystem::path& socket, std::string* why) {
  const auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  struct stat st {};
  // lstat does not follow links, so a symlink at this path fails the next check even if it leads
  // to a socket.
  if (lstat(socket.c_str(), &st) != 0) return fail("no socket at this path");
  if (!S_ISSOCK(st.st_mode)) return fail("not a socket");
  if (!private_to_me(st)) return fail("socket not private to this user");
  // A bare file name has no parent path; the current directory is checked in its place.
  const std::filesystem::path dir = socket.parent_path().empty() ? std::filesystem::path(".") : socket.parent_path();
  // The directory counts as well, because whoever can write to it could replace the socket. Unlike
  // above, stat follows a link here.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_me(st)) {
    return fail("socket directory not private to this user");
  }
  return true;
}

// Copies the method name into a string the inner coroutine owns. The config is passed on by
// reference and must live until the call ends.
awaitable<json> provider_call(const MirlHandshakeConfig& config, std::string_view method, json params) {
  co_return co_await ipc::on_strand(provider_call_here(config, std::string(method), std::move(params)));
}

awaitable<HandshakeResult> perform_server_handshake(StreamReader& reader, const MirlHandshakeConfig& config,
                                                    MirlFraming framing) {
  Messages messages(reader, framing);
  const bool lines = messages.lines();

  const json hello = co_await messages.read("ClientHello");
  const std::string client_pub = json_str(hello, "client_ephemeral_pub");
  if (lines) log::debug(kLineTarget, {{"client_ephemeral_pub_len", client_pub.size()}}, "MIRL JSON-line: parsed ClientHello");
  json create_params = json::object();
  create_params["client_ephemeral_pub"] = client_pub;
  // The seed is looked up again for each handshake; without one the field is left out of the
  // request.
  if (auto seed = load_family_seed()) {
    create_params["family_seed"] = std::move(*seed);
    wipe(*seed);
  }
  const json created = co_await provider_call(config, "mirl.session.create", std::move(create_params));
  const std::string session = json_str_or(created, "session_token", "session_id");
  if (lines) log::debug(kLineTarget, {{"session_token", short_hash(session)}}, "MIRL JSON-line: session created via security provider");
  json server_hello = json::object();
  server_hello["challenge"] = json_str(created, "challenge");
  server_hello["server_ephemeral_pub"] = json_str(created, "server_ephemeral_pub");
  server_hello["version"] = 1;
  co_await messages.write("ServerHello", server_hello);

  const json answer = co_await messages.read("ChallengeResponse");
  const auto pc = answer.is_object() ? answer.find("preferred_cipher") : answer.end();
  // A missing or non-string preference becomes the text "null", not a JSON null, and is sent that
  // way to both later provider calls.
  const std::string preferred = answer.is_object() && pc != answer.end() && pc->is_string() ? pc->get<std::string>() : "null";
  json verify_params = json::object();
  verify_params["client_ephemeral_pub"] = client_pub;
  verify_params["preferred_cipher"] = preferred;
  verify_params["response"] = json_str(answer, "response");
  verify_params["session_token"] = session;
  json verified = co_await provider_call(config, "mirl.session.verify", std::move(verify_params));
  const auto v = verified.is_object() ? verified.find("verified") : verified.end();
  // Only a JSON true passes. A missing field, the number 1 or the string "true" all lead to the
  // refusal.
  if (!(verified.is_object() && v != verified.end() && v->is_boolean() && v->get<bool>())) {
    const auto r = verified.is_object() ? verified.find("reason") : verified.end();
    std::string reason = verified.is_object() && r != verified.end() && r->is_string() ? r->get<std::string>()
                                                                                      : (lines ? "unknown" : "");
    json refusal = json::object();
    refusal["error"] = "handshake_failed";
    refusal["reason"] = reason;
    // A client that has already gone must not hide the real cause, so a failed write is dropped
    // and the caller still gets verify_failed.
    try {
      co_await messages.write("refusal", refusal);
    } catch (const MirlHandshakeError&) {
      // The client is refused either way.
    }
    throw MirlHandshakeError::verify_failed(std::move(reason));
  }
  HandshakeResult result;
  result.session_id = session;
  // Taken right after verification, so the reply kept for the rest of the handshake no longer
  // holds the key text.
  result.session_key = take_session_key(verified);

  json negotiate_params = json::object();
  negotiate_params["bond_type"] = "Covalent";
  negotiate_params["preferred_cipher"] = preferred;
  negotiate_params["session_id"] = session;
  // Stays in place when negotiation fails or returns no cipher string, since the session is
  // already verified and the handshake goes on.
  result.cipher = "null";
  try {
    const json negotiated = co_await provider_call(config, "mirl.negotiate", std::move(negotiate_params));
    if (const auto c = negotiated.is_object() ? negotiated.find("cipher") : negotiated.end();
        negotiated.is_object() && c != negotiated.end() && c->is_string()) {
      result.cipher = c->get<std::string>();
    }
  } catch (const MirlHandshakeError& e) {
    if (lines) log::debug(kLineTarget, {{"error", e.what()}}, "MIRL JSON-line: negotiate best-effort failed (non-fatal)");
    else log::debug(kFrameTarget, {{"error", e.what()}}, "MIRL negotiate best-effort failed (non-fatal)");
  }

  // In line framing the client gets the id from the verify reply if there is one. The result
  // returned to the caller keeps the id from the create call, so the two can differ.
  std::string completed_id = session;
  if (lines) {
    const std::string confirmed = json_str_or(verified, "session_id", "session_token");
    if (!confirmed.empty()) completed_id = confirmed;
  }
  json complete = json::object();
  complete["cipher"] = result.cipher;
  complete["session_id"] = completed_id;
  complete["status"] = "ok";
  try {
    co_await messages.write("HandshakeComplete", complete);
  } catch (...) {
    // The result never reaches the caller on this path, so its key is cleared here before the
    // error goes on.
    if (result.session_key) wipe(*result.session_key);
    throw;
  }
  const std::string shown = short_hash(session);
  const bool has_key = result.session_key.has_value();
  if (lines) {
    log::info(kLineTarget, {{"session_token", shown}, {"cipher", result.cipher}, {"has_session_key", has_key}},
              "MIRL JSON-line handshake complete");
  } else {
    log::info(kFrameTarget, {{"session_token", shown}, {"cipher", result.cipher}, {"has_session_key", has_key}},
              "MIRL handshake complete");
  }
  co_return result;
}

}  // namespace orvane::server
