#pragma once
// "This must fail with that error": runs a piece of code (or a coroutine, to its end) and hands
// back the error of type E it ended with; a test failure when it ended without one. Coroutines
// go through the overload in run_async.hpp.
//
//   auto e = catch_error<HttpClientError>([&] { client.parse(text); });
//   ASSERT_TRUE(e);
//   EXPECT_EQ(e->kind(), HttpClientError::Kind::Timeout);
//   EXPECT_EQ(error_text<ReadError>([&] { read_json<T>("[1,]"); }), "trailing comma at line 1 column 4");

#include <concepts>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace orvane::testing {

/// The E that `fn()` throws; nullopt (and, unless `quiet`, a test failure) when it returns.
/// Other exceptions pass through.
template <class E, class F>
  requires std::invocable<F&>
std::optional<E> catch_error(F&& fn, bool quiet = false) {
  try {
    (void)fn();
  } catch (const E& e) {
    return e;
  }
  if (!quiet) ADD_FAILURE() << "no error of the expected type was thrown";
  return std::nullopt;
}

/// The what() text of the E that `fn()` throws, "" when it returns (no test failure: "" is the
/// expected answer of the cases that must succeed).
template <class E, class F>
  requires std::invocable<F&>
std::string error_text(F&& fn) {
  const auto e = catch_error<E>(std::forward<F>(fn), true);
  return e ? std::string(e->what()) : std::string();
}

}  // namespace orvane::testing
