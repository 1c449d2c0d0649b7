// Params reading, Base64 and the scene signer.
#include <cctype>

#include <sodium.h>

#include "orvane/core/base/blake3.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/handlers/base64.hpp"
#include "orvane/handlers/params.hpp"
#include "orvane/handlers/scene_signer.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::handlers {

const nlohmann::json* LooseParams::member(std::string_view key) const {
  if (!p_) return nullptr;
  auto it = p_->find(key);
  return it == p_->end() ? nullptr : &*it;
}

std::optional<std::string> LooseParams::string(std::string_view key) const {
  const auto* m = member(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string LooseParams::string_or(std::string_view key, std::string_view fallback) const {
  auto s = string(key);
  return s ? std::move(*s) : std::string(fallback);
}

bool LooseParams::boolean_or(std::string_view key, bool fallback) const {
  const auto* m = member(key);
  return m && m->is_boolean() ? m->get<bool>() : fallback;
}

std::optional<std::uint64_t> LooseParams::unsigned_integer(std::string_view key) const {
  const auto* m = member(key);
  if (m && m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m && m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> LooseParams::number(std::string_view key) const {
  const auto* m = member(key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

RequiredId required_id(const nlohmann::json& params, std::string_view key, const nlohmann::json& id) {
  RequiredId out;
  auto v = LooseParams(params).string(key);
  if (!v || v->empty()) {
    out.refusal = server::error_response(id, server::kInvalidParams, std::string(key) + " is required");
  } else {
    out.value = std::move(v);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};  // no buffer to hand the decoder
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  // libsodium lets unused low bits through; only the canonical text of the bytes counts.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

namespace {
constexpr std::string_view kSignerTarget = "orvane::handlers::scene_signer";
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

SceneSigner::SceneSigner(const Key& key) noexcept : key_(key) {}
SceneSigner::SceneSigner(const SceneSigner& other) noexcept : key_(other.key_) {}
SceneSigner& SceneSigner::operator=(const SceneSigner& other) noexcept {
  key_ = other.key_;
  return *this;
}
SceneSigner::~SceneSigner() { sodium_memzero(key_.data(), key_.size()); }

std::optional<SceneSigner> SceneSigner::from_hex(std::string_view hex) {
  if (hex.size() != 64) {
    core::log::warn(kSignerTarget, "scene signer: ORVANE_SCENE_KEY must be {} hex chars, got {}", 64, hex.size());
    return std::nullopt;
  }
  Key key{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      sodium_memzero(key.data(), key.size());
      core::log::debug(kSignerTarget, "scene signer: no ORVANE_SCENE_KEY — scenes will be unsigned");
      return std::nullopt;
    }
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  SceneSigner signer(key);
  sodium_memzero(key.data(), key.size());
  core::log::info(kSignerTarget, "scene signer: visualization purpose key loaded");
  return signer;
}

std::optional<SceneSigner> SceneSigner::from_env() {
  auto value = core::env::var("ORVANE_SCENE_KEY");
  if (!value) {
    core::log::debug(kSignerTarget, "scene signer: no ORVANE_SCENE_KEY — scenes will be unsigned");
    return std::nullopt;
  }
  auto signer = from_hex(*value);
  sodium_memzero(value->data(), value->size());
  return signer;
}

std::string SceneSigner::sign(std::string_view message) const {
  return core::Blake3::hex(core::blake3_keyed(key_, message));
}

bool SceneSigner::verify(std::string_view message, std::string_view signature) const {
  const std::string expected = sign(message);
  return expected.size() == signature.size() &&
         sodium_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

}  // namespace orvane::handlers
