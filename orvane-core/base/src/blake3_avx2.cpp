// Eight chunks at once in AVX2 registers; this file alone is compiled with -mavx2.
#include <immintrin.h>

#include "blake3_kernels.hpp"
#include "blake3_lanes.hpp"

namespace orvane::core::detail {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int N = 8;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static V load(const std::uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint32_t* p, V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
  static V rot16(V x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                  14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  }
  static V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
  static V rot8(V x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14,
                                                  13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
  }
  static V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }
  // An 8 x 8 transpose per half block: m[j] holds word j of every lane.
  static void load_words(const std::uint8_t* p, std::size_t stride, V m[16]) {
    for (int h = 0; h < 2; ++h) {
      V r[8];
      for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i * stride + 32 * h));
      V a0 = _mm256_unpacklo_epi32(r[0], r[1]), a1 = _mm256_unpackhi_epi32(r[0], r[1]);
      V a2 = _mm256_unpacklo_epi32(r[2], r[3]), a3 = _mm256_unpackhi_epi32(r[2], r[3]);
      V a4 = _mm256_unpacklo_epi32(r[4], r[5]), a5 = _mm256_unpackhi_epi32(r[4], r[5]);
      V a6 = _mm256_unpacklo_epi32(r[6], r[7]), a7 = _mm256_unpackhi_epi32(r[6], r[7]);
      V b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
      V b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
      V b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
      V b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
      // b0: words 0 (lanes 0-3) and 4 (lanes 0-3) in its halves; the lanes 4-7 are in b4.
      m[8 * h + 0] = _mm256_permute2x128_si256(b0, b4, 0x20);
      m[8 * h + 1] = _mm256_permute2x128_si256(b1, b5, 0x20);
      m[8 * h + 2] = _mm256_permute2x128_si256(b2, b6, 0x20);
      m[8 * h + 3] = _mm256_permute2x128_si256(b3, b7, 0x20);
      m[8 * h + 4] = _mm256_permute2x128_si256(b0, b4, 0x31);
      m[8 * h + 5] = _mm256_permute2x128_si256(b1, b5, 0x31);
      m[8 * h + 6] = _mm256_permute2x128_si256(b2, b6, 0x31);
      m[8 * h + 7] = _mm256_permute2x128_si256(b3, b7, 0x31);
    }
  }
};

}  // namespace

void blake3_hash8_avx2(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                       std::uint32_t flags, std::uint32_t (*out)[8]) {
  hash_chunks<Avx2>(input, key, counter, flags, out);
}

void blake3_parents8_avx2(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                          std::uint32_t (*out)[8]) {
  hash_parents<Avx2>(in, key, flags, out);
}

}  // namespace orvane::core::detail
