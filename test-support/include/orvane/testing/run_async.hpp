#pragma once
// Running an awaitable to completion on a private io_context, for tests.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace orvane::testing {

/// Runs `task` on a fresh single-threaded io_context; returns its value or rethrows its error.
template <class T> T run_async(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace orvane::testing
