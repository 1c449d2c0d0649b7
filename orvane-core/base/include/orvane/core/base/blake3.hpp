#pragma once
// BLAKE3: plain hash, keyed hash and key derivation, with output of any length.
//
// One compression function and the chunk/tree logic in portable code, and SIMD kernels (SSE4.1,
// AVX2, AVX-512) that hash several whole chunks at once, chosen at run time by what the CPU offers. The hasher is
// incremental (`update` any number of times); `finalize` does not change it, so a caller may keep
// feeding it after reading an intermediate digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

class Blake3 {
 public:
  static constexpr std::size_t key_len = 32;
  static constexpr std::size_t out_len = 32;
  static constexpr std::size_t block_len = 64;
  static constexpr std::size_t chunk_len = 1024;

  using Key = std::array<std::uint8_t, key_len>;
  using Digest = std::array<std::uint8_t, out_len>;

  /// Plain (unkeyed) hashing.
  Blake3() noexcept;
  /// Keyed hashing (a MAC) under a 32-byte key.
  static Blake3 keyed(const Key& key) noexcept;
  /// Key derivation: `context` should be a fixed, application-wide string; the key material is
  /// then fed with `update`.
  static Blake3 derive_key(std::string_view context) noexcept;

  Blake3& update(std::span<const std::uint8_t> input) noexcept;
  Blake3& update(std::string_view input) noexcept;

  /// The default 32-byte digest.
  Digest finalize() const noexcept;
  /// Extendable output: fills `out` with the first `out.size()` bytes of the output stream.
  void finalize(std::span<std::uint8_t> out) const noexcept;
  /// Extendable output starting `seek` bytes into the output stream.
  void finalize_at(std::uint64_t seek, std::span<std::uint8_t> out) const noexcept;
  std::vector<std::uint8_t> finalize(std::size_t length) const;

  /// Back to the state right after construction (same mode and key).
  void reset() noexcept;

  /// Lower-case hexadecimal text of a digest or any output (the form `b3sum` prints).
  static std::string hex(std::span<const std::uint8_t> bytes);

 private:
  struct Output;

  Blake3(const std::uint32_t key_words[8], std::uint32_t flags) noexcept;
  Output final_output() const noexcept;
  /// Appends `count` subtrees of 2^height chunks each, their chaining values `cvs`, to the right of
  /// the tree; `more` says that more input follows them.
  void push_nodes(const std::uint32_t (*cvs)[8], std::size_t count, std::uint8_t height, bool more) noexcept;

  // Current chunk.
  std::uint32_t chunk_cv_[8];
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t block_[block_len];
  std::uint8_t block_fill_ = 0;
  std::uint8_t blocks_compressed_ = 0;

  // Tree: the completed subtrees not yet merged, left to right, each a chaining value and its
  // height (2^height chunks). Sibling pairs wait until a full batch of them fills the kernel's
  // lanes. Once every pair is merged at most one subtree per height is left (54 heights for 2^64
  // bytes), and an update then adds fewer than 32 (a batch's rest below two full lanes).
  static constexpr std::size_t max_nodes = 54 + 32;
  std::uint32_t key_words_[8];
  std::uint32_t node_cv_[max_nodes][8];
  std::uint8_t node_height_[max_nodes];
  std::uint8_t nodes_ = 0;
  std::uint32_t flags_;
};

namespace detail {

enum class Blake3Kernel : std::uint8_t { Portable, Sse41, Avx2, Avx512 };

/// The kernels this CPU can run, the portable one first.
std::vector<Blake3Kernel> blake3_kernels();
/// The kernel every hasher uses from now on (by default the best one the CPU offers, short of
/// AVX-512 when ORVANE_NO_AVX512 is set). False, and nothing changes, when the CPU lacks it. For
/// tests and benchmarks.
bool use_blake3_kernel(Blake3Kernel kernel) noexcept;
Blake3Kernel blake3_kernel() noexcept;

}  // namespace detail

Blake3::Digest blake3(std::span<const std::uint8_t> input) noexcept;
Blake3::Digest blake3(std::string_view input) noexcept;
Blake3::Digest blake3_keyed(const Blake3::Key& key, std::span<const std::uint8_t> input) noexcept;
Blake3::Digest blake3_keyed(const Blake3::Key& key, std::string_view input) noexcept;

}  // namespace orvane::core
