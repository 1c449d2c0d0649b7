// Four chunks at once in SSE4.1 registers; this file alone is compiled with -msse4.1.
#include <immintrin.h>

#include "blake3_kernels.hpp"
#include "blake3_lanes.hpp"

namespace orvane::core::detail {
namespace {

// Lane operations for hash_chunks and hash_parents. A register holds one 32-bit word from each of
// four independent inputs, so one instruction advances four hashes together.
struct Sse41 {
  using V = __m128i;
  static constexpr int N = 4;
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  // The aligned form faults unless p lies on a 16-byte boundary, and store has the same demand.
  // Message bytes go through load_words, which accepts any address.
  static V load(const std::uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint32_t* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
  static V rot16(V x) {
    // _mm_set_epi8 names byte 15 first, so read the indices from the right: result byte 0 takes
    // source byte 2, which swaps the halves of each word.
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
  }
  // Twelve bits is not a whole number of bytes, so no shuffle can do it; two shifts that add up to
  // 32 are joined instead.
  static V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
  static V rot8(V x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
  }
  static V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }
  // Words 4g..4g+3 of the four lanes, transposed so that m[j] holds word j of every lane.
  static void load_words(const std::uint8_t* p, std::size_t stride, V m[16]) {
    for (int g = 0; g < 4; ++g) {
      V r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g));
      V r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride + 16 * g));
      V r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride + 16 * g));
      V r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride + 16 * g));
      // With r0 = a0 a1 a2 a3 and r1 = b0 b1 b2 b3, t0 is a0 b0 a1 b1 and t1 is a2 b2 a3 b3. The
      // 64-bit unpacks then pair t0 with t2 to give a0 b0 c0 d0.
      V t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
      V t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
      m[4 * g + 0] = _mm_unpacklo_epi64(t0, t2);
      m[4 * g + 1] = _mm_unpackhi_epi64(t0, t2);
      m[4 * g + 2] = _mm_unpacklo_epi64(t1, t3);
      m[4 * g + 3] = _mm_unpackhi_epi64(t1, t3);
    }
  }
};

}  // namespace

void blake3_hash4_sse41(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                       std::uint32_t flags, std::uint32_t (*out)[8]) {
  hash_chunks<Sse41>(input, key, counter, flags, out);
}

void blake3_parents4_sse41(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                          std::uint32_t (*out)[8]) {
  hash_parents<Sse41>(in, key, flags, out);
}

}  // namespace orvane::core::detail
