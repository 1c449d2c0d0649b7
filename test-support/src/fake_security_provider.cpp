/*
 * Plays a security provider on a unix socket for tests, with real HMAC-SHA256 answers and faults
 * to order. A client creates a session, answers its challenge with a hash keyed by the seed and
 * receives the session key; negotiation is answered without looking at a session. `Sessions` holds
 * the options and the open sessions, and the reply function shares its ownership, so that state
 * lasts as long as the script. Hang and Close are acted out by the script, the faults that alter a
 * reply by `answer`.
 */
#include "orvane/testing/fake_security_provider.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace orvane::testing {

using nlohmann::json;

namespace {

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char tag[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), tag, &len);
  return std::string(reinterpret_cast<const char*>(tag), 32);
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string random_hex() {
  unsigned char bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  return hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing zero byte, hence the extra one: 32 bytes need 45 here
  // and are cut back to 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A missing key and a value of another type both read as empty, so `answer` needs no separate
// check.
std::string str(const json& params, const char* key) {
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct FakeSecurityProvider::Sessions {
  struct Session {
    std::string client_pub, server_pub, challenge;
  };
  FakeSecurityProvider::Options options;
  std::mutex mutex;
  std::map<std::string, Session> open;
  int next = 1;

  std::string answer(const std::string& line) {
    const json request = json::parse(line, nullptr, false);
    const json params = request.is_object() && request.contains("params") ? request["params"] : json::object();
    const std::string method = request.is_object() ? request.value("method", "") : "";
    json reply = {{"jsonrpc", "2.0"}, {"id", request.is_object() ? request.value("id", json()) : json()}};
    const auto fail = [&](std::string message) {
      reply["error"] = {{"code", -32000}, {"message", std::move(message)}};
      return reply.dump() + "\n";
    };
    if (options.fault == Fault::ProviderError) return fail("provider unavailable");
    std::lock_guard lock(mutex);
    if (method == "mirl.session.create") {
      // A seed that is sent must match in base64; leaving it out is accepted unless the fault
      // demands one.
      if (params.contains("family_seed")) {
        if (str(params, "family_seed") != base64(options.seed)) return fail("unknown family seed");
      } else if (options.fault == Fault::NeedsSeed) {
        return fail("family_seed required");
      }
      const std::string token = "sess-" + std::to_string(next++);
      Session s{str(params, "client_ephemeral_pub"), random_hex(), random_hex()};
      reply["result"] = {{"session_token", token}, {"server_ephemeral_pub", s.server_pub}, {"challenge", s.challenge}};
      // The move comes last because the reply above still reads from `s`.
      open[token] = std::move(s);
    } else if (method == "mirl.session.verify") {
      const auto it = open.find(str(params, "session_token"));
      // The order matters: an unknown token must be caught before `it` is dereferenced for the
      // challenge. All three cases give the same refusal.
      if (options.fault == Fault::Refuse || it == open.end() ||
          str(params, "response") != challenge_response(options.seed, it->second.challenge)) {
        reply["result"] = {{"verified", false}, {"reason", "refused by provider"}};
      } else {
        std::string key = session_key_for(options.seed, it->second.client_pub, it->second.server_pub);
        // Cut while still raw, so the client decodes valid base64 to 16 bytes instead of 32.
        if (options.fault == Fault::ShortKey) key.resize(16);
        reply["result"] = {{"verified", true}};
        // The session is reported as verified with these faults too; only the key is malformed or
        // left out.
        if (options.fault == Fault::BadKey) reply["result"]["session_key"] = "not base64!";
        else if (options.fault != Fault::NoKey) reply["result"]["session_key"] = base64(key);
      }
    } else if (method == "mirl.negotiate") {
      reply["result"] = options.fault == Fault::NoCipher ? json::object() : json{{"cipher", options.cipher}};
    } else {
      return fail("Method not found");
    }
    return reply.dump() + "\n";
  }
};

std::string FakeSecurityProvider::challenge_response(std::string_view seed, std::string_view challenge) {
  return hex(hmac(seed, challenge));
}

std::string FakeSecurityProvider::session_key_for(std::string_view seed, std::string_view client_pub,
                                                  std::string_view server_pub) {
  // The result is 32 raw bytes, and the order counts: swapping the two public values gives another
  // key.
  return hmac(seed, std::string(client_pub) + ":" + std::string(server_pub));
}

namespace {

std::vector<Script> provider_scripts(const std::shared_ptr<FakeSecurityProvider::Sessions>& sessions) {
  switch (sessions->options.fault) {
    case FakeSecurityProvider::Fault::Hang: return {Script::silence()};
    case FakeSecurityProvider::Fault::Close: return {Script::early_close()};
    default:
      // One script serves all connections, since the last one repeats, so a session opened on one
      // can be verified on another.
      return {Script::respond([sessions](const std::string& line) -> std::optional<std::string> {
        return sessions->answer(line);
      })};
  }
}

FakePeer private_peer(const std::filesystem::path& socket, const std::shared_ptr<FakeSecurityProvider::Sessions>& s) {
  std::filesystem::create_directories(socket.parent_path());
  // The directory is closed to other users before the socket appears in it.
  std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::owner_all);
  return FakePeer::unix_socket(socket, provider_scripts(s));
}

}  // namespace

// The comma expression stores the options before `provider_scripts` reads the fault from them. It
// also needs `sessions_` to be declared ahead of `peer_`, as members are initialised in
// declaration order.
FakeSecurityProvider::FakeSecurityProvider(std::filesystem::path socket, Options options)
    : sessions_(std::make_shared<Sessions>()), peer_((sessions_->options = std::move(options), private_peer(socket, sessions_))) {}

FakeSecurityProvider::~FakeSecurityProvider() = default;
FakeSecurityProvider::FakeSecurityProvider(FakeSecurityProvider&&) noexcept = default;

}  // namespace orvane::testing
