#pragma once
// The stream operations of `StreamConnection`, for the file that instantiates them for its stream
// type.

#include <utility>

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http_connection.hpp"

namespace orvane::ipc::http_detail {

template <class Stream>
template <class Parser>
awaitable<boost::system::error_code> StreamConnection<Stream>::head(Request& req, Parser& parser,
                                                                    Clock::time_point deadline) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream_).expires_at(deadline);
  co_await http::async_write(stream_, req, asio::redirect_error(asio::use_awaitable, ec));
  // A request that is never sent again (only GETs are retried) needs its body no longer: it may
  // hold what a person typed, and waiting for the answer can take the whole time-out.
  if (req.method() != http::verb::get && req.body().capacity() > 0) wipe_bytes(req.body().data(), req.body().capacity());
  if (ec) co_return ec;
  co_await http::async_read_header(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

template <class Stream>
awaitable<boost::system::error_code> StreamConnection<Stream>::send_and_read_head(Request& req, BodyParser& parser,
                                                                                  Clock::time_point deadline) {
  return head(req, parser, deadline);
}

template <class Stream>
awaitable<boost::system::error_code> StreamConnection<Stream>::send_and_read_head(Request& req, PieceParser& parser,
                                                                                  Clock::time_point deadline) {
  return head(req, parser, deadline);
}

template <class Stream>
awaitable<boost::system::error_code> StreamConnection<Stream>::read_body(BodyParser& parser,
                                                                         std::chrono::nanoseconds limit) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream_).expires_after(limit);
  co_await http::async_read(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

template <class Stream>
awaitable<boost::system::error_code> StreamConnection<Stream>::read_some(PieceParser& parser,
                                                                         std::optional<std::chrono::nanoseconds> limit) {
  boost::system::error_code ec;
  // Also lifts the deadline of the head, which would otherwise end the stream.
  if (limit) beast::get_lowest_layer(stream_).expires_after(*limit);
  else beast::get_lowest_layer(stream_).expires_never();
  co_await http::async_read_some(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace orvane::ipc::http_detail

// The explicit instantiations for one stream type.
#define ORVANE_HTTP_STREAM_OPS(Stream)                                                                         \
  template awaitable<boost::system::error_code> StreamConnection<Stream>::send_and_read_head(                  \
      Request&, BodyParser&, Clock::time_point);                                                               \
  template awaitable<boost::system::error_code> StreamConnection<Stream>::send_and_read_head(                  \
      Request&, PieceParser&, Clock::time_point);                                                              \
  template awaitable<boost::system::error_code> StreamConnection<Stream>::read_body(BodyParser&,               \
                                                                                    std::chrono::nanoseconds); \
  template awaitable<boost::system::error_code> StreamConnection<Stream>::read_some(                           \
      PieceParser&, std::optional<std::chrono::nanoseconds>)
