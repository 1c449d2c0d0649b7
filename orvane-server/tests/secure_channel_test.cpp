/*
 * Checks strict Base64 and the encrypted frames exchanged after the handshake. Both sides derive a
 * pair of keys from the same secret and nonces, and a role flag decides which key sends and which
 * receives. Each frame carries its counter as the nonce, so the receiver can refuse a repeated
 * frame as well as an altered one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/ipc/mirl.hpp"
#include "orvane/server/mirl_handshake.hpp"
#include "orvane/server/secure_channel.hpp"

namespace orvane::server {
namespace {

using ipc::mirl::MirlHandshakeError;

TEST(Base64, StrictStandardFormOnly) {
  const struct {
    const char* text;
    // No value means the text must be refused, which differs from the empty string that "" decodes
    // to.
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9v", "foo"}, {"AA==", std::string(1, '\0')}, {"", ""}, {"AA", std::nullopt},
      {"AB==", std::nullopt},  // trailing bits set: not canonical
      {"Zm9v\n", std::nullopt}, {"Zm-_", std::nullopt}, {"Zm9v====", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  EXPECT_EQ(encode_base64("foob"), "Zm9vYg==");
}

// Only the last argument differs, true for the server and false for the client; secret and nonces
// must be equal or the two could not read each other.
std::pair<SecureSession, SecureSession> pair_of_sessions() {
  const std::string key(32, 'k');
  return {SecureSession(SessionKeys::derive(key, "client-nonce", std::string(32, 's'), true)),
          SecureSession(SessionKeys::derive(key, "client-nonce", std::string(32, 's'), false))};
}

TEST(SecureChannel, BothSidesDeriveMatchingDirectionKeys) {
  const std::string key(32, 'k');
  const SessionKeys server = SessionKeys::derive(key, "cn", "sn", true);
  const SessionKeys client = SessionKeys::derive(key, "cn", "sn", false);
  EXPECT_EQ(server.send_key, client.recv_key);
  EXPECT_EQ(server.recv_key, client.send_key);
  EXPECT_NE(server.send_key, server.recv_key);
  // A different server nonce alone is enough to change the keys.
  EXPECT_NE(SessionKeys::derive(key, "cn", "other", true).send_key, server.send_key);
  EXPECT_EQ(c2s_label.size(), 19u);
  EXPECT_EQ(s2c_label.size(), 19u);
}

TEST(SecureChannel, FramesCountUpAndRefuseReplayTamperingAndShortBodies) {
  auto [server, client] = pair_of_sessions();
  const std::string first = client.encrypt_frame(R"({"id":1})");
  const std::string second = client.encrypt_frame(R"({"id":1})");
  EXPECT_EQ(first.size(), 8u + frame_overhead);
  // Equal messages give different frames because the counter has moved on from 0 to 1.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, 12), std::string(12, '\0'));  // counter 0
  // The counter is stored high byte first, so its lowest byte is the last of the 12 nonce bytes.
  EXPECT_EQ(static_cast<unsigned char>(second[11]), 1u);
  EXPECT_EQ(server.decrypt_frame(first), R"({"id":1})");
  EXPECT_EQ(server.decrypt_frame(second), R"({"id":1})");

  const auto refused = [&](const std::string& body) {
    try {
      server.decrypt_frame(body);
    } catch (const MirlHandshakeError& e) {
      EXPECT_EQ(e.kind(), MirlHandshakeError::Kind::Phase3Crypto);
      return std::string(e.what());
    }
    // Returned when nothing was thrown, so that a frame wrongly accepted shows up as a mismatch in
    // the comparison.
    return std::string("accepted");
  };
  EXPECT_EQ(refused(first), "Phase 3 crypto: frame counter not above the last accepted one");
  std::string flipped = client.encrypt_frame("x");
  // The positions hit the nonce, the first encrypted byte and the tag in turn. This frame has
  // counter 2, above the last accepted 1, so it is the authentication that fails.
  for (std::size_t at : {std::size_t{3}, std::size_t{12}, flipped.size() - 1}) {
    std::string bad = flipped;
    bad[at] ^= 0x01;
    EXPECT_EQ(refused(bad), "Phase 3 crypto: decrypt frame (authentication failed)") << at;
  }
  // One byte short of the 12-byte nonce and 16-byte tag.
  EXPECT_EQ(refused(std::string(27, 'x')), "Phase 3 crypto: frame too short for nonce + tag");
  // An empty message is a valid frame of exactly the overhead.
  const std::string empty = client.encrypt_frame("");
  EXPECT_EQ(empty.size(), frame_overhead);
  // The refused frames before this one did not spoil the session: the next real frame still
  // decrypts.
  EXPECT_EQ(server.decrypt_frame(empty), "");
  // The server's frames are readable only by the client's receive key.
  EXPECT_EQ(client.decrypt_frame(server.encrypt_frame("pong")), "pong");
}

TEST(SecureChannel, ChannelCipherNames) {
  EXPECT_TRUE(is_channel_cipher("chacha20-poly1305"));
  EXPECT_TRUE(is_channel_cipher("chacha20_poly1305"));
  // Only the hyphen and underscore spellings in lower case count.
  EXPECT_FALSE(is_channel_cipher("null"));
  EXPECT_FALSE(is_channel_cipher("ChaCha20-Poly1305"));
}

}  // namespace
}  // namespace orvane::server
