// Eight chunks at once in AVX2 registers; this file alone is compiled with -mavx2.
//
// The compression runs as hand-scheduled assembly: sixteen state vectors fill every ymm register,
// and GCC, left to itself, spills a hundred of them per block and holds both byte-shuffle masks in
// registers. Here the state stays in ymm0-15 for all seven rounds, the message words and masks
// are memory operands, and v[8] alone steps out to the stack to lend its register to the
// shift-and-or rotations. Zen runs each 256-bit operation as two halves, so every instruction saved
// counts twice.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "blake3_kernels.hpp"

namespace orvane::core::detail {
namespace {

struct alignas(32) LaneConstants {
  std::uint32_t iv[4][8];
  std::uint32_t rot16[8];  // byte shuffles that rotate each word right by 16 and by 8
  std::uint32_t rot8[8];
  std::uint32_t block_len[8];
};

constexpr LaneConstants make_lane_constants() {
  LaneConstants c{};
  for (int l = 0; l < 8; ++l) {
    for (int w = 0; w < 4; ++w) c.iv[w][l] = kBlake3Iv[w];
    // Byte indices count within each 128-bit half.
    c.rot16[l] = 0x01000302 + 0x04040404u * static_cast<std::uint32_t>(l % 4);
    c.rot8[l] = 0x00030201 + 0x04040404u * static_cast<std::uint32_t>(l % 4);
    c.block_len[l] = 64;
  }
  return c;
}

alignas(32) constexpr LaneConstants kLane = make_lane_constants();

// What the assembly reads and writes beside the input: the transposed message words of the
// current block (then the chaining values), v[8] while it is out, and each lane's counter and
// each block's flags.
struct alignas(32) Frame {
  __m256i msg[16];
  __m256i spill;
  __m256i counter_lo, counter_hi;
  __m256i flags[16];
};
static_assert(offsetof(Frame, msg) == 0);

// The message words of every round, in the order the assembly below reads them, checked against
// the schedule that the portable code uses.
#define ORV_B3_ROUNDS(R)                                   \
  R(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)  \
  R(2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8)  \
  R(3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1)  \
  R(10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6)  \
  R(12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4)  \
  R(9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7)  \
  R(11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13)

#define ORV_B3_ROW(...) {__VA_ARGS__},
constexpr std::uint8_t kAsmSchedule[7][16] = {ORV_B3_ROUNDS(ORV_B3_ROW)};
#undef ORV_B3_ROW

constexpr bool same_schedule() {
  for (int r = 0; r < 7; ++r) {
    for (int i = 0; i < 16; ++i) {
      if (kAsmSchedule[r][i] != kBlake3Schedule[r][i]) return false;
    }
  }
  return true;
}
static_assert(same_schedule());

#define ORV_Y(n) "%%ymm" #n
#define ORV_SPILL "%c[spill](%[f])"
#define ORV_ADDM(w, a) "vpaddd " #w "*32(%[f]), " ORV_Y(a) ", " ORV_Y(a) "\n\t"
#define ORV_ADD(s, d) "vpaddd " ORV_Y(s) ", " ORV_Y(d) ", " ORV_Y(d) "\n\t"
#define ORV_XOR(s, d) "vpxor " ORV_Y(s) ", " ORV_Y(d) ", " ORV_Y(d) "\n\t"
#define ORV_SHUF(mask, d) "vpshufb %c[" mask "](%[k]), " ORV_Y(d) ", " ORV_Y(d) "\n\t"
#define ORV_ROT(n, d)                                       \
  "vpsrld $" #n ", " ORV_Y(d) ", %%ymm8\n\t"               \
  "vpslld $32-" #n ", " ORV_Y(d) ", " ORV_Y(d) "\n\t"      \
  "vpor %%ymm8, " ORV_Y(d) ", " ORV_Y(d) "\n\t"
#define ORV_4(OP, a, b, c, d, e, f, g, h) OP(a, b) OP(c, d) OP(e, f) OP(g, h)

// One step of four G functions side by side, lanes (a_k, b_k, c_k, d_k); c_0 is always v[8], kept
// on the stack across the rotations, which borrow its register.
#define ORV_HALF_G(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, mask, r) \
  ORV_4(ORV_ADDM, x0, a0, x1, a1, x2, a2, x3, a3)                                                           \
  ORV_4(ORV_ADD, b0, a0, b1, a1, b2, a2, b3, a3)                                                            \
  ORV_4(ORV_XOR, a0, d0, a1, d1, a2, d2, a3, d3)                                                            \
  ORV_SHUF(mask, d0) ORV_SHUF(mask, d1) ORV_SHUF(mask, d2) ORV_SHUF(mask, d3)                               \
  "vpaddd " ORV_SPILL ", " ORV_Y(d0) ", %%ymm8\n\t"                                                         \
  ORV_ADD(d1, c1) ORV_ADD(d2, c2) ORV_ADD(d3, c3)                                                           \
  ORV_4(ORV_XOR, 8, b0, c1, b1, c2, b2, c3, b3)                                                             \
  "vmovdqa %%ymm8, " ORV_SPILL "\n\t"                                                                       \
  ORV_ROT(r, b0) ORV_ROT(r, b1) ORV_ROT(r, b2) ORV_ROT(r, b3)

#define ORV_G4(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, y0, y1, y2, y3) \
  ORV_HALF_G(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, "r16", 12) \
  ORV_HALF_G(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, y0, y1, y2, y3, "r8", 7)

// The columns (0, 4, 8, 12) .. (3, 7, 11, 15), then the diagonals, ordered so that v[8] comes first.
#define ORV_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15)               \
  ORV_G4(0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, s0, s2, s4, s6, s1, s3, s5, s7)         \
  ORV_G4(2, 3, 0, 1, 7, 4, 5, 6, 9, 10, 11, 13, 14, 15, 12, s12, s14, s8, s10, s13, s15, s9, s11)

// Message words 4g .. 4g + 3 of lanes i and i + 4 side by side in one register, one 128-bit half
// each; a 4 x 4 transpose within the halves then gives word j of every lane, with no shuffle across
// the halves (which Zen runs as several slow operations).
#define ORV_ROWS(g, lo, r)                           \
  "vmovdqu " #g "*16(%[p]" lo "), %%xmm" #r "\n\t"       \
  "vinserti128 $1, " #g "*16(%[p4]" lo "), %%ymm" #r ", %%ymm" #r "\n\t"
#define ORV_WORDS(g)                                                                                      \
  ORV_ROWS(g, "", 8) ORV_ROWS(g, ",%[s]", 9) ORV_ROWS(g, ",%[s],2", 10) ORV_ROWS(g, ",%[s3]", 11) \
  "vpunpckldq %%ymm9, %%ymm8, %%ymm12\n\t"                                                               \
  "vpunpckhdq %%ymm9, %%ymm8, %%ymm13\n\t"                                                               \
  "vpunpckldq %%ymm11, %%ymm10, %%ymm14\n\t"                                                             \
  "vpunpckhdq %%ymm11, %%ymm10, %%ymm15\n\t"                                                             \
  "vpunpcklqdq %%ymm14, %%ymm12, %%ymm8\n\t"                                                             \
  "vpunpckhqdq %%ymm14, %%ymm12, %%ymm9\n\t"                                                             \
  "vpunpcklqdq %%ymm15, %%ymm13, %%ymm10\n\t"                                                            \
  "vpunpckhqdq %%ymm15, %%ymm13, %%ymm11\n\t"                                                            \
  "vmovdqa %%ymm8, (4*" #g "+0)*32(%[f])\n\t"                                                            \
  "vmovdqa %%ymm9, (4*" #g "+1)*32(%[f])\n\t"                                                            \
  "vmovdqa %%ymm10, (4*" #g "+2)*32(%[f])\n\t"                                                           \
  "vmovdqa %%ymm11, (4*" #g "+3)*32(%[f])\n\t"

/// Eight inputs of `blocks` blocks each starting at `input`, `stride` bytes apart, compressed one
/// per lane; lane i counts `counter + i * counter_step` and flags its first block with
/// `flags_start`, its last with `flags_end`. The chaining value of lane i goes to out[i].
void hash8(const std::uint8_t* input, std::size_t stride, std::size_t blocks, const std::uint32_t key[8],
           std::uint64_t counter, std::uint64_t counter_step, std::uint32_t flags, std::uint32_t flags_start,
           std::uint32_t flags_end, std::uint32_t (*out)[8]) {
  Frame frame;
  alignas(32) std::uint32_t lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(i) * counter_step;
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  frame.counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  frame.counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t f = flags | (b == 0 ? flags_start : 0u) | (b + 1 == blocks ? flags_end : 0u);
    frame.flags[b] = _mm256_set1_epi32(static_cast<int>(f));
  }
  const std::uint8_t* p = input;
  const std::uint8_t* p4 = input + 4 * stride;
  const __m256i* block_flags = frame.flags;
  std::size_t left = blocks;
  asm volatile(
      "vpbroadcastd 0(%[key]), %%ymm0\n\t"
      "vpbroadcastd 4(%[key]), %%ymm1\n\t"
      "vpbroadcastd 8(%[key]), %%ymm2\n\t"
      "vpbroadcastd 12(%[key]), %%ymm3\n\t"
      "vpbroadcastd 16(%[key]), %%ymm4\n\t"
      "vpbroadcastd 20(%[key]), %%ymm5\n\t"
      "vpbroadcastd 24(%[key]), %%ymm6\n\t"
      "vpbroadcastd 28(%[key]), %%ymm7\n\t"
      "1:\n\t"
      ORV_WORDS(0) ORV_WORDS(1) ORV_WORDS(2) ORV_WORDS(3)
      "vmovdqa %c[iv](%[k]), %%ymm8\n\t"
      "vmovdqa %%ymm8, " ORV_SPILL "\n\t"
      "vmovdqa %c[iv]+32(%[k]), %%ymm9\n\t"
      "vmovdqa %c[iv]+64(%[k]), %%ymm10\n\t"
      "vmovdqa %c[iv]+96(%[k]), %%ymm11\n\t"
      "vmovdqa %c[lo](%[f]), %%ymm12\n\t"
      "vmovdqa %c[hi](%[f]), %%ymm13\n\t"
      "vmovdqa %c[len](%[k]), %%ymm14\n\t"
      "vmovdqa (%[fl]), %%ymm15\n\t"
      ORV_B3_ROUNDS(ORV_ROUND)
      "vpxor " ORV_SPILL ", %%ymm0, %%ymm0\n\t"
      "vpxor %%ymm9, %%ymm1, %%ymm1\n\t"
      "vpxor %%ymm10, %%ymm2, %%ymm2\n\t"
      "vpxor %%ymm11, %%ymm3, %%ymm3\n\t"
      "vpxor %%ymm12, %%ymm4, %%ymm4\n\t"
      "vpxor %%ymm13, %%ymm5, %%ymm5\n\t"
      "vpxor %%ymm14, %%ymm6, %%ymm6\n\t"
      "vpxor %%ymm15, %%ymm7, %%ymm7\n\t"
      "add $64, %[p]\n\t"
      "add $64, %[p4]\n\t"
      "add $32, %[fl]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vmovdqa %%ymm0, 0(%[f])\n\t"
      "vmovdqa %%ymm1, 32(%[f])\n\t"
      "vmovdqa %%ymm2, 64(%[f])\n\t"
      "vmovdqa %%ymm3, 96(%[f])\n\t"
      "vmovdqa %%ymm4, 128(%[f])\n\t"
      "vmovdqa %%ymm5, 160(%[f])\n\t"
      "vmovdqa %%ymm6, 192(%[f])\n\t"
      "vmovdqa %%ymm7, 224(%[f])\n\t"
      : [p] "+r"(p), [p4] "+r"(p4), [fl] "+r"(block_flags), [n] "+r"(left)
      : [f] "r"(&frame), [k] "r"(&kLane), [key] "r"(key), [s] "r"(stride), [s3] "r"(3 * stride),
        [spill] "i"(offsetof(Frame, spill)), [lo] "i"(offsetof(Frame, counter_lo)),
        [hi] "i"(offsetof(Frame, counter_hi)), [iv] "i"(offsetof(LaneConstants, iv)),
        [r16] "i"(offsetof(LaneConstants, rot16)), [r8] "i"(offsetof(LaneConstants, rot8)),
        [len] "i"(offsetof(LaneConstants, block_len))
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
  // frame.msg[w] now holds word w of every lane's chaining value: an 8 x 8 transpose to out.
  const __m256i* w = frame.msg;
  const __m256i a0 = _mm256_unpacklo_epi32(w[0], w[1]), a1 = _mm256_unpackhi_epi32(w[0], w[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(w[2], w[3]), a3 = _mm256_unpackhi_epi32(w[2], w[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(w[4], w[5]), a5 = _mm256_unpackhi_epi32(w[4], w[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(w[6], w[7]), a7 = _mm256_unpackhi_epi32(w[6], w[7]);
  // Words 0-3 of lanes 0, 1, 2, 3 (lanes 4-7 in the upper halves), then words 4-7.
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  const __m256i lanes[4][2] = {{b0, b4}, {b1, b5}, {b2, b6}, {b3, b7}};
  for (int i = 0; i < 4; ++i) {
    const auto [low, high] = lanes[i];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[i]), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[i + 4]), _mm256_permute2x128_si256(low, high, 0x31));
  }
}

}  // namespace

void blake3_hash8_avx2(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                       std::uint32_t flags, std::uint32_t (*out)[8]) {
  hash8(input, 1024, 16, key, counter, 1, flags, 1u, 2u, out);
}

void blake3_parents8_avx2(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                          std::uint32_t (*out)[8]) {
  hash8(reinterpret_cast<const std::uint8_t*>(in), 64, 1, key, 0, 0, flags | 4u, 0u, 0u, out);
}

}  // namespace orvane::core::detail
