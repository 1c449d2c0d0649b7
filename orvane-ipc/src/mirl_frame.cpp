/*
 * Carries messages over a byte stream as frames: a four-byte big-endian length, then that many
 * payload bytes. Reading and writing share the FrameError type, into which stream errors are
 * converted.
 */
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/mirl.hpp"

namespace orvane::ipc::mirl {

namespace asio = boost::asio;

namespace {

// Fills `out` completely; a read of nothing before that is the end of the stream.
asio::awaitable<void> read_exact(core::TransportStream& stream, char* out, std::size_t len, const char* eof_text) {
  std::size_t got = 0;
  // A stream may hand over fewer bytes than asked for: of 10 wanted, 4 may come first, and the
  // next read then asks for 6 at offset 4.
  while (got < len) {
    std::size_t n = 0;
    try {
      n = co_await stream.read_some(asio::buffer(out + got, len - got));
    } catch (const boost::system::system_error& e) {
      throw FrameError(FrameError::Kind::Io, e.code().message());
    }
    if (n == 0) throw FrameError(FrameError::Kind::UnexpectedEof, eof_text);
    got += n;
  }
}

asio::awaitable<void> write_bytes(core::TransportStream& stream, const void* data, std::size_t len) {
  try {
    co_await stream.write_all(asio::buffer(data, len));
  } catch (const boost::system::system_error& e) {
    throw FrameError(FrameError::Kind::Io, e.code().message());
  }
}

}  // namespace

asio::awaitable<std::string> read_frame(core::TransportStream& stream) {
  unsigned char head[4];
  co_await read_exact(stream, reinterpret_cast<char*>(head), sizeof head, "unexpected end of file");
  // The most significant byte comes first: 00 00 01 02 means 256 + 2 = 258 bytes.
  const std::uint32_t len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  // Checked before the payload is allocated, so a peer's length field cannot force a huge
  // allocation.
  if (len > max_frame_len)
    throw FrameError(FrameError::Kind::TooLarge, fmt::format("MIRL frame too large: {} > {}", len, max_frame_len));
  std::string payload(len, '\0');
  if (len > 0) co_await read_exact(stream, payload.data(), len, "early eof");
  co_return payload;
}

asio::awaitable<void> write_frame(core::TransportStream& stream, std::string_view payload) {
  // Must come before the cast, which would silently drop the upper bits of a larger size.
  if (payload.size() > 0xFFFFFFFFull) throw FrameError(FrameError::Kind::TooLarge, "frame too large for u32");
  const auto len = static_cast<std::uint32_t>(payload.size());
  const unsigned char head[4] = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                                 static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  // Header and payload are separate writes, so two frames must not be written to one stream at the
  // same time or their bytes could mix.
  co_await write_bytes(stream, head, sizeof head);
  if (!payload.empty()) co_await write_bytes(stream, payload.data(), payload.size());
}

}  // namespace orvane::ipc::mirl
