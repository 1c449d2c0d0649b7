#pragma once
// The DiscoveryError that an awaitable ends with (a test failure when it ends without one).

#include <utility>

#include <gtest/gtest.h>

#include "orvane/discovery/error.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::discovery::test_support {

template <class T> DiscoveryError expect_error(boost::asio::awaitable<T> task) {
  try {
    orvane::testing::run_async(std::move(task));
  } catch (const DiscoveryError& e) {
    return e;
  }
  ADD_FAILURE() << "no DiscoveryError";
  return DiscoveryError::retries_exhausted();
}

}  // namespace orvane::discovery::test_support
