/*
 * Wraps the IPC library's socket exchanges for the discovery clients. Its ExchangeError is caught
 * at this boundary and turned into an ExchangeFailure by failure_of, and throw_discovery_error
 * later turns that into the DiscoveryError a client reports. usable_candidate stands apart and
 * filters socket paths before they are tried.
 */
#include <utility>

#include "line_exchange.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/net/transport.hpp"

namespace asio = boost::asio;
using asio::awaitable;

namespace orvane::discovery::detail {

namespace {

using Failure = ExchangeFailure;

// Folds stage and cause into one value: Write with Timeout becomes WriteTimeout, and Write with
// another cause becomes WriteFailed. The text and the code are kept.
Failure failure_of(const ipc::ExchangeError& e) {
  using S = ipc::ExchangeError::Stage;
  using C = ipc::ExchangeError::Cause;
  const bool timeout = e.cause() == C::Timeout;
  switch (e.stage()) {
    case S::Connect:
      return Failure(timeout ? Failure::Cause::ConnectTimeout : Failure::Cause::ConnectFailed, e.what(), e.code());
    case S::Write:
      return Failure(timeout ? Failure::Cause::WriteTimeout : Failure::Cause::WriteFailed, e.what(), e.code());
    // Leaves the switch for the return below, which also gives the function a result after the
    // last case.
    case S::Read: break;
  }
  return Failure(timeout ? Failure::Cause::ReadTimeout : Failure::Cause::ReadFailed, e.what(), e.code());
}

core::TransportEndpoint uds(std::filesystem::path path) { return core::TransportEndpoint::uds(std::move(path)); }

}  // namespace

awaitable<std::string> exchange_line(std::filesystem::path path, std::string line, LineLimits limits) {
  std::string out;
  try {
    out = co_await ipc::exchange_line(uds(std::move(path)), std::move(line), limits);
  } catch (const ipc::ExchangeError& e) {
    throw failure_of(e);
  }
  if (!core::env::is_valid_utf8(out))
    throw Failure(Failure::Cause::ReadFailed, "stream did not contain valid UTF-8",
                  std::make_error_code(std::errc::illegal_byte_sequence));
  co_return out;
}

awaitable<ipc::JsonRpcReply> call_json_rpc(std::filesystem::path path, ipc::JsonRpcRequest request,
                                            LineLimits limits, ipc::JsonRpcCallOptions options) {
  // Set here whatever the caller passed, so that non-UTF-8 answers are refused as they are in
  // exchange_line.
  options.refuse_non_utf8 = true;
  try {
    co_return co_await ipc::call_json_rpc(uds(std::move(path)), std::move(request), limits, std::move(options));
  } catch (const ipc::ExchangeError& e) {
    throw failure_of(e);
  }
}

awaitable<void> try_connect(std::filesystem::path path, Duration limit) {
  try {
    co_await ipc::on_strand(
        [](std::filesystem::path p, Duration l) -> awaitable<void> {
          auto stream = co_await ipc::connect_within(uds(std::move(p)), l);
          stream.close();
        }(std::move(path), limit));
  } catch (const ipc::ExchangeError& e) {
    throw failure_of(e);
  }
}

bool usable_candidate(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  struct stat dir {};
  // A bare name such as "a.sock" has no parent part, so the current directory is examined instead.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Tests the write bit for others: a directory with mode 1777 has it and the owner check below
  // applies, while one with mode 0755 does not.
  const bool shared_dir = ::stat(parent.c_str(), &dir) == 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared_dir) return true;
  return st.st_uid == ::getuid() || st.st_uid == 0;
}

void throw_discovery_error(const ExchangeFailure& failure, const std::filesystem::path& endpoint,
                           DiscoveryError write_timeout, DiscoveryError read_timeout,
                           std::optional<DiscoveryError> refused) {
  using C = ExchangeFailure::Cause;
  switch (failure.cause()) {
    case C::ConnectTimeout: throw DiscoveryError::connection_timeout(endpoint.string());
    case C::ConnectFailed:
      // Stands in for the default I/O error on a ConnectFailed of whatever origin, not just a
      // refusal by the peer.
      if (refused) throw std::move(*refused);
      throw DiscoveryError::io(failure.what(), std::make_error_code(std::errc::connection_refused));
    case C::WriteTimeout: throw std::move(write_timeout);
    case C::ReadTimeout: throw std::move(read_timeout);
    // These leave the switch for the final throw, which keeps the original error code instead of
    // replacing it.
    case C::WriteFailed:
    case C::ReadFailed: break;
  }
  throw DiscoveryError::io(failure.what(), failure.code());
}

}  // namespace orvane::discovery::detail
