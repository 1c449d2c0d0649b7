#include "orvane/core/base/blake3.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "blake3_kernels.hpp"

namespace orvane::core {
namespace {

constexpr const auto& iv = detail::kBlake3Iv;

constexpr std::uint32_t chunk_start = 1u << 0;
constexpr std::uint32_t chunk_end = 1u << 1;
constexpr std::uint32_t parent = 1u << 2;
constexpr std::uint32_t root = 1u << 3;
constexpr std::uint32_t keyed_hash = 1u << 4;
constexpr std::uint32_t derive_key_context = 1u << 5;
constexpr std::uint32_t derive_key_material = 1u << 6;

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = std::uint8_t(w);
  p[1] = std::uint8_t(w >> 8);
  p[2] = std::uint8_t(w >> 16);
  p[3] = std::uint8_t(w >> 24);
}

inline void load_block(const std::uint8_t* bytes, std::uint32_t words[16]) {
  for (int i = 0; i < 16; ++i) words[i] = load32(bytes + 4 * i);
}

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

constexpr const auto& schedule = detail::kBlake3Schedule;

// The full 16-word compression output.
void compress(const std::uint32_t cv[8], const std::uint32_t m[16], std::uint64_t counter,
              std::uint32_t block_len, std::uint32_t flags, std::uint32_t out[16]) {
  std::uint32_t v[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                         iv[0], iv[1], iv[2], iv[3], std::uint32_t(counter),
                         std::uint32_t(counter >> 32), block_len, flags};
  for (const auto& s : schedule) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) {
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ cv[i];
  }
}

// Chaining value only: the first eight words.
void compress_cv(std::uint32_t cv[8], const std::uint32_t m[16], std::uint64_t counter,
                 std::uint32_t block_len, std::uint32_t flags) {
  std::uint32_t out[16];
  compress(cv, m, counter, block_len, flags, out);
  std::memcpy(cv, out, 8 * sizeof(std::uint32_t));
}

void parent_cv(const std::uint32_t left[8], const std::uint32_t right[8], const std::uint32_t key[8],
               std::uint32_t flags, std::uint32_t out[8]) {
  std::uint32_t m[16];
  std::memcpy(m, left, 32);
  std::memcpy(m + 8, right, 32);
  std::memcpy(out, key, 32);
  compress_cv(out, m, 0, Blake3::block_len, flags | parent);
}

using detail::Blake3Kernel;

bool cpu_has(Blake3Kernel k) {
  switch (k) {
    case Blake3Kernel::Portable: return true;
    case Blake3Kernel::Sse41: return __builtin_cpu_supports("sse4.1");
    case Blake3Kernel::Avx2: return __builtin_cpu_supports("avx2");
    case Blake3Kernel::Avx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

std::atomic<Blake3Kernel>& kernel_choice() {
  static std::atomic<Blake3Kernel> choice = cpu_has(Blake3Kernel::Avx512)  ? Blake3Kernel::Avx512
                                            : cpu_has(Blake3Kernel::Avx2)  ? Blake3Kernel::Avx2
                                            : cpu_has(Blake3Kernel::Sse41) ? Blake3Kernel::Sse41
                                                                           : Blake3Kernel::Portable;
  return choice;
}

}  // namespace

namespace detail {

std::vector<Blake3Kernel> blake3_kernels() {
  std::vector<Blake3Kernel> out;
  for (Blake3Kernel k : {Blake3Kernel::Portable, Blake3Kernel::Sse41, Blake3Kernel::Avx2, Blake3Kernel::Avx512}) {
    if (cpu_has(k)) out.push_back(k);
  }
  return out;
}

bool use_blake3_kernel(Blake3Kernel kernel) noexcept {
  if (!cpu_has(kernel)) return false;
  kernel_choice().store(kernel, std::memory_order_relaxed);
  return true;
}

Blake3Kernel blake3_kernel() noexcept { return kernel_choice().load(std::memory_order_relaxed); }

}  // namespace detail

// The last compression of the tree (a chunk's last block or the top parent), kept unfinished so
// that it can be run with the root flag for the output, or without it as a chaining value.
struct Blake3::Output {
  std::uint32_t input_cv[8];
  std::uint32_t block[16];
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  void chaining_value(std::uint32_t out[8]) const {
    std::memcpy(out, input_cv, 32);
    compress_cv(out, block, counter, block_len, flags);
  }

  void root_bytes(std::uint64_t seek, std::span<std::uint8_t> out) const {
    std::uint64_t block_index = seek / 64;
    std::size_t offset = std::size_t(seek % 64);
    std::size_t written = 0;
    while (written < out.size()) {
      std::uint32_t words[16];
      compress(input_cv, block, block_index, block_len, flags | root, words);
      std::uint8_t bytes[64];
      for (int i = 0; i < 16; ++i) store32(bytes + 4 * i, words[i]);
      std::size_t take = std::min<std::size_t>(64 - offset, out.size() - written);
      std::memcpy(out.data() + written, bytes + offset, take);
      written += take;
      offset = 0;
      ++block_index;
    }
  }
};

Blake3::Blake3() noexcept : Blake3(iv, 0) {}

Blake3::Blake3(const std::uint32_t key_words[8], std::uint32_t flags) noexcept : flags_(flags) {
  std::memcpy(key_words_, key_words, 32);
  reset();
}

Blake3 Blake3::keyed(const Key& key) noexcept {
  std::uint32_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = load32(key.data() + 4 * i);
  return Blake3(words, keyed_hash);
}

Blake3 Blake3::derive_key(std::string_view context) noexcept {
  Blake3 context_hasher(iv, derive_key_context);
  context_hasher.update(context);
  Digest context_key = context_hasher.finalize();
  std::uint32_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = load32(context_key.data() + 4 * i);
  return Blake3(words, derive_key_material);
}

void Blake3::reset() noexcept {
  std::memcpy(chunk_cv_, key_words_, 32);
  chunk_counter_ = 0;
  std::memset(block_, 0, sizeof block_);
  block_fill_ = 0;
  blocks_compressed_ = 0;
  cv_stack_len_ = 0;
}

void Blake3::push_chunk_cv(const std::uint32_t cv[8], std::uint64_t total_chunks, int levels) noexcept {
  // Merge completed subtrees: one merge per trailing zero bit of the new chunk count above the
  // subtree's own levels.
  std::uint32_t node[8];
  std::memcpy(node, cv, 32);
  total_chunks >>= levels;
  while ((total_chunks & 1) == 0) {
    --cv_stack_len_;
    parent_cv(cv_stack_[cv_stack_len_], node, key_words_, flags_, node);
    total_chunks >>= 1;
  }
  std::memcpy(cv_stack_[cv_stack_len_], node, 32);
  ++cv_stack_len_;
}

Blake3& Blake3::update(std::string_view input) noexcept {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Blake3& Blake3::update(std::span<const std::uint8_t> input) noexcept {
  const std::uint8_t* p = input.data();
  std::size_t n = input.size();
  while (n > 0) {
    // A full chunk is closed only once more input arrives: the last chunk must stay open
    // for the root flag.
    if (std::size_t(blocks_compressed_) * block_len + block_fill_ == chunk_len) {
      Output out{};
      std::memcpy(out.input_cv, chunk_cv_, 32);
      load_block(block_, out.block);
      out.counter = chunk_counter_;
      out.block_len = block_len;
      out.flags = flags_ | chunk_end | (blocks_compressed_ == 0 ? chunk_start : 0);
      std::uint32_t cv[8];
      out.chaining_value(cv);
      push_chunk_cv(cv, chunk_counter_ + 1);
      ++chunk_counter_;
      std::memcpy(chunk_cv_, key_words_, 32);
      block_fill_ = 0;
      blocks_compressed_ = 0;
    }
    // At a chunk boundary with more than one chunk ahead: the whole chunks before the last one
    // in the vector lanes, each chunk closed (more input follows, so none of them is the root).
    if (blocks_compressed_ == 0 && block_fill_ == 0 && n > chunk_len) {
      const Blake3Kernel kernel = kernel_choice().load(std::memory_order_relaxed);
      const std::size_t lanes = kernel == Blake3Kernel::Avx512 ? 16
                                : kernel == Blake3Kernel::Avx2  ? 8
                                : kernel == Blake3Kernel::Sse41 ? 4
                                                                : 0;
      const auto hash_lanes = [&](const std::uint8_t* in, std::uint32_t (*out)[8]) {
        if (lanes == 16) detail::blake3_hash16_avx512(in, key_words_, chunk_counter_, flags_, out);
        else if (lanes == 8) detail::blake3_hash8_avx2(in, key_words_, chunk_counter_, flags_, out);
        else detail::blake3_hash4_sse41(in, key_words_, chunk_counter_, flags_, out);
      };
      while (lanes > 0 && n > lanes * chunk_len) {
        // A whole subtree of four groups where the counter is aligned to it: its lower parents
        // are merged in the vector lanes too, the last levels in portable code.
        if (const std::size_t group = 4 * lanes; chunk_counter_ % group == 0 && n > group * chunk_len) {
          std::uint32_t cvs[64][8];
          std::uint32_t up[32][8];
          std::size_t left = 0;  // chaining values in `up` still to merge, after the vector levels
          if (lanes == 16) {
            for (std::size_t k = 0; k < 4; ++k) {
              detail::blake3_hash16_avx512(p + k * 16 * chunk_len, key_words_, chunk_counter_ + k * 16, flags_,
                                           cvs + k * 16);
            }
            detail::blake3_parents16_avx512(cvs, key_words_, flags_, up);  // 64 -> 32
            detail::blake3_parents16_avx512(cvs + 32, key_words_, flags_, up + 16);
            detail::blake3_parents16_avx512(up, key_words_, flags_, cvs);  // 32 -> 16
            std::memcpy(up, cvs, 16 * sizeof cvs[0]);
            left = 16;
          } else if (lanes == 8) {
            for (std::size_t k = 0; k < 4; ++k) {
              detail::blake3_hash8_avx2(p + k * 8 * chunk_len, key_words_, chunk_counter_ + k * 8, flags_, cvs + k * 8);
            }
            detail::blake3_parents8_avx2(cvs, key_words_, flags_, up);          // 32 -> 16
            detail::blake3_parents8_avx2(cvs + 16, key_words_, flags_, up + 8);
            detail::blake3_parents8_avx2(up, key_words_, flags_, cvs);          // 16 -> 8
            detail::blake3_parents4_sse41(cvs, key_words_, flags_, up);         // 8 -> 4
            left = 4;
          } else {
            for (std::size_t k = 0; k < 4; ++k) {
              detail::blake3_hash4_sse41(p + k * 4 * chunk_len, key_words_, chunk_counter_ + k * 4, flags_, cvs + k * 4);
            }
            detail::blake3_parents4_sse41(cvs, key_words_, flags_, up);         // 16 -> 8
            detail::blake3_parents4_sse41(cvs + 8, key_words_, flags_, up + 4);
            detail::blake3_parents4_sse41(up, key_words_, flags_, cvs);         // 8 -> 4
            std::memcpy(up, cvs, 4 * sizeof cvs[0]);
            left = 4;
          }
          for (; left > 1; left /= 2) {
            for (std::size_t i = 0; i < left / 2; ++i) parent_cv(up[2 * i], up[2 * i + 1], key_words_, flags_, up[i]);
          }
          chunk_counter_ += group;
          push_chunk_cv(up[0], chunk_counter_, lanes == 16 ? 6 : lanes == 8 ? 5 : 4);
          p += group * chunk_len;
          n -= group * chunk_len;
          continue;
        }
        std::uint32_t cvs[16][8];
        hash_lanes(p, cvs);
        for (std::size_t i = 0; i < lanes; ++i) {
          push_chunk_cv(cvs[i], chunk_counter_ + 1);
          ++chunk_counter_;
        }
        p += lanes * chunk_len;
        n -= lanes * chunk_len;
      }
      // Fewer whole chunks than lanes before the last one (the tail of every read of a file):
      // through the same kernel from a copy, the lanes past them hashing zeros that are dropped,
      // rather than a block at a time in portable code.
      if (const std::size_t whole = lanes > 0 ? (n - 1) / chunk_len : 0; whole > 0) {
        alignas(64) std::uint8_t copy[16 * chunk_len];
        std::memcpy(copy, p, whole * chunk_len);
        std::memset(copy + whole * chunk_len, 0, (lanes - whole) * chunk_len);
        std::uint32_t cvs[16][8];
        hash_lanes(copy, cvs);
        for (std::size_t i = 0; i < whole; ++i) {
          push_chunk_cv(cvs[i], chunk_counter_ + 1);
          ++chunk_counter_;
        }
        p += whole * chunk_len;
        n -= whole * chunk_len;
      }
    }
    if (block_fill_ == block_len) {
      std::uint32_t m[16];
      load_block(block_, m);
      compress_cv(chunk_cv_, m, chunk_counter_, block_len,
                  flags_ | (blocks_compressed_ == 0 ? chunk_start : 0));
      ++blocks_compressed_;
      block_fill_ = 0;
    }
    // Whole blocks straight from the input while more input follows them in this chunk.
    while (block_fill_ == 0 && n > block_len && blocks_compressed_ + 1u < chunk_len / block_len) {
      std::uint32_t m[16];
      load_block(p, m);
      compress_cv(chunk_cv_, m, chunk_counter_, block_len,
                  flags_ | (blocks_compressed_ == 0 ? chunk_start : 0));
      ++blocks_compressed_;
      p += block_len;
      n -= block_len;
    }
    std::size_t take = std::min<std::size_t>(block_len - block_fill_, n);
    std::memcpy(block_ + block_fill_, p, take);
    block_fill_ = std::uint8_t(block_fill_ + take);
    p += take;
    n -= take;
  }
  return *this;
}

Blake3::Output Blake3::final_output() const noexcept {
  Output out{};
  std::memcpy(out.input_cv, chunk_cv_, 32);
  std::uint8_t last[block_len] = {};
  std::memcpy(last, block_, block_fill_);
  load_block(last, out.block);
  out.counter = chunk_counter_;
  out.block_len = block_fill_;
  out.flags = flags_ | chunk_end | (blocks_compressed_ == 0 ? chunk_start : 0);
  for (std::size_t i = cv_stack_len_; i > 0; --i) {
    std::uint32_t right[8];
    out.chaining_value(right);
    Output up{};
    std::memcpy(up.block, cv_stack_[i - 1], 32);
    std::memcpy(up.block + 8, right, 32);
    std::memcpy(up.input_cv, key_words_, 32);
    up.counter = 0;
    up.block_len = block_len;
    up.flags = flags_ | parent;
    out = up;
  }
  return out;
}

Blake3::Digest Blake3::finalize() const noexcept {
  Digest d;
  finalize(d);
  return d;
}

void Blake3::finalize(std::span<std::uint8_t> out) const noexcept { finalize_at(0, out); }

void Blake3::finalize_at(std::uint64_t seek, std::span<std::uint8_t> out) const noexcept {
  final_output().root_bytes(seek, out);
}

std::vector<std::uint8_t> Blake3::finalize(std::size_t length) const {
  std::vector<std::uint8_t> out(length);
  finalize(std::span<std::uint8_t>(out));
  return out;
}

std::string Blake3::hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

Blake3::Digest blake3(std::span<const std::uint8_t> input) noexcept {
  return Blake3().update(input).finalize();
}

Blake3::Digest blake3(std::string_view input) noexcept { return Blake3().update(input).finalize(); }

Blake3::Digest blake3_keyed(const Blake3::Key& key, std::span<const std::uint8_t> input) noexcept {
  return Blake3::keyed(key).update(input).finalize();
}

Blake3::Digest blake3_keyed(const Blake3::Key& key, std::string_view input) noexcept {
  return Blake3::keyed(key).update(input).finalize();
}

}  // namespace orvane::core
