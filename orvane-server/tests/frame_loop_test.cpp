// The length-prefixed frame loop under a listener's limits, over a socket pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "orvane/server/connection_book.hpp"
#include "orvane/server/line_loop.hpp"

namespace orvane::server {
namespace {

using namespace std::chrono_literals;

// Puts a four-byte, big-endian length before the body: `frame("abc")` is the bytes 0, 0, 0, 3 and
// then "abc", 7 in all. The length counts the body alone.
std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return out.append(body);
}

// One connection served by serve_frames on its own thread; the test holds the peer's end.
class FrameLoop {
 public:
  explicit FrameLoop(ConnectionLimits limits) : book_(ConnectionBook::create(limits)) {
    boost::asio::local::stream_protocol::socket a(io_), b(io_);
    boost::asio::local::connect_pair(a, b);
    // Released from asio so that the test thread can use plain blocking calls on it; from here the
    // destructor has to close it.
    peer_ = b.release();
    timeval tv{10, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    boost::asio::co_spawn(
        io_,
        [this, s = core::TransportStream(std::move(a))]() mutable -> boost::asio::awaitable<void> {
          StreamReader reader(s);
          end_ = co_await serve_frames(
              reader, book_.get(), 1024,
              [](std::string& body) -> boost::asio::awaitable<std::optional<std::string>> {
                co_return frame("[" + body + "]");
              },
              detail_);
          // Stored after `end_` and `detail_`, which are not atomic: a test that has seen `done_`
          // true may read both without a race.
          done_ = true;
        },
        boost::asio::detached);
    // Started after `co_spawn`, since `run()` returns at once when it has no work.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FrameLoop() {
    ::close(peer_);
    // Closing the peer first ends the stream the loop may still be waiting on; otherwise `run()`
    // could keep this join waiting.
    thread_.join();
  }

  void send(std::string_view bytes) const { ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  void close_writes() const { ::shutdown(peer_, SHUT_WR); }
  // One answer's body, or none when the loop closed.
  std::optional<std::string> answer() const {
    std::string head = read(4);
    if (head.size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    // The bytes are read as unsigned, since a plain char of 0x80 or more could sign-extend and
    // spoil the length.
    return read((std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3]);
  }
  bool ended_within(std::chrono::milliseconds limit) const {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done_) return true;
      std::this_thread::sleep_for(10ms);
    }
    // With a limit of 0 ms the loop above is normally skipped, and this gives the state as it is
    // now.
    return done_;
  }
  FramesEnd end() const { return end_; }
  const std::string& detail() const { return detail_; }
  ConnectionBook& book() const { return *book_; }

 private:
  std::string read(std::size_t n) const {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      // Never asks for more than is still missing, so bytes of a following answer stay in the
      // socket for the next call.
      const ssize_t got = ::recv(peer_, buf, std::min(sizeof buf, n - out.size()), 0);
      // End of stream, an error and the 10 s receive time-out all end up here, and the caller gets
      // a short string.
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  boost::asio::io_context io_;
  std::shared_ptr<ConnectionBook> book_;
  int peer_ = -1;
  FramesEnd end_{};
  std::string detail_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

ConnectionLimits short_limits() {
  ConnectionLimits l;
  l.idle = 300ms;
  l.line = 300ms;
  return l;
}

TEST(FrameLoop, FramesAreAnsweredInOrderAndTheirBytesCountWhileUnfinished) {
  ConnectionLimits limits;
  FrameLoop loop(limits);
  loop.send(frame("a") + frame("bc"));  // two in one write
  EXPECT_EQ(loop.answer(), "[a]");
  EXPECT_EQ(loop.answer(), "[bc]");
  // Half a frame is held in the listener's count until it ends.
  loop.send(frame(std::string(1000, 'x')).substr(0, 604));
  bool held = false;
  // The loop reads on its own thread, so the count is polled for about 5 s. 604 is the 4 prefix
  // bytes plus 600 of the body.
  for (int i = 0; i < 500 && !held; ++i, std::this_thread::sleep_for(10ms)) held = loop.book().held() == 604;
  EXPECT_TRUE(held) << loop.book().held();
  loop.send(std::string(400, 'x'));
  EXPECT_EQ(loop.answer(), "[" + std::string(1000, 'x') + "]");
  // Checked with no wait, so the bytes must be given back before the answer reaches the peer.
  EXPECT_EQ(loop.book().held(), 0u);
  EXPECT_FALSE(loop.ended_within(0ms));
}

TEST(FrameLoop, IdleSlowAndOversizedPeersAreClosed) {
  {
    FrameLoop idle(short_limits());
    EXPECT_TRUE(idle.ended_within(10s));
    EXPECT_EQ(idle.end(), FramesEnd::Limits);
    EXPECT_EQ(idle.answer(), std::nullopt);
  }
  {
    // Closed though its bytes keep trickling in.
    FrameLoop slow(short_limits());
    slow.send(frame(std::string(100, 'x')).substr(0, 5));
    bool ended = false;
    // A byte about every 50 ms keeps the peer from being idle for 300 ms, and the 99 missing bytes
    // would take nearly 5 s, so the line limit must fire first.
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = slow.ended_within(50ms);
      if (!ended) slow.send("x");
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(slow.end(), FramesEnd::Limits);
  }
  {
    FrameLoop big(ConnectionLimits{});
    // Only the prefix is sent: the length alone, 2000 against 1024, must end the loop.
    big.send(frame(std::string(2000, 'x')).substr(0, 4));
    EXPECT_TRUE(big.ended_within(10s));
    EXPECT_EQ(big.end(), FramesEnd::TooLong);
    EXPECT_EQ(big.detail(), "frame 2000 > max 1024");
  }
  {
    FrameLoop cut(ConnectionLimits{});
    cut.send(frame("abc").substr(0, 5));  // the stream ends inside a frame
    cut.close_writes();
    EXPECT_TRUE(cut.ended_within(10s));
    EXPECT_EQ(cut.end(), FramesEnd::End);
  }
}

}  // namespace
}  // namespace orvane::server
