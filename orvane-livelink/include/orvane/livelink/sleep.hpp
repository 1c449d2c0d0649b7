#pragma once
// How the live-link tasks wait: a timer on the task's executor, or what a test puts in its place.

#include <utility>

#include <chrono>
#include <functional>
#include <stop_token>

#include <boost/asio/awaitable.hpp>

namespace orvane::livelink {

using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;
/// A wait that ends early when its stop is requested.
using StoppableSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds, std::stop_token)>;

/// A steady timer on the calling task's executor.
boost::asio::awaitable<void> timer_sleep(std::chrono::seconds delay);
/// The same, ended at once by a stop requested before or during the wait.
boost::asio::awaitable<void> timer_sleep(std::chrono::seconds delay, std::stop_token stop);

/// The wait after `failures` consecutive failed attempts: 0 for none, then 2^(n−1) s up to 60 s.
std::chrono::seconds reconnect_delay_after_failures(std::uint32_t failures) noexcept;

}  // namespace orvane::livelink
