#include "orvane/server/line_loop.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/server/responses.hpp"
#include "orvane/server/rpc_handlers.hpp"

namespace orvane::server {

namespace {

constexpr std::string_view kTarget = "orvane_ipc::unix_socket_connection";

// Reads that found data at once, in a row, before one goes through the reactor to let other
// connections on this thread run.
constexpr unsigned kReadyReadsInARow = 32;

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

}  // namespace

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
    const std::size_t cap = std::max(cap_ * 2, end_ + chunk_);
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    if (end_ > 0) std::memcpy(grown.get(), buf_.get(), end_);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  const auto into = boost::asio::buffer(buf_.get() + end_, chunk_);
  std::size_t n = 0;
  std::optional<std::size_t> now;
  if (++ready_reads_ < kReadyReadsInARow) now = read_ready(stream_, into);
  if (now) {
    n = *now;
  } else {
    ready_reads_ = 0;
    n = co_await stream_.read_some(into);
  }
  end_ += n;
  if (n == 0) eof_ = true;
  co_return n;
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
                                                              const CallerContext& caller) {
  ParsedLine parsed = parse_request_line(line);
  if (parsed.kind == ParsedLine::Kind::Refused) {
    const auto& e = *parsed.refusal->error;
    if (e.code == kParseError) {
      core::log::error(kTarget, "Failed to parse JSON-RPC request: {}", std::string_view(e.message).substr(13));
    } else {
      core::log::warn(kTarget, "{}", e.message);
    }
    co_return response_line(*parsed.refusal);
  }
  if (core::log::enabled(core::log::Level::Debug, kTarget)) {
    core::log::debug(kTarget, "Received request: method={}, id={}", parsed.request.method, parsed.request.id.dump());
  }
  const CallerContext per_request = caller.with_token_from_params(parsed.request.params);
  const bool notification = parsed.kind == ParsedLine::Kind::Notification;
  ipc::JsonRpcResponse response = co_await handlers.handle_request(std::move(parsed.request), per_request);
  if (notification) co_return std::nullopt;
  co_return response_line(response);
}

boost::asio::awaitable<void> serve_lines(StreamReader& reader, const RpcHandlers& handlers, const CallerContext& caller) {
  std::string line;
  line.reserve(4096);
  for (;;) {
    const auto status = co_await reader.read_line(line);
    if (status == StreamReader::LineStatus::End) co_return;
    if (status == StreamReader::LineStatus::TooLong) {
      core::log::warn(kTarget, "request line longer than {} bytes, closing the connection", max_line_len);
      const std::string refusal = response_line(
          error_response(nullptr, kParseError, fmt::format("Parse error: line exceeds {} bytes", max_line_len)));
      co_await reader.write(refusal);
      co_return;
    }
    if (auto answer = co_await serve_line(handlers, line, caller)) {
      co_await reader.write(*answer);
    }
  }
}

}  // namespace orvane::server
