#pragma once
// The constants every BLAKE3 kernel shares, and the SIMD chunk and parent kernels, each in a file compiled for its instruction set: whole chunks of 1,024
// bytes laid end to end from `input`, chunk counters counter, counter + 1, ...

#include <cstdint>

namespace orvane::core::detail {

inline constexpr std::uint32_t kBlake3Iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                               0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Message word order of each of the seven rounds (the permutation applied round after round).
inline constexpr std::uint8_t kBlake3Schedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

void blake3_hash4_sse41(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                        std::uint32_t flags, std::uint32_t (*out)[8]);
void blake3_hash8_avx2(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                       std::uint32_t flags, std::uint32_t (*out)[8]);
void blake3_hash16_avx512(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                          std::uint32_t flags, std::uint32_t (*out)[8]);
// Parent nodes at once: out[i] is the parent of in[2i] and in[2i + 1] (the parent flag is added).
void blake3_parents4_sse41(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                           std::uint32_t (*out)[8]);
void blake3_parents8_avx2(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                          std::uint32_t (*out)[8]);
void blake3_parents16_avx512(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                             std::uint32_t (*out)[8]);

}  // namespace orvane::core::detail
