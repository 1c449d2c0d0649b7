// Sixteen chunks at once in AVX-512 registers; this file alone is compiled with -mavx512f.
#include <immintrin.h>

#include "blake3_kernels.hpp"
#include "blake3_lanes.hpp"

namespace orvane::core::detail {
namespace {

// GCC 12's unmasked forms of these operations merge into a register its header leaves undefined
// on purpose (and -Wuninitialized then reports it once inlined); the zero-masking forms under a
// full mask compile to the same unmasked instructions.
constexpr __mmask16 kAll = 0xFFFF;
template <int N> inline __m512i ror(__m512i x) { return _mm512_maskz_ror_epi32(kAll, x, N); }
inline __m512i unpacklo32(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi32(kAll, a, b); }
inline __m512i unpackhi32(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi32(kAll, a, b); }
inline __m512i unpacklo64(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi64(0xFF, a, b); }
inline __m512i unpackhi64(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi64(0xFF, a, b); }
template <int Imm> inline __m512i shuffle128(__m512i a, __m512i b) { return _mm512_maskz_shuffle_i32x4(kAll, a, b, Imm); }

struct Avx512 {
  using V = __m512i;
  static constexpr int N = 16;
  static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  static V set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static V load(const std::uint32_t* p) { return _mm512_load_si512(p); }
  static void store(std::uint32_t* p, V v) { _mm512_store_si512(p, v); }
  // The rotations are single instructions here.
  static V rot16(V x) { return ror<16>(x); }
  static V rot12(V x) { return ror<12>(x); }
  static V rot8(V x) { return ror<8>(x); }
  static V rot7(V x) { return ror<7>(x); }
  // A 16 x 16 transpose of one block per lane: m[j] holds word j of every lane. After the two
  // unpack steps, b[4g + k] holds, in its 128-bit part s, word 4s + k of the lanes 4g .. 4g + 3;
  // the two shuffles of 128-bit parts then gather the four groups of each word.
  static void load_words(const std::uint8_t* p, std::size_t stride, V m[16]) {
    V r[16];
    for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(p + i * stride);
    V b[16];
    for (int g = 0; g < 4; ++g) {
      const V a0 = unpacklo32(r[4 * g], r[4 * g + 1]);
      const V a1 = unpackhi32(r[4 * g], r[4 * g + 1]);
      const V a2 = unpacklo32(r[4 * g + 2], r[4 * g + 3]);
      const V a3 = unpackhi32(r[4 * g + 2], r[4 * g + 3]);
      b[4 * g + 0] = unpacklo64(a0, a2);
      b[4 * g + 1] = unpackhi64(a0, a2);
      b[4 * g + 2] = unpacklo64(a1, a3);
      b[4 * g + 3] = unpackhi64(a1, a3);
    }
    for (int k = 0; k < 4; ++k) {
      // Parts 0, 1 (0x44) and 2, 3 (0xEE) of groups 0 and 1, and of groups 2 and 3.
      const V c0 = shuffle128<0x44>(b[k], b[4 + k]);
      const V c1 = shuffle128<0xEE>(b[k], b[4 + k]);
      const V d0 = shuffle128<0x44>(b[8 + k], b[12 + k]);
      const V d1 = shuffle128<0xEE>(b[8 + k], b[12 + k]);
      // Even parts (0x88) and odd parts (0xDD): one word of all four groups.
      m[k] = shuffle128<0x88>(c0, d0);
      m[4 + k] = shuffle128<0xDD>(c0, d0);
      m[8 + k] = shuffle128<0x88>(c1, d1);
      m[12 + k] = shuffle128<0xDD>(c1, d1);
    }
  }
};

}  // namespace

void blake3_hash16_avx512(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                          std::uint32_t flags, std::uint32_t (*out)[8]) {
  hash_chunks<Avx512>(input, key, counter, flags, out);
}

void blake3_parents16_avx512(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                             std::uint32_t (*out)[8]) {
  hash_parents<Avx512>(in, key, flags, out);
}

}  // namespace orvane::core::detail
