#pragma once
// The DiscoveryError that an awaitable ends with (a test failure when it ends without one).

#include <utility>

#include "orvane/discovery/error.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::discovery::test_support {

template <class T> DiscoveryError expect_error(boost::asio::awaitable<T> task) {
  return orvane::testing::catch_error<DiscoveryError>(std::move(task)).value_or(DiscoveryError::retries_exhausted());
}

}  // namespace orvane::discovery::test_support
