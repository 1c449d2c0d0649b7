/*
 * Implements SipHash as a streaming hasher. The constructor spreads the key over four state words,
 * update passes the input to absorb in 64-bit words, and finish mixes in the leftover bytes and
 * the length. Up to seven bytes wait in tail_ between calls, so the result does not depend on how
 * the input was split. C is the number of rounds per word, D the number of closing rounds.
 */
#include "orvane/core/base/siphash.hpp"

namespace orvane::core {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Assembled bytewise, so the result is little-endian on any host and p needs no alignment.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

SipKey SipKey::from_bytes(std::span<const std::uint8_t, 16> bytes) noexcept {
  return SipKey{load64(bytes.data()), load64(bytes.data() + 8)};
}

template <int C, int D>
SipHasher<C, D>::SipHasher(SipKey key) noexcept
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::absorb(std::uint64_t m) noexcept {
  v3_ ^= m;
  for (int i = 0; i < C; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::update(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  total_len_ += n;
  // Completes a word left over from an earlier call. With 3 bytes waiting and 10 arriving, 5 fill
  // the word and the other 5 become the new tail.
  while (n > 0 && tail_len_ != 0) {
    tail_ |= std::uint64_t(*p++) << (8 * tail_len_);
    --n;
    if (++tail_len_ == 8) {
      absorb(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  // Whole words can be read directly here: if input remains, the loop above has left the tail
  // empty.
  for (; n >= 8; p += 8, n -= 8) absorb(load64(p));
  for (; n > 0; --n) tail_ |= std::uint64_t(*p++) << (8 * tail_len_++);
  return *this;
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::update(std::string_view bytes) noexcept {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::update(std::uint8_t byte) noexcept {
  return update(std::span(&byte, 1));
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const noexcept {
  // Works on copies, so the hasher is unchanged and can take more input afterwards.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail fills at most seven bytes, leaving the top one for the length, of which the shift
  // keeps the low 8 bits.
  const std::uint64_t b = (total_len_ << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < C; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The member templates are defined in this source file, so other sources can link only to the
// variants instantiated here.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::uint64_t siphash13(SipKey key, std::span<const std::uint8_t> bytes) noexcept {
  return SipHasher13(key).update(bytes).finish();
}

std::uint64_t siphash13(SipKey key, std::string_view bytes) noexcept {
  return SipHasher13(key).update(bytes).finish();
}

}  // namespace orvane::core
