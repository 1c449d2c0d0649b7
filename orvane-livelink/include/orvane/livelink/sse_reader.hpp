#pragma once
// The byte-level reader of a server-sent event stream: lines end at CR LF, LF or CR (also split
// across pieces), a block ends at an empty line, and each "data:" line of a finished block is one
// payload. Splitting happens on bytes, so a character cut between two pieces stays whole; the
// payload bytes are handed on undecoded. A block that grows past `max_block_bytes` is dropped
// whole, up to its closing empty line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::livelink {

class SseBlockReader {
 public:
  static constexpr std::size_t max_block_bytes = 1024 * 1024;
  using OnPayload = std::function<void(std::string_view payload)>;

  explicit SseBlockReader(OnPayload on_payload, std::size_t max_block = max_block_bytes)
      : on_payload_(std::move(on_payload)), max_block_(max_block) {}

  void feed(std::string_view bytes);
  /// Blocks dropped for their size so far.
  std::uint64_t dropped_blocks() const noexcept { return dropped_; }

 private:
  void line(std::string_view text);
  void drop_block();
  OnPayload on_payload_;
  std::size_t max_block_;
  std::string partial_;          // a line not yet ended
  bool partial_discarded_ = false;  // its bytes went with a dropped block
  bool after_cr_ = false;        // the last piece ended with CR: a leading LF belongs to it
  std::size_t block_bytes_ = 0;
  bool dropping_ = false;
  std::string payload_bytes_;    // the block's payloads, back to back
  std::vector<std::size_t> payload_ends_;
  std::uint64_t dropped_ = 0;
};

}  // namespace orvane::livelink
