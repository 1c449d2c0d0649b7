#pragma once
// The `tui` mode: the terminal interface over the process's terminal.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "data_service/data_service.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::tui_mode {

/// 1000 ms divided by the rate, in whole milliseconds (the rate is 1 to 1000).
std::chrono::milliseconds tick_period(std::uint32_t refresh_rate);

/// Logs the start, reads one data snapshot to log its size, then runs the interface on a thread
/// of the blocking pool until the user quits. Throws AppError (Tui) with the interface's error.
boost::asio::awaitable<void> run(std::optional<std::string> scenario, std::uint32_t refresh_rate, DataHandle data_service,
                                 core::Runtime& runtime);

}  // namespace orvane::tui_mode
