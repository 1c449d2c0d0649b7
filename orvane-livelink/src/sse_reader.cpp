/*
 * Cuts a byte stream that arrives in arbitrary pieces into lines and hands the "data:" payloads of
 * a block to the callback when a blank line ends it. feed finds the line ends and keeps an
 * unfinished line in partial_; line collects payloads or closes the block. A block over max_block_
 * is discarded whole up to its blank line.
 */
#include "orvane/livelink/sse_reader.hpp"

#include <cstring>

namespace orvane::livelink {

namespace {
std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return std::string_view::npos;
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}
}  // namespace

// Counts a block once, however many times it is dropped.
void SseBlockReader::drop_block() {
  if (!dropping_) ++dropped_;
  dropping_ = true;
  payload_bytes_.clear();
  payload_ends_.clear();
}

// Empty text ends the block, except where it is just the tail of a line whose start was discarded.
void SseBlockReader::line(std::string_view text) {
  if (text.empty() && !partial_discarded_) {
    if (!dropping_) {
      // payload_ends_ holds end offsets into one shared buffer: "ab" and "cde" are stored as
      // "abcde" with ends 2 and 5. Each data line is delivered as its own payload.
      std::size_t begin = 0;
      for (std::size_t end : payload_ends_) {
        on_payload_(std::string_view(payload_bytes_).substr(begin, end - begin));
        begin = end;
      }
    }
    payload_bytes_.clear();
    payload_ends_.clear();
    block_bytes_ = 0;
    dropping_ = false;
    return;
  }
  partial_discarded_ = false;
  if (dropping_) return;
  // Every line of the block counts, not just data lines, plus one for its line end.
  block_bytes_ += text.size() + 1;
  if (block_bytes_ > max_block_) return drop_block();
  if (text.size() >= 5 && text.compare(0, 5, "data:") == 0) {
    // Removes at most one space after the colon, so further spaces belong to the payload.
    text.remove_prefix(text.size() >= 6 && text[5] == ' ' ? 6 : 5);
    payload_bytes_.append(text);
    payload_ends_.push_back(payload_bytes_.size());
  }
}

void SseBlockReader::feed(std::string_view bytes) {
  std::size_t i = 0;
  // The last piece ended in CR. A leading LF completes that same line end and would otherwise be
  // read as a blank line.
  if (after_cr_ && !bytes.empty()) {
    if (bytes[0] == '\n') i = 1;
    after_cr_ = false;
  }
  // The next LF and CR at or after i, each found once and kept until passed.
  std::size_t lf = find_byte(bytes, i, '\n');
  std::size_t cr = find_byte(bytes, i, '\r');
  while (i < bytes.size()) {
    if (lf != std::string_view::npos && lf < i) lf = find_byte(bytes, i, '\n');
    if (cr != std::string_view::npos && cr < i) cr = find_byte(bytes, i, '\r');
    // npos is the largest value, so min picks whichever line end exists.
    const std::size_t end = std::min(lf, cr);
    if (end == std::string_view::npos) {
      const std::size_t rest = bytes.size() - i;
      // Checked before the rest is buffered, so partial_ cannot grow past the limit while a line
      // end is awaited.
      if (dropping_ || partial_discarded_ || block_bytes_ + partial_.size() + rest > max_block_) {
        if (!dropping_) drop_block();
        partial_.clear();
        partial_discarded_ = true;
      } else {
        partial_.append(bytes.substr(i));
      }
      return;
    }
    if (partial_.empty()) {
      line(bytes.substr(i, end - i));
    } else {
      partial_.append(bytes.substr(i, end - i));
      line(partial_);
      partial_.clear();
    }
    i = end + 1;
    if (bytes[end] == '\r') {
      if (i < bytes.size()) {
        if (bytes[i] == '\n') ++i;
      } else {
        after_cr_ = true;
      }
    }
  }
}

}  // namespace orvane::livelink
