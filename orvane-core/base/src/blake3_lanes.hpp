#pragma once
// Many BLAKE3 chunks or parent nodes at once, one per vector lane: their states side by side, each message
// word of a block gathered across the lanes. Included by one source file per instruction set,
// each compiled for it, with its own vector operations `Ops`.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blake3_kernels.hpp"

namespace orvane::core::detail {
namespace {

template <class Ops>
inline void lane_g(typename Ops::V* v, int a, int b, int c, int d, typename Ops::V x, typename Ops::V y) {
  v[a] = Ops::add(Ops::add(v[a], v[b]), x);
  v[d] = Ops::rot16(Ops::xor_(v[d], v[a]));
  v[c] = Ops::add(v[c], v[d]);
  v[b] = Ops::rot12(Ops::xor_(v[b], v[c]));
  v[a] = Ops::add(Ops::add(v[a], v[b]), y);
  v[d] = Ops::rot8(Ops::xor_(v[d], v[a]));
  v[c] = Ops::add(v[c], v[d]);
  v[b] = Ops::rot7(Ops::xor_(v[b], v[c]));
}

/// Ops::N inputs of `blocks` blocks each starting at `input`, `stride` bytes apart, compressed one
/// per lane; lane i counts `counter + i * counter_step` and flags its first block with
/// `flags_start`, its last with `flags_end`. The chaining value of lane i goes to out[i].
template <class Ops>
inline void hash_lanes(const std::uint8_t* input, std::size_t stride, int blocks, const std::uint32_t key[8],
                       std::uint64_t counter, std::uint64_t counter_step, std::uint32_t flags,
                       std::uint32_t flags_start, std::uint32_t flags_end, std::uint32_t (*out)[8]) {
  using V = typename Ops::V;
  constexpr int n = Ops::N;
  V cv[8];
  for (int i = 0; i < 8; ++i) cv[i] = Ops::set1(key[i]);
  alignas(64) std::uint32_t lo[n], hi[n];
  for (int i = 0; i < n; ++i) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(i) * counter_step;
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = Ops::load(lo), counter_hi = Ops::load(hi), block_len = Ops::set1(64);
  for (int b = 0; b < blocks; ++b) {
    V m[16];
    Ops::load_words(input + 64 * b, stride, m);
    const std::uint32_t block_flags = flags | (b == 0 ? flags_start : 0u) | (b == blocks - 1 ? flags_end : 0u);
    V v[16] = {cv[0],           cv[1],           cv[2],           cv[3],
               cv[4],           cv[5],           cv[6],           cv[7],
               Ops::set1(kBlake3Iv[0]), Ops::set1(kBlake3Iv[1]), Ops::set1(kBlake3Iv[2]), Ops::set1(kBlake3Iv[3]),
               counter_lo,      counter_hi,      block_len,       Ops::set1(block_flags)};
    // Unrolled, so that every message word is read from a fixed place rather than through the
    // schedule table.
#pragma GCC unroll 7
    for (const auto& s : kBlake3Schedule) {
      lane_g<Ops>(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
      lane_g<Ops>(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
      lane_g<Ops>(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
      lane_g<Ops>(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
      lane_g<Ops>(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
      lane_g<Ops>(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
      lane_g<Ops>(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
      lane_g<Ops>(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) cv[i] = Ops::xor_(v[i], v[i + 8]);
  }
  alignas(64) std::uint32_t words[8][n];
  for (int w = 0; w < 8; ++w) Ops::store(words[w], cv[w]);
  for (int i = 0; i < n; ++i) {
    for (int w = 0; w < 8; ++w) out[i][w] = words[w][i];
  }
}

/// Ops::N whole chunks of 1,024 bytes laid end to end, chunk counters counter + lane.
template <class Ops>
inline void hash_chunks(const std::uint8_t* input, const std::uint32_t key[8], std::uint64_t counter,
                        std::uint32_t flags, std::uint32_t (*out)[8]) {
  hash_lanes<Ops>(input, 1024, 16, key, counter, 1, flags, 1u, 2u, out);
}

/// Ops::N parent nodes: lane i's block is the pair of chaining values in[2i], in[2i + 1].
template <class Ops>
inline void hash_parents(const std::uint32_t (*in)[8], const std::uint32_t key[8], std::uint32_t flags,
                         std::uint32_t (*out)[8]) {
  hash_lanes<Ops>(reinterpret_cast<const std::uint8_t*>(in), 64, 1, key, 0, 0, flags | 4u, 0u, 0u, out);
}

}  // namespace
}  // namespace orvane::core::detail
