#pragma once
// The one way in to Asio: Boost 1.74's awaitable.hpp uses std::exchange without including
// <utility>, so every file that reaches Asio includes this header before any Asio header.

#include <utility>

#include <boost/asio/awaitable.hpp>
