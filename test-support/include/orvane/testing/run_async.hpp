#pragma once
// Running a coroutine to its end on a private io_context, for tests.

#include <utility>

#include <concepts>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "orvane/testing/expect_error.hpp"

namespace orvane::testing {

/// Runs `task` on a fresh single-threaded io_context until it and everything it spawned ends;
/// returns its value or rethrows its error.
template <class T> T run_async(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

/// The same for the coroutine made by `make` (a coroutine lambda, kept alive while it runs).
template <class F>
  requires std::invocable<F&>
auto run_async(F&& make) {
  return run_async(make());
}

/// The E that `task` ends with; nullopt and a test failure when it ends without one.
template <class E, class T> std::optional<E> catch_error(boost::asio::awaitable<T> task) {
  return catch_error<E>([&] { return run_async(std::move(task)); });
}

}  // namespace orvane::testing
