#include "orvane/core/base/blake3.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// The widest subtree hashed at once: its chaining values stay on the stack (8 KiB).
constexpr std::size_t kMaxSubtreeChunks = 256;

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

// ORVANE_NO_AVX512 (any value but empty or "0") keeps the default off the AVX-512 kernel, so that
// a machine with it can measure what one without it runs; use_blake3_kernel still takes it.
bool avx512_turned_off() {
  const char* v = std::getenv("ORVANE_NO_AVX512");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

std::atomic<Blake3Kernel>& kernel_choice() {
  static std::atomic<Blake3Kernel> choice = [] {
    if (cpu_has(Blake3Kernel::Avx512) && !avx512_turned_off()) return Blake3Kernel::Avx512;
    if (cpu_has(Blake3Kernel::Avx2)) return Blake3Kernel::Avx2;
    if (cpu_has(Blake3Kernel::Sse41)) return Blake3Kernel::Sse41;
    return Blake3Kernel::Portable;
  }();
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
  nodes_ = 0;
}

namespace {

// Whole chunks `count` at a time through the widest kernel the choice allows that fits, the rest
// (fewer than four, or all of them on the portable kernel) from a zero-padded copy or in portable
// code; chaining values to out[0 .. chunks).
void hash_chunks(const std::uint8_t* in, std::size_t chunks, const std::uint32_t key[8], std::uint64_t counter,
                 std::uint32_t flags, Blake3Kernel kernel, std::uint32_t (*out)[8]) {
  std::size_t i = 0;
  const auto lanes_for = [&](std::size_t left) -> std::size_t {
    if (kernel == Blake3Kernel::Avx512 && left >= 16) return 16;
    if ((kernel == Blake3Kernel::Avx512 || kernel == Blake3Kernel::Avx2) && left >= 8) return 8;
    if (kernel != Blake3Kernel::Portable && left >= 4) return 4;
    return 0;
  };
  for (std::size_t lanes; (lanes = lanes_for(chunks - i)) != 0; i += lanes) {
    const std::uint8_t* p = in + i * Blake3::chunk_len;
    if (lanes == 16) detail::blake3_hash16_avx512(p, key, counter + i, flags, out + i);
    else if (lanes == 8) detail::blake3_hash8_avx2(p, key, counter + i, flags, out + i);
    else detail::blake3_hash4_sse41(p, key, counter + i, flags, out + i);
  }
  if (i < chunks && kernel != Blake3Kernel::Portable) {
    alignas(64) std::uint8_t copy[4 * Blake3::chunk_len] = {};
    std::memcpy(copy, in + i * Blake3::chunk_len, (chunks - i) * Blake3::chunk_len);
    std::uint32_t cvs[4][8];
    detail::blake3_hash4_sse41(copy, key, counter + i, flags, cvs);
    std::memcpy(out + i, cvs, (chunks - i) * sizeof cvs[0]);
    return;
  }
  for (; i < chunks; ++i) {
    const std::uint8_t* p = in + i * Blake3::chunk_len;
    std::memcpy(out[i], key, 32);
    for (std::size_t b = 0; b < Blake3::chunk_len / Blake3::block_len; ++b) {
      std::uint32_t m[16];
      load_block(p + b * Blake3::block_len, m);
      const std::uint32_t f = flags | (b == 0 ? chunk_start : 0) | (b + 1 == Blake3::chunk_len / Blake3::block_len ? chunk_end : 0);
      compress_cv(out[i], m, counter + i, Blake3::block_len, f);
    }
  }
}

// One level of the tree in place: cvs[i] becomes the parent of cvs[2i] and cvs[2i + 1], for
// i < parents. Each kernel reads all of its inputs before it writes, and writes below them.
void merge_level(std::uint32_t (*cvs)[8], std::size_t parents, const std::uint32_t key[8], std::uint32_t flags,
                 Blake3Kernel kernel) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t left = parents - i;
    if (kernel == Blake3Kernel::Avx512 && left >= 16) {
      detail::blake3_parents16_avx512(cvs + 2 * i, key, flags, cvs + i);
      i += 16;
    } else if ((kernel == Blake3Kernel::Avx512 || kernel == Blake3Kernel::Avx2) && left >= 8) {
      detail::blake3_parents8_avx2(cvs + 2 * i, key, flags, cvs + i);
      i += 8;
    } else if (kernel != Blake3Kernel::Portable && left >= 4) {
      detail::blake3_parents4_sse41(cvs + 2 * i, key, flags, cvs + i);
      i += 4;
    } else {
      break;
    }
  }
  for (; i < parents; ++i) parent_cv(cvs[2 * i], cvs[2 * i + 1], key, flags, cvs[i]);
}

std::size_t lanes_of(Blake3Kernel kernel) {
  switch (kernel) {
    case Blake3Kernel::Avx512: return 16;
    case Blake3Kernel::Avx2: return 8;
    case Blake3Kernel::Sse41: return 4;
    case Blake3Kernel::Portable: break;
  }
  return 1;
}

// Merges sibling pairs of the subtrees cv[0 .. n), the leftmost first, in batches of up to the
// kernel's lanes, as long as at least `at_least` pairs are ready. Two neighbours are siblings when
// they have the same height and the left one starts on their parent's boundary; the pair that
// spans the whole tree would be the root, and is merged only when `more` input follows it.
void merge_nodes(std::uint32_t (*cv)[8], std::uint8_t* height, std::uint8_t& n, std::size_t at_least, bool more,
                 const std::uint32_t key[8], std::uint32_t flags, Blake3Kernel kernel) {
  const std::size_t lanes = lanes_of(kernel);
  for (;;) {
    std::size_t left[16];
    std::size_t pairs = 0;
    std::uint64_t start = 0;
    for (std::size_t i = 0; i + 1 < n && pairs < lanes;) {
      const std::uint64_t size = std::uint64_t(1) << height[i];
      if (height[i + 1] == height[i] && (start & size) == 0 && (more || start != 0 || i + 2 != n)) {
        left[pairs++] = i;
        start += 2 * size;
        i += 2;
      } else {
        start += size;
        ++i;
      }
    }
    if (pairs == 0 || pairs < at_least) return;
    alignas(64) std::uint32_t batch[32][8];
    for (std::size_t k = 0; k < pairs; ++k) std::memcpy(batch[2 * k], cv[left[k]], 2 * sizeof cv[0]);
    merge_level(batch, pairs, key, flags | parent, kernel);
    std::size_t w = left[0];
    std::size_t r = left[0];
    for (std::size_t k = 0; k <= pairs; ++k) {
      const std::size_t until = k < pairs ? left[k] : n;
      for (; r < until; ++r, ++w) {
        std::memcpy(cv[w], cv[r], sizeof cv[0]);
        height[w] = height[r];
      }
      if (k == pairs) break;
      std::memcpy(cv[w], batch[k], sizeof cv[0]);
      height[w] = std::uint8_t(height[r] + 1);
      ++w;
      r += 2;
    }
    n = std::uint8_t(w);
  }
}

}  // namespace

void Blake3::push_nodes(const std::uint32_t (*cvs)[8], std::size_t count, std::uint8_t height, bool more) noexcept {
  const Blake3Kernel kernel = kernel_choice().load(std::memory_order_relaxed);
  // Merged down to one subtree per height, the tree has room for any batch's nodes.
  if (nodes_ + count > max_nodes) merge_nodes(node_cv_, node_height_, nodes_, 1, true, key_words_, flags_, kernel);
  std::memcpy(node_cv_ + nodes_, cvs, count * sizeof cvs[0]);
  std::memset(node_height_ + nodes_, height, count);
  nodes_ = std::uint8_t(nodes_ + count);
  merge_nodes(node_cv_, node_height_, nodes_, lanes_of(kernel), more, key_words_, flags_, kernel);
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
      push_nodes(&cv, 1, 0, true);
      ++chunk_counter_;
      std::memcpy(chunk_cv_, key_words_, 32);
      block_fill_ = 0;
      blocks_compressed_ = 0;
    }
    // At a chunk boundary with whole chunks ahead: up to kMaxSubtreeChunks of them hashed side by
    // side in the widest lanes, however many and wherever they start, then merged into the whole
    // subtrees they make up for as long as a level fills the lanes; the rest of each subtree joins
    // the tree, to be merged in full batches with the nodes of later input. The last chunk then
    // need not wait for more input: the root merge waits instead. Only a first chunk that may be
    // all of the input stays open, for the root flag.
    if (blocks_compressed_ == 0 && block_fill_ == 0 && (n > chunk_len || (n == chunk_len && chunk_counter_ > 0))) {
      const std::size_t chunks = std::min(n / chunk_len, kMaxSubtreeChunks);
      alignas(64) std::uint32_t cvs[kMaxSubtreeChunks][8];
      const Blake3Kernel kernel = kernel_choice().load(std::memory_order_relaxed);
      const std::size_t lanes = lanes_of(kernel);
      hash_chunks(p, chunks, key_words_, chunk_counter_, flags_, kernel, cvs);
      for (std::size_t at = 0; at < chunks;) {
        // The largest subtree that starts here and ends within the batch.
        const std::uint64_t first = chunk_counter_ + at;
        std::size_t size = std::bit_floor(chunks - at);
        while (first & (size - 1)) size /= 2;
        std::uint32_t(*sub)[8] = cvs + at;
        std::size_t count = size;
        for (; count >= 2 * lanes && count > 2; count /= 2) merge_level(sub, count / 2, key_words_, flags_ | parent, kernel);
        at += size;
        push_nodes(sub, count, std::uint8_t(std::countr_zero(size / count)), at < chunks || n > chunks * chunk_len);
      }
      chunk_counter_ += chunks;
      p += chunks * chunk_len;
      n -= chunks * chunk_len;
      continue;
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
  const auto parent_output = [&](const std::uint32_t left[8], const std::uint32_t right[8]) {
    Output up{};
    std::memcpy(up.block, left, 32);
    std::memcpy(up.block + 8, right, 32);
    std::memcpy(up.input_cv, key_words_, 32);
    up.counter = 0;
    up.block_len = block_len;
    up.flags = flags_ | parent;
    return up;
  };
  // Every pair merged, the tree is one subtree per height, largest first, but for the root's two
  // children when the input ended with the last of them.
  std::uint32_t cv[max_nodes][8];
  std::uint8_t height[max_nodes];
  std::uint8_t n = nodes_;
  std::memcpy(cv, node_cv_, n * sizeof cv[0]);
  std::memcpy(height, node_height_, n);
  const bool open = blocks_compressed_ != 0 || block_fill_ != 0;
  merge_nodes(cv, height, n, 1, open, key_words_, flags_, kernel_choice().load(std::memory_order_relaxed));
  Output out{};
  std::size_t i = n;
  if (open || n == 0) {
    std::memcpy(out.input_cv, chunk_cv_, 32);
    std::uint8_t last[block_len] = {};
    std::memcpy(last, block_, block_fill_);
    load_block(last, out.block);
    out.counter = chunk_counter_;
    out.block_len = block_fill_;
    out.flags = flags_ | chunk_end | (blocks_compressed_ == 0 ? chunk_start : 0);
  } else {
    // The input ended with a whole chunk: the last two subtrees are the root's children.
    i -= 2;
    out = parent_output(cv[i], cv[i + 1]);
  }
  for (; i > 0; --i) {
    std::uint32_t right[8];
    out.chaining_value(right);
    out = parent_output(cv[i - 1], right);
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
