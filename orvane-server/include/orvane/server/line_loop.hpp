#pragma once
// Serving newline-delimited JSON-RPC on a connection: one buffered reader whose read-ahead
// passes from the handshake to the line loop, and one step that answers a single line.

#include "orvane/core/runtime/asio.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/net/transport.hpp"
#include "orvane/server/connection_book.hpp"
#include "orvane/server/method_gate.hpp"

namespace orvane::server {

class RpcHandlers;

/// The longest request line served (16 MiB); a longer one gets one -32700 and the connection closes.
inline constexpr std::size_t max_line_len = 16u * 1024u * 1024u;

/// Bytes past the end of every line the reader holds that may be read, and are left as they
/// are: a scanner that reads text in blocks reads a line where it lies instead of in a copy.
inline constexpr std::size_t line_padding = 64;

/// Reads from a stream it borrows, keeping what it read ahead.
class StreamReader {
 public:
  explicit StreamReader(core::TransportStream& stream, std::size_t chunk = 65536) : stream_(stream), chunk_(chunk) {}

  enum class LineStatus { Line, End, TooLong };
  /// The next line with its line feed (a final line may lack it) into `out`. End: nothing left.
  /// TooLong: more than `max` bytes without a line feed. Throws boost::system::system_error.
  boost::asio::awaitable<LineStatus> read_line(std::string& out, std::size_t max = max_line_len);
  /// Exactly `n` bytes; false at an early end of the stream.
  boost::asio::awaitable<bool> read_exact(std::string& out, std::size_t n);
  /// Reads once more; the count read, 0 at the end of the stream.
  boost::asio::awaitable<std::size_t> fill();
  /// Writes every byte, without a trip through the reactor when the socket takes them at once.
  /// Throws boost::system::system_error.
  boost::asio::awaitable<void> write(std::string_view bytes);

  std::string_view buffered() const noexcept { return {buf_.get() + pos_, end_ - pos_}; }
  void consume(std::size_t n) noexcept;
  /// Frees storage grown for a long line once nothing is buffered.
  void release_spare() noexcept;
  core::TransportStream& stream() noexcept { return stream_; }

 private:
  core::TransportStream& stream_;
  std::size_t chunk_;
  // Raw storage: a string grown for each read would clear the whole chunk every time. It holds
  // `line_padding` bytes more than `cap_`.
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  unsigned ready_reads_ = 0;
  bool wait_first_ = false;
  bool eof_ = false;
};

/// Answers one line: the response line (with its line feed), or none for a notification.
/// `readable_past`: bytes after the line that may be read (not changed).
boost::asio::awaitable<std::optional<std::string>> serve_line(const RpcHandlers& handlers, std::string_view line,
                                                              const CallerContext& caller,
                                                              std::size_t readable_past = 0);

/// Fixes the allocator's thresholds for a serving process (once; later calls do nothing): blocks
/// under 32 MiB come from the heap and up to 8 MiB of freed heap is kept per arena. Left to adjust
/// itself, the allocator maps and unmaps an answer's growing buffers and gives back the freed
/// heap from one request to the next, so that every request faults its memory in again. Keeping
/// more freed heap would leave tens of megabytes of a large render's freed memory beside the
/// memory its answer takes, past the render's budget. A large request's memory still goes back
/// after it.
void keep_request_memory();

/// Serves lines until the peer closes, or the connection goes idle too long, leaves a line
/// unfinished too long, or is closed by the listener's `book` (its limits, else the defaults).
/// I/O failures are thrown (boost::system::system_error).
boost::asio::awaitable<void> serve_lines(StreamReader& reader, const RpcHandlers& handlers, const CallerContext& caller,
                                         ConnectionBook* book = nullptr);

/// Why serve_frames ended.
enum class FramesEnd : std::uint8_t {
  End,         ///< the stream ended (between or inside frames)
  TooLong,     ///< a frame declared more than the limit (`detail` says how much)
  ReadError,   ///< `detail` holds the system's message
  WriteError,  ///< likewise
  Limits,      ///< closed as idle, too slow or by the book; logged
};
/// Turns one frame's body into the bytes to write back (none: nothing to write). May throw.
using FrameHandler = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string& body)>;

/// Serves length-prefixed frames (4-byte big-endian length, at most `max_len`) under the same
/// limits as serve_lines. A frame's body is wiped once handled.
boost::asio::awaitable<FramesEnd> serve_frames(StreamReader& reader, ConnectionBook* book, std::uint32_t max_len,
                                               const FrameHandler& handle, std::string& detail);

}  // namespace orvane::server
