#include "orvane/server/line_loop.hpp"

#include <malloc.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/server/responses.hpp"
#include "orvane/server/rpc_handlers.hpp"
#include "orvane/server/loop_spin.hpp"

namespace orvane::server {

namespace {

constexpr std::string_view kTarget = "orvane_ipc::unix_socket_connection";

// Reads that found data at once, in a row, before one goes through the reactor to let other
// connections on this thread run.
constexpr unsigned kReadyReadsInARow = 32;

// The read buffer doubles up to this size; past it, it takes the room of the longest message.
constexpr std::size_t kDoublingUpTo = std::size_t{1} << 20;

bool would_block(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// Non-blocking socket calls in place of the reactor where the socket is ready: an asynchronous
// operation that completes at once is queued for whichever worker is free, which wakes another
// thread and moves the connection to it on every request.
template <class Op>
auto with_socket(core::TransportStream& stream, Op op) {
  boost::system::error_code ec;
  if (auto* s = stream.as_unix()) {
    if (!s->non_blocking()) s->non_blocking(true, ec);
    return op(*s, ec);
  }
  auto* s = stream.as_tcp();
  if (!s->non_blocking()) s->non_blocking(true, ec);
  return op(*s, ec);
}

// The count read now; none when the read would wait. Throws on a failed read.
std::optional<std::size_t> read_ready(core::TransportStream& stream, boost::asio::mutable_buffer into) {
  return with_socket(stream, [into](auto& s, boost::system::error_code& ec) -> std::optional<std::size_t> {
    if (ec) return std::nullopt;
    const std::size_t n = s.read_some(into, ec);
    if (ec == boost::asio::error::eof) return 0;
    if (would_block(ec)) return std::nullopt;
    if (ec) throw boost::system::system_error(ec);
    return n;
  });
}

// The count written now, until the socket would block. Throws on a failed write.
std::size_t write_ready(core::TransportStream& stream, std::string_view bytes) {
  return with_socket(stream, [bytes](auto& s, boost::system::error_code& ec) -> std::size_t {
    if (ec) return 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
      done += s.write_some(boost::asio::buffer(bytes.data() + done, bytes.size() - done), ec);
      if (would_block(ec)) break;
      if (ec) throw boost::system::system_error(ec);
    }
    return done;
  });
}

// The text of an object's "id" member as sent (a number only, when `numbers_only`): a number the
// generic value holds only as a float (an integer beyond 64 bits, or a fraction) is echoed digit
// for digit, and an object that is not a request is answered with the id it carries (none when
// the id is an array or object past kMaxIdBytes).
std::optional<std::string_view> sent_id(std::string_view line, bool numbers_only) {
  try {
    core::serial::JsonTextSource s(line);
    if (s.peek() != core::serial::Kind::Map) return std::nullopt;
    s.map_begin("a request");
    while (s.map_next()) {
      const bool is_id = s.string_view("a key") == "id";
      const core::serial::Kind kind = s.peek();
      const std::size_t start = s.offset();
      s.skip();
      if (is_id) {
        // An id past its bound is not taken from the line either.
        if ((kind == core::serial::Kind::Seq || kind == core::serial::Kind::Map) && !id_fits(line.substr(start))) {
          return std::nullopt;
        }
        if (numbers_only && kind != core::serial::Kind::Unsigned && kind != core::serial::Kind::Signed &&
            kind != core::serial::Kind::Float) {
          return std::nullopt;
        }
        return line.substr(start, s.offset() - start);
      }
    }
  } catch (const core::serial::ReadError&) {
  }
  return std::nullopt;
}

// The response line with `id` written as the given number text; the id is its last member.
std::string response_line_with_id(ipc::JsonRpcResponse response, std::string_view id) {
  response.id = nullptr;
  std::string out = response_line(response);
  constexpr std::string_view tail = "null}\n";
  out.replace(out.size() - tail.size(), tail.size(), std::string(id) + "}\n");
  return out;
}

// A written answer closed with its id (echoed as sent when it is a float) and the line feed; past
// the answer cap, the error that response_line gives in its place.
std::string close_answer(WrittenAnswer written, std::optional<std::string_view> sent) {
  std::string id_text;
  if (sent && written.id.is_number_float()) id_text = *sent;
  else {
    core::serial::JsonTextSink sink(id_text);
    core::serial::write_json_value(sink, written.id);
  }
  constexpr std::string_view kIdKey = R"(,"id":)";
  const std::size_t size = written.text.size() + kIdKey.size() + id_text.size() + 1;
  if (size > kMaxAnswerBytes) {
    written.text = std::string();
    auto refusal = error_response(nullptr, kInternalError,
                                  fmt::format("Output too large: {} bytes (at most {})", size, kMaxAnswerBytes));
    return response_line_with_id(std::move(refusal), id_text);
  }
  std::string out = std::move(written.text);
  out.reserve(size + 1);
  out.append(kIdKey);
  out.append(id_text);
  out.append("}\n");
  return out;
}

}  // namespace

void keep_request_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
  });
}

boost::asio::awaitable<void> StreamReader::write(std::string_view bytes) {
  const std::size_t done = write_ready(stream_, bytes);
  if (done == bytes.size()) co_return;
  co_await stream_.write_all(boost::asio::buffer(bytes.data() + done, bytes.size() - done));
}

boost::asio::awaitable<std::size_t> StreamReader::fill() {
  // The end of the stream is read once; a second read there may wait for an event that never comes.
  if (eof_) co_return 0;
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (pos_ > chunk_) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (cap_ - end_ < chunk_) {
    // Doubling up to a megabyte, then the room of the longest line and a chunk at once: the
    // allocator keeps each block a long line grew out of, and doubling gave a 16 MiB line 48.
    std::size_t room = cap_ * 2;
    if (room > kDoublingUpTo) room = max_line_len + chunk_;
    const std::size_t cap = std::max(room, end_ + chunk_);
    auto grown = std::make_unique_for_overwrite<char[]>(cap + line_padding);
    if (end_ > 0) std::memcpy(grown.get(), buf_.get(), end_);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  const auto into = boost::asio::buffer(buf_.get() + end_, chunk_);
  std::size_t n = 0;
  std::optional<std::size_t> now;
  // After a read that found nothing the peer is waiting for answers, one request at a time: the
  // reactor's read tries the socket once itself, so a read of our own first is a wasted call.
  // A reactor read that fills the chunk means requests are queuing up again.
  if (!wait_first_ && ++ready_reads_ < kReadyReadsInARow) {
    now = read_ready(stream_, into);
    wait_first_ = !now;
  }
  if (now) {
    n = *now;
  } else {
    ready_reads_ = 0;
    n = co_await stream_.read_some(into);
    if (n == chunk_) wait_first_ = false;
  }
  end_ += n;
  // What a scanner reads past the last line is spaces rather than bytes never written.
  std::memset(buf_.get() + end_, ' ', line_padding);
  if (n == 0) eof_ = true;
  co_return n;
}

void StreamReader::release_spare() noexcept {
  if (pos_ == end_ && cap_ > 4 * chunk_) {
    buf_.reset();
    cap_ = pos_ = end_ = 0;
  }
}

void StreamReader::consume(std::size_t n) noexcept {
  pos_ += std::min(n, end_ - pos_);
  if (pos_ == end_) pos_ = end_ = 0;
}

boost::asio::awaitable<StreamReader::LineStatus> StreamReader::read_line(std::string& out, std::size_t max) {
  out.clear();
  std::size_t searched = 0;
  for (;;) {
    const std::string_view have = buffered();
    const auto nl = have.find('\n', searched);
    if (nl != std::string_view::npos) {
      if (nl + 1 > max) co_return LineStatus::TooLong;
      out.assign(have.substr(0, nl + 1));
      consume(nl + 1);
      co_return LineStatus::Line;
    }
    if (have.size() > max) co_return LineStatus::TooLong;
    searched = have.size();
    if (co_await fill() == 0) {
      const std::string_view rest = buffered();
      if (rest.empty()) co_return LineStatus::End;
      out.assign(rest);
      consume(rest.size());
      co_return LineStatus::Line;
    }
  }
}

boost::asio::awaitable<bool> StreamReader::read_exact(std::string& out, std::size_t n) {
  while (buffered().size() < n) {
    const std::size_t got = co_await fill();
    if (got == 0) co_return false;
  }
  out.assign(buffered().substr(0, n));
  consume(n);
  co_return true;
}

boost::asio::awaitable<std::optional<std::string>> serve_line(const RpcHandlers& handlers, std::string_view line,
                                                              const CallerContext& caller, std::size_t readable_past) {
  std::optional<TextParamsRequest> text = handlers.read_text_params(line, readable_past);
  ParsedLine parsed{ParsedLine::Kind::Request, {}, std::nullopt};
  if (!text) {
    parsed = parse_request_line(line);
    if (parsed.kind == ParsedLine::Kind::Refused) {
      const auto& e = *parsed.refusal->error;
      if (e.code == kParseError) {
        core::log::error(kTarget, "Failed to parse JSON-RPC request: {}", std::string_view(e.message).substr(13));
      } else {
        core::log::warn(kTarget, "{}", e.message);
      }
      if (e.code == kInvalidRequest) {
        if (const auto id = sent_id(line, false)) co_return response_line_with_id(std::move(*parsed.refusal), *id);
      }
      co_return response_line(*parsed.refusal);
    }
  }
  const std::string& method = text ? text->method : parsed.request.method;
  const nlohmann::json& sent_value = text ? text->id : parsed.request.id;
  if (core::log::enabled(core::log::Level::Debug, kTarget)) {
    core::log::debug(kTarget, "Received request: method={}, id={}", method, sent_value.dump());
  }
  // Params that carry a token are never read by a text-params method.
  const CallerContext per_request = text ? caller : caller.with_token_from_params(parsed.request.params);
  const bool notification = text ? text->notification : parsed.kind == ParsedLine::Kind::Notification;
  std::optional<std::string_view> sent;
  if (sent_value.is_number_float()) sent = sent_id(line, true);
  // The awaitables in statements of their own: GCC 12 destroys the copied arguments of a
  // coroutine called inside a co_await expression twice.
  std::optional<boost::asio::awaitable<TextParamsAnswer>> text_answering;
  std::optional<boost::asio::awaitable<ipc::JsonRpcResponse>> answering;
  if (text) text_answering.emplace(handlers.handle_text_params(std::move(*text), per_request));
  else answering.emplace(handlers.handle_request(std::move(parsed.request), per_request));
  TextParamsAnswer answer;
  if (text_answering) answer = co_await std::move(*text_answering);
  else answer = co_await std::move(*answering);
  if (notification) co_return std::nullopt;
  if (auto* written = std::get_if<WrittenAnswer>(&answer)) co_return close_answer(std::move(*written), sent);
  auto& response = std::get<ipc::JsonRpcResponse>(answer);
  if (sent && response.id.is_number_float()) co_return response_line_with_id(std::move(response), *sent);
  co_return response_line(response);
}

namespace {

// Closes the stream once its deadline has passed. The deadline only moves (a plain store on the
// connection's executor); the timer is re-armed when it fires early or the deadline comes sooner,
// so that a stream of requests costs no timer operation per request.
class ConnectionClock {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Reason : std::uint8_t { None, Idle, Line };

  ConnectionClock(boost::asio::any_io_executor ex, core::TransportStream& stream)
      : st_(std::make_shared<State>(std::move(ex), stream)) {}
  ~ConnectionClock() {
    st_->stream = nullptr;
    st_->timer.cancel();
  }
  ConnectionClock(const ConnectionClock&) = delete;
  ConnectionClock& operator=(const ConnectionClock&) = delete;

  void until(Clock::time_point deadline, Reason reason) {
    st_->deadline = deadline;
    st_->reason = reason;
    if (!st_->armed || deadline < st_->timer.expiry()) arm(st_, deadline);
  }
  Reason fired() const noexcept { return st_->fired; }

 private:
  struct State {
    State(boost::asio::any_io_executor ex, core::TransportStream& s) : timer(std::move(ex)), stream(&s) {}
    boost::asio::steady_timer timer;
    core::TransportStream* stream;
    Clock::time_point deadline{};
    Reason reason = Reason::None;
    Reason fired = Reason::None;
    bool armed = false;
  };
  static void arm(const std::shared_ptr<State>& st, Clock::time_point at) {
    st->armed = true;
    st->timer.expires_at(at);
    st->timer.async_wait([st](const boost::system::error_code& ec) {
      if (ec || !st->stream) return;  // re-armed, or the connection is over
      if (Clock::now() < st->deadline) {
        arm(st, st->deadline);
        return;
      }
      st->armed = false;
      st->fired = st->reason;
      st->stream->close();
    });
  }
  std::shared_ptr<State> st_;
};

// Where the first whole message in the buffer ends (npos while more must come), or that it is
// too long already.
struct Found {
  std::size_t end = std::string_view::npos;
  bool too_long = false;
};

enum class Read : std::uint8_t { Whole, End, TooLong };

// One message under the connection's limits: the message clock starts at its first byte and its
// unfinished bytes count toward the listener's cap. Once whole, a message past the large-message
// size waits for the listener's turn (in `turn`, for the work on it only), its bytes still
// counted: the wait is for another connection's work, never for another peer's reading or
// writing. Whole: the message is the first `length` buffered bytes; End: the stream ended with
// `length` bytes left.
template <class FindEnd>
boost::asio::awaitable<Read> read_limited(StreamReader& reader, std::size_t& length, const ConnectionLimits& limits,
                                          ConnectionClock& clock, ConnectionBook* book, ConnectionBook::Entry* entry,
                                          std::optional<ConnectionBook::Turn>& turn, FindEnd find_end) {
  bool started = false;
  std::size_t held = 0;
  const auto hold = [&](std::size_t n) {
    if (entry && n != held) entry->holding(n);
    held = n;
  };
  for (;;) {
    const std::string_view have = reader.buffered();
    const Found found = find_end(have);
    if (found.too_long) {
      hold(0);
      co_return Read::TooLong;
    }
    if (found.end != std::string_view::npos) {
      if (book && !turn && found.end > limits.large_line) {
        hold(found.end);
        // The wait is ours, not the peer's.
        clock.until(ConnectionClock::Clock::time_point::max(), ConnectionClock::Reason::None);
        turn.emplace(co_await book->large_turn());
        // Closed by the book meanwhile (its bytes were the most held): not served.
        if (entry && entry->closed_by_book()) throw boost::system::system_error(boost::asio::error::operation_aborted);
        continue;  // the buffer is where it was
      }
      hold(0);
      length = found.end;
      co_return Read::Whole;
    }
    if (!have.empty()) {
      if (!started) {
        started = true;
        if (entry) entry->set_idle(false);
        clock.until(ConnectionClock::Clock::now() + limits.line, ConnectionClock::Reason::Line);
      }
      hold(have.size());
    }
    // Past the listener's cap, no connection reads more until the one closed for it is freed.
    if (entry && entry->over_cap()) co_await entry->room();
    if (co_await reader.fill() == 0) {
      hold(0);
      length = reader.buffered().size();
      co_return Read::End;
    }
  }
}

// The next line's length within the reader's buffer (its line feed included; at the end, a final
// line without it), left there to be served from where it lies.
boost::asio::awaitable<StreamReader::LineStatus> read_limited_line(StreamReader& reader, std::size_t& length,
                                                                   const ConnectionLimits& limits,
                                                                   ConnectionClock& clock, ConnectionBook* book,
                                                                   ConnectionBook::Entry* entry,
                                                                   std::optional<ConnectionBook::Turn>& turn) {
  using Status = StreamReader::LineStatus;
  std::size_t searched = 0;
  length = 0;
  const Read read = co_await read_limited(reader, length, limits, clock, book, entry, turn, [&](std::string_view have) {
    const auto nl = have.find('\n', searched);
    if (nl != std::string_view::npos) return nl + 1 > max_line_len ? Found{std::string_view::npos, true} : Found{nl + 1};
    searched = have.size();
    return Found{std::string_view::npos, have.size() > max_line_len};
  });
  if (read == Read::TooLong) co_return Status::TooLong;
  if (read == Read::End && length == 0) co_return Status::End;
  co_return Status::Line;
}

// What a large request freed goes back to the system: the allocator keeps freed memory per thread
// arena, and the next request may run on another. The trim pauses every allocation of the arena
// it walks, so it runs off the loops where it can. Given the turn, it releases it once done: the
// memory of the work goes back before the next large request's work begins. Its answer and its
// line go back after the answer is written, without the turn, which a peer slow to read holds
// from no one.
void give_back(ConnectionBook* book, std::optional<ConnectionBook::Turn>& turn) {
  if (!book->large_work()) {
    ::malloc_trim(0);
    turn.reset();
    return;
  }
  struct Held {
    std::shared_ptr<ConnectionBook> book;  // outlives the turn, which is its lock
    std::optional<ConnectionBook::Turn> turn;
  };
  boost::asio::post(*book->large_work(),
                    [held = std::make_shared<Held>(Held{book->shared_from_this(), std::move(turn)})] {
                      ::malloc_trim(0);
                    });
  turn.reset();
}

// A connection closed by its limits: what its unfinished message holds is dropped, and when that
// was large its memory goes back at once, not with some later request's.
void drop_unfinished(StreamReader& reader, ConnectionBook* book, ConnectionBook::Entry* entry,
                     std::optional<ConnectionBook::Turn>& turn) {
  const bool large = book && reader.buffered().size() > book->limits().large_line;
  reader.consume(reader.buffered().size());
  reader.release_spare();
  if (entry) entry->dropped();
  if (large) give_back(book, turn);
}

// A large request is read and answered off the loop (its parse, its handler's own work, its
// answer's closing): the other connections on the loop go on meanwhile.
boost::asio::awaitable<std::optional<std::string>> serve_line_where(ConnectionBook* book, bool large,
                                                                    const RpcHandlers& handlers, std::string_view line,
                                                                    const CallerContext& caller) {
  if (large && book->large_work()) {
    auto off_loop = boost::asio::co_spawn(*book->large_work(), serve_line(handlers, line, caller, line_padding),
                                          boost::asio::use_awaitable);
    co_return co_await std::move(off_loop);
  }
  auto here = serve_line(handlers, line, caller, line_padding);
  co_return co_await std::move(here);
}

// Logs why the limits closed the connection; false when they did not (the error is the peer's).
bool closed_by_limits(const ConnectionClock& clock, const ConnectionLimits& limits, const ConnectionBook::Entry* entry,
                      std::string_view message) {
  switch (clock.fired()) {
    case ConnectionClock::Reason::Idle:
      core::log::debug(kTarget, "no request for {} s, closing the idle connection",
                       std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
      return true;
    case ConnectionClock::Reason::Line:
      core::log::warn(kTarget, "{} not ended within {} s of its first byte, closing the connection", message,
                      std::chrono::duration_cast<std::chrono::seconds>(limits.line).count());
      return true;
    case ConnectionClock::Reason::None: break;
  }
  return entry && entry->closed_by_book();  // logged where it was decided
}

}  // namespace

boost::asio::awaitable<void> serve_lines(StreamReader& reader, const RpcHandlers& handlers, const CallerContext& caller,
                                         ConnectionBook* book) {
  const ConnectionLimits limits = book ? book->limits() : ConnectionLimits{};
  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<ConnectionBook::Entry> entry = book ? book->enter(executor, reader.stream()) : nullptr;
  ConnectionClock clock(executor, reader.stream());
  LoopSpin* const spin = LoopSpin::of(executor);
  for (;;) {
    clock.until(ConnectionClock::Clock::now() + limits.idle, ConnectionClock::Reason::Idle);
    std::optional<ConnectionBook::Turn> turn;
    StreamReader::LineStatus status{};
    std::size_t length = 0;
    try {
      status = co_await read_limited_line(reader, length, limits, clock, book, entry.get(), turn);
    } catch (const boost::system::system_error&) {
      if (closed_by_limits(clock, limits, entry.get(), "request line")) {
        drop_unfinished(reader, book, entry.get(), turn);
        co_return;
      }
      throw;
    }
    if (status == StreamReader::LineStatus::End) co_return;
    if (status == StreamReader::LineStatus::TooLong) {
      core::log::warn(kTarget, "request line longer than {} bytes, closing the connection", max_line_len);
      const std::string refusal = response_line(
          error_response(nullptr, kParseError, fmt::format("Parse error: line exceeds {} bytes", max_line_len)));
      co_await reader.write(refusal);
      co_return;
    }
    if (entry) entry->set_idle(false);
    clock.until(ConnectionClock::Clock::time_point::max(), ConnectionClock::Reason::None);
    // Served from the reader's buffer, which nothing reads into until the answer is written: a
    // copy of a long line would cost its size once more.
    const std::string_view line = reader.buffered().substr(0, length);
    const bool large = turn.has_value();
    auto serving = serve_line_where(book, large, handlers, line, caller);
    std::optional<std::string> answer = co_await std::move(serving);
    if (large) give_back(book, turn);
    if (answer) {
      // A peer that does not read its answers holds the connection no longer than an idle one.
      clock.until(ConnectionClock::Clock::now() + limits.idle, ConnectionClock::Reason::Idle);
      co_await reader.write(*answer);
      answer.reset();
    }
    if (spin) spin->kick();
    reader.consume(length);
    if (entry) entry->set_idle(true);
    reader.release_spare();
    if (large) give_back(book, turn);
  }
}

boost::asio::awaitable<FramesEnd> serve_frames(StreamReader& reader, ConnectionBook* book, std::uint32_t max_len,
                                               const FrameHandler& handle, std::string& detail) {
  const ConnectionLimits limits = book ? book->limits() : ConnectionLimits{};
  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<ConnectionBook::Entry> entry = book ? book->enter(executor, reader.stream()) : nullptr;
  ConnectionClock clock(executor, reader.stream());
  std::string body;
  for (;;) {
    clock.until(ConnectionClock::Clock::now() + limits.idle, ConnectionClock::Reason::Idle);
    std::optional<ConnectionBook::Turn> turn;
    std::size_t length = 0;
    Read read{};
    try {
      read = co_await read_limited(reader, length, limits, clock, book, entry.get(), turn, [&](std::string_view have) {
        if (have.size() < 4) return Found{};
        const auto* b = reinterpret_cast<const unsigned char*>(have.data());
        const std::uint32_t len =
            (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        if (len > max_len) {
          detail = fmt::format("frame {} > max {}", len, max_len);
          return Found{std::string_view::npos, true};
        }
        return have.size() - 4 >= len ? Found{std::size_t{4} + len} : Found{};
      });
    } catch (const boost::system::system_error& e) {
      if (closed_by_limits(clock, limits, entry.get(), "encrypted frame")) {
        drop_unfinished(reader, book, entry.get(), turn);
        co_return FramesEnd::Limits;
      }
      detail = e.code().message();
      co_return FramesEnd::ReadError;
    }
    if (read == Read::TooLong) co_return FramesEnd::TooLong;
    if (read == Read::End) co_return FramesEnd::End;
    clock.until(ConnectionClock::Clock::time_point::max(), ConnectionClock::Reason::None);
    body.assign(reader.buffered().substr(4, length - 4));
    reader.consume(length);
    const bool large = turn.has_value();
    std::optional<std::string> answer = co_await handle(body);
    sodium_memzero(body.data(), body.size());
    if (large) give_back(book, turn);
    if (answer) {
      // A peer that does not read its answers holds the connection no longer than an idle one.
      clock.until(ConnectionClock::Clock::now() + limits.idle, ConnectionClock::Reason::Idle);
      try {
        co_await reader.write(*answer);
      } catch (const boost::system::system_error& e) {
        if (closed_by_limits(clock, limits, entry.get(), "encrypted frame")) co_return FramesEnd::Limits;
        detail = e.code().message();
        co_return FramesEnd::WriteError;
      }
    }
    answer.reset();
    if (entry) entry->set_idle(true);
    if (body.capacity() > limits.large_line) body = std::string();
    reader.release_spare();
    if (large) give_back(book, turn);
  }
}

}  // namespace orvane::server
