#pragma once
// The discovery clients' use of the bounded exchange of the IPC library: one line out, one line
// back, each step with a deadline and the answer capped at 16 MiB. What is added here is the
// discovery side's reading of its failures (including answers that are not UTF-8) and the check
// of candidate sockets.

#include <utility>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "orvane/ipc/exchange.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/ipc/json_rpc_call.hpp"

namespace orvane::discovery::detail {

using Duration = ipc::Duration;
using LineLimits = ipc::ExchangeLimits;

class ExchangeFailure : public std::runtime_error {
 public:
  enum class Cause : std::uint8_t {
    ConnectTimeout,
    ConnectFailed,  // connect_transport failed; what() is the transport error's text
    WriteTimeout,
    WriteFailed,
    ReadTimeout,
    ReadFailed,  // the operating system's error, an over-long line or a line that is not UTF-8
  };
  ExchangeFailure(Cause cause, std::string text, std::error_code code = {})
      : std::runtime_error(std::move(text)), cause_(cause), code_(code) {}
  Cause cause() const noexcept { return cause_; }
  std::error_code code() const noexcept { return code_; }

 private:
  Cause cause_;
  std::error_code code_;
};

/// Connects to the Unix socket at `path`, writes `line` (which carries its own line feed), reads
/// up to the first line feed or to the end of the stream; the line feed is not returned. Throws
/// ExchangeFailure.
boost::asio::awaitable<std::string> exchange_line(std::filesystem::path path, std::string line, LineLimits limits);

/// One JSON-RPC call through the IPC library's helper to the Unix socket at `path`. Transport
/// failures (and answers that are not UTF-8) as ExchangeFailure; ipc::JsonRpcWriteError and
/// core::serial::ReadError (the strict reader's message) as they come.
boost::asio::awaitable<ipc::JsonRpcReply> call_json_rpc(std::filesystem::path path, ipc::JsonRpcRequest request,
                                                        LineLimits limits, ipc::JsonRpcCallOptions options = {});

/// The discovery error of a failed exchange with the socket at `endpoint`: a connect time-out or
/// an I/O error by default; each client names its own write and read time-outs and, where a
/// refused connection means more than an I/O error, that error.
[[noreturn]] void throw_discovery_error(const ExchangeFailure& failure, const std::filesystem::path& endpoint,
                                        DiscoveryError write_timeout, DiscoveryError read_timeout,
                                        std::optional<DiscoveryError> refused = std::nullopt);

/// Connects within `limit` and closes at once. Throws ExchangeFailure (ConnectTimeout, ConnectFailed).
boost::asio::awaitable<void> try_connect(std::filesystem::path path, Duration limit);

/// True when `path` exists (its metadata can be read, links followed) and, when it lies in a
/// directory that other users may write to (such as /tmp), it is owned by this user or root.
bool usable_candidate(const std::filesystem::path& path);

}  // namespace orvane::discovery::detail
