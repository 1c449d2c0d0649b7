#pragma once
// Keyed digests of stored scenes: BLAKE3 under a 32-byte key, written as lower-case hex. The key
// comes from ORVANE_SCENE_KEY (64 hex digits) and is wiped when the signer goes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::handlers {

class SceneSigner {
 public:
  using Key = std::array<std::uint8_t, 32>;
  explicit SceneSigner(const Key& key) noexcept;
  SceneSigner(const SceneSigner& other) noexcept;
  SceneSigner& operator=(const SceneSigner& other) noexcept;
  ~SceneSigner();

  /// Absent when the variable is unset, not 64 characters or not hexadecimal (each case logged).
  static std::optional<SceneSigner> from_env();
  /// The same rules on a given text.
  static std::optional<SceneSigner> from_hex(std::string_view hex);

  /// 64 lower-case hex digits.
  std::string sign(std::string_view message) const;
  /// Exact match only: lengths first, then the bytes in constant time.
  bool verify(std::string_view message, std::string_view signature) const;

 private:
  Key key_;
};

}  // namespace orvane::handlers
