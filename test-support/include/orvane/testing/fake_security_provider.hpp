#pragma once
// The family's security provider, played on a private Unix socket (0600 in a 0700 directory)
// through the fake peer. It knows the family seed, creates sessions with random challenges,
// checks a client's answer (hex HMAC-SHA256 of the challenge under the seed), and hands out the
// session key every peer of a test can compute with `session_key_for`.
//
//   FakeSecurityProvider provider(dir.file("sec/security-fam1.sock"), {.seed = "s3cret"});
//   env["MIRL_PROVIDER_SOCKET"] = provider.socket_path().string();

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/testing/fake_peer.hpp"

namespace orvane::testing {

class FakeSecurityProvider {
 public:
  enum class Fault {
    None,
    Refuse,         // every verify answers {"verified":false,"reason":"refused by provider"}
    ShortKey,       // the session key is 16 bytes
    BadKey,         // the session key is no base64
    NoKey,          // no session key
    NoCipher,       // the negotiate answer names no cipher
    ProviderError,  // every call answers with an error
    Hang,           // reads the request and never answers
    Close,          // closes at once
    NeedsSeed,      // a create call without "family_seed" fails
  };
  struct Options {
    std::string seed = "family-seed";
    Fault fault = Fault::None;
    std::string cipher = "chacha20-poly1305";
  };

  FakeSecurityProvider(std::filesystem::path socket, Options options);
  ~FakeSecurityProvider();
  FakeSecurityProvider(FakeSecurityProvider&&) noexcept;

  const std::filesystem::path& socket_path() const { return peer_.socket_path(); }
  /// Every request line read, in order.
  std::vector<std::string> requests() const { return peer_.requests(); }
  FakePeer& peer() { return peer_; }

  /// The answer a client gives to `challenge`.
  static std::string challenge_response(std::string_view seed, std::string_view challenge);
  /// HMAC-SHA256 under the seed of the two ephemeral values joined by ":"; 32 raw bytes.
  static std::string session_key_for(std::string_view seed, std::string_view client_pub, std::string_view server_pub);

  struct Sessions;

 private:
  std::shared_ptr<Sessions> sessions_;
  FakePeer peer_;
};

}  // namespace orvane::testing
