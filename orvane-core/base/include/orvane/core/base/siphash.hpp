#pragma once
// SipHash with a 128-bit key and 64-bit output. `SipHasher13` (one compression round, three
// finalization rounds) is the keyed hash the system uses for stable ids; `SipHasher24` is the
// original variant, kept because its published vectors check the shared code.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::core {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;

  /// The two halves read little-endian from 16 key bytes.
  static SipKey from_bytes(std::span<const std::uint8_t, 16> bytes) noexcept;
};

template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(SipKey key = {}) noexcept;

  SipHasher& update(std::span<const std::uint8_t> bytes) noexcept;
  SipHasher& update(std::string_view bytes) noexcept;
  SipHasher& update(std::uint8_t byte) noexcept;

  /// The hash of everything fed so far; the hasher itself is left unchanged.
  std::uint64_t finish() const noexcept;

 private:
  void absorb(std::uint64_t m) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian
  std::size_t tail_len_ = 0;   // 0..7
  std::uint64_t total_len_ = 0;
};

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

std::uint64_t siphash13(SipKey key, std::span<const std::uint8_t> bytes) noexcept;
std::uint64_t siphash13(SipKey key, std::string_view bytes) noexcept;

}  // namespace orvane::core
