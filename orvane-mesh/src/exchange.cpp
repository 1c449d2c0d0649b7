/*
 * Sends one request over a new connection and collects the reply until the peer closes, racing
 * that work against a timer. Whichever finishes first decides the result: the reply text, or an
 * empty optional for the time limit. The loser is told to end through its stop token.
 */
#include "exchange.hpp"

#include <array>
#include <stop_token>

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>

#include "orvane/core/first_of.hpp"
#include "orvane/core/transport.hpp"

namespace orvane::mesh::detail {

namespace asio = boost::asio;

namespace {
// request and options are references into the frame of exchange(), which stays suspended while
// this runs. The stop callback is set only once the stream exists; if the stop came during
// connecting, it fires at once and closes the new stream.
asio::awaitable<std::string> run(core::TransportEndpoint endpoint, const std::string& request,
                                 const ExchangeOptions& options, std::stop_token stop) {
  std::optional<core::TransportStream> stream;
  try {
    stream.emplace(co_await core::connect_transport(endpoint));
  } catch (const core::TransportError& e) {
    if (options.transport_text) throw core::TransportIoError(e.into_io_error().code(), e.what());
    throw e.into_io_error();
  }
  // A stop (the time limit) closes the socket, which ends the pending operation.
  std::stop_callback on_stop(stop, [&] { stream->close(); });
  // Keeps the error number but rebuilds it in the standard system category, with the bare message
  // as text.
  auto io_error = [](const boost::system::system_error& e) {
    return core::TransportIoError(std::error_code(e.code().value(), std::system_category()), e.code().message());
  };
  try {
    co_await stream->write_all(asio::buffer(request));
    if (options.shutdown_write) stream->shutdown();
    std::string reply;
    std::array<char, 8192> buf{};
    for (;;) {
      const std::size_t n = co_await stream->read_some(asio::buffer(buf));
      if (n == 0) break;
      // Checked before appending, so a reply of exactly max_reply bytes is accepted and one more
      // byte fails.
      if (reply.size() + n > options.max_reply)
        throw core::TransportIoError(std::make_error_code(std::errc::message_size),
                                     "reply exceeds " + std::to_string(options.max_reply) + " bytes");
      reply.append(buf.data(), n);
    }
    co_return reply;
  } catch (const boost::system::system_error& e) {
    throw io_error(e);
  }
}
}  // namespace

asio::awaitable<std::optional<std::string>> exchange(core::TransportEndpoint endpoint, std::string request,
                                                     ExchangeOptions options) {
  auto r = co_await core::first_of(
      [&](std::stop_token st) -> asio::awaitable<std::string> {
        co_return co_await run(endpoint, request, options, st);
      },
      [&](std::stop_token st) -> asio::awaitable<bool> { co_return co_await core::sleep_for(options.limit, st); });
  // Index 1 is the timer, the second of the two operations.
  if (r.index == 1) co_return std::nullopt;
  co_return std::move(r.get<0>());
}

}  // namespace orvane::mesh::detail
