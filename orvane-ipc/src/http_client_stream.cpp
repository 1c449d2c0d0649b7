/*
 * Hands out a response body piece by piece: next() lends the parser a buffer, has the connection
 * read into it and returns the bytes that arrived, or an empty optional at the end.
 */
#include <utility>

#include <boost/beast/core/error.hpp>

#include "http_connection.hpp"

namespace orvane::ipc {

using http_detail::awaitable;

// Defaulted here, where Impl is a complete type, because unique_ptr needs that to destroy it.
HttpStream::HttpStream() = default;
HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

std::uint16_t HttpStream::status() const noexcept { return impl_ ? impl_->status : 0; }

awaitable<std::optional<std::string>> HttpStream::next(std::optional<std::chrono::nanoseconds> idle) {
  if (!impl_) co_return std::nullopt;
  Impl& st = *impl_;
  if (st.done || st.parser->is_done()) co_return std::nullopt;
  std::string piece(8192, '\0');
  for (;;) {
    st.parser->get().body().data = piece.data();
    st.parser->get().body().size = piece.size();
    auto ec = co_await st.conn->read_some(*st.parser, idle);
    // The buffer is full, which is no failure: its bytes are returned and the next call lends a
    // new one.
    if (ec == http_detail::http::error::need_buffer) ec = {};
    if (ec) {
      st.done = true;
      if (idle && ec == boost::beast::error::timeout)
        throw HttpClientError::body("nothing received for " + http_detail::seconds_text(*idle));
      throw HttpClientError::body(ec.message());
    }
    // Beast leaves the unused room in size: 5000 left of 8192 means 3192 bytes arrived.
    const std::size_t n = piece.size() - st.parser->get().body().size;
    if (st.parser->is_done()) st.done = true;
    if (n > 0) {
      piece.resize(n);
      co_return piece;
    }
    // Nothing arrived but the body goes on, so read again: an empty piece is never returned.
    if (st.done) co_return std::nullopt;
  }
}

}  // namespace orvane::ipc
