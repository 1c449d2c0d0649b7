#pragma once
// The `headless` mode: prints a banner and the size of the shared graph, then ends. It opens no
// listener; the listen text and the worker count are only reported by dispatch.

#include "orvane/core/runtime/asio.hpp"

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "data_service/data_service.hpp"
#include "output.hpp"

namespace orvane::headless_mode {

/// Writes the report to `out`; a failed write ends the mode with AppError (Io).
boost::asio::awaitable<void> run_with_output(DataHandle data, OutputStream& out);

/// `run_with_output` on standard output.
boost::asio::awaitable<void> run(std::string bind, DataHandle data, std::size_t workers);

}  // namespace orvane::headless_mode
