/*
 * Serves the legacy protocol, in which a connection carries one JSON command line and gets one
 * JSON line back. The accept loop starts a task per connection, which turns away non-loopback TCP
 * peers, reads the command under a time limit, sends it through the command channel with a reply
 * channel of its own, and writes the reply. Failures travel as LegacyServerError up to that task,
 * which logs them. The rest publishes the transport in a discovery file and cleans up the socket
 * and discovery files when the server object goes.
 */
#include "orvane/server/legacy_server.hpp"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/listener.hpp"

namespace orvane::server {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::server";
constexpr std::size_t kReadBuffer = 8192;

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& e) {
  const auto address = e.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), e.port())
                         : fmt::format("{}:{}", address.to_string(), e.port());
}

// Device and inode together tell one file from another that later takes the same path. lstat looks
// at the path itself, so a symbolic link is identified as the link and not as its target. Any
// lstat failure gives nullopt, not just a missing file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

// The connection task of the accept loop: loopback peers only, one exchange, failures logged.
boost::asio::awaitable<void> serve_peer(core::TransportStream stream, CommandSender commands) {
  // Streams that are not TCP have no peer address to check and go straight to the exchange.
  if (auto* tcp = stream.as_tcp()) {
    boost::system::error_code ec;
    const auto peer = tcp->remote_endpoint(ec);
    // The peer may already have disconnected, and without an address the loopback check cannot be
    // made, so the connection is dropped.
    if (ec) co_return;
    const std::string peer_text = endpoint_text(peer);
    log::debug(kTarget, "TCP connection from: {}", peer_text);
    if (!is_loopback_peer(peer.address())) {
      log::warn(kTarget, "closing TCP connection from non-loopback peer {}", peer_text);
      co_return;
    }
  }
  try {
    // The awaitable is made in a statement of its own because GCC 12 can destroy the arguments of
    // a coroutine called inside a co_await expression twice.
    auto exchange = handle_tcp_connection(std::move(stream), std::move(commands));
    co_await std::move(exchange);
  } catch (const LegacyServerError& e) {
    log::warn(kTarget, "TCP connection error: {}", e.what());
  }
}

// The parameters are taken by value and live in the coroutine frame. The lambdas below refer to
// them and to the task by reference, so both branches must have ended before the inner block is
// left.
boost::asio::awaitable<void> accept_loop(core::TransportListener listener, CommandSender commands,
                                         ShutdownReceiver shutdown, boost::asio::any_io_executor executor) {
  {
    // Each accepted connection gets its own copy of the sender through the task.
    ConnectionTask task = [commands](core::TransportStream s) { return serve_peer(std::move(s), commands); };
    auto shutdown_wait = [&shutdown](std::stop_token stop) -> boost::asio::awaitable<void> {
      auto next = shutdown.recv(std::move(stop));  // a message or the end of every sender
      (void)co_await std::move(next);
    };
    auto accept = [&](std::stop_token stop) {
      return accept_connections(listener, executor, std::move(stop), kTarget, task);
    };
    auto either = core::first_of(shutdown_wait, accept);
    co_await std::move(either);
  }
  log::info(kTarget, "TCP IPC server shutting down");
}

}  // namespace

// This text is also the content of the discovery file, so its form, such as unix:/run/a.sock, is
// what readers of that file have to parse.
std::string IpcTransport::display() const {
  if (const auto* u = std::get_if<Unix>(&where)) return "unix:" + u->path.string();
  const auto& t = std::get<Tcp>(where);
  return "tcp:" + core::socket_addr_string(t.address, t.port);
}

bool is_loopback_peer(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

// Returns at once; the loop is detached, so nothing can wait for it, and the shutdown receiver is
// the way to stop it.
void spawn_tcp_listener(boost::asio::any_io_executor executor, core::TransportListener listener, CommandSender commands,
                        ShutdownReceiver shutdown) {
  auto loop = accept_loop(std::move(listener), std::move(commands), std::move(shutdown), executor);
  boost::asio::co_spawn(executor, std::move(loop), boost::asio::detached);
}

// Owns the stream for the whole exchange, since the implementation holds just a reference to it.
boost::asio::awaitable<void> handle_tcp_connection(core::TransportStream stream, CommandSender commands) {
  auto exchange = handle_connection_impl(stream, std::move(commands));
  co_await std::move(exchange);
}

// Runs the exchange in strict order: read, check, parse, dispatch, await the reply, write. A
// failure at any step throws before the next one begins, and the peer gets no error line for it.
boost::asio::awaitable<void> handle_connection_impl(core::TransportStream& stream, CommandSender commands,
                                                    std::chrono::nanoseconds read_limit) {
  std::string line;
  // Kept rather than thrown on the spot, so that a passed deadline can still replace the message.
  std::optional<std::string> read_failure;
  {
    // The clock closes the stream when the command is late; the read then fails.
    ipc::Deadline deadline(stream, read_limit, co_await boost::asio::this_coro::executor);
    StreamReader reader(stream, kReadBuffer);
    try {
      // A stream that ends without data leaves the line empty, and the parser then gets the empty
      // text. A last line without its line feed is accepted.
      const auto status = co_await reader.read_line(line, max_line_len);
      if (status == StreamReader::LineStatus::TooLong) read_failure = fmt::format("line exceeds {} bytes", max_line_len);
    } catch (const boost::system::system_error& e) {
      read_failure = e.code().message();
    }
    // Comes after the read's own error: a late command makes the read fail because the stream was
    // closed, and the time limit is the cause worth reporting.
    if (deadline.disarm()) read_failure = "no command within " + ipc::duration_text(read_limit);
  }
  if (!read_failure && !core::env::is_valid_utf8(line)) read_failure = "stream did not contain valid UTF-8";
  if (read_failure) throw LegacyServerError::io("Failed to read command: " + *read_failure);

  IpcCommand command;
  try {
    command = core::serial::read_json<IpcCommand>(line);
  } catch (const core::serial::ReadError& e) {
    throw LegacyServerError::parse(std::string("Failed to parse command: ") + e.what());
  }
  log::debug(kTarget, "Received IPC command: {}", command.name());

  // The reply channel belongs to this request alone. Its sender moves into the request, so a
  // handler that drops the request unanswered ends the wait below with no value, reported as a
  // closed channel.
  auto [reply_tx, reply_rx] = core::make_unbounded_channel<IpcResponse>();
  if (!commands.send(CommandRequest{std::move(command), std::move(reply_tx)})) throw LegacyServerError::channel_closed();
  auto reply_wait = reply_rx.recv();
  auto reply = co_await std::move(reply_wait);
  if (!reply) throw LegacyServerError::channel_closed();

  std::string out;
  out.reserve(128);
  // The whole reply is built before anything is written, so a failed serialization sends no
  // partial line.
  try {
    core::serial::append_json(out, reply.value());
  } catch (const std::exception& e) {
    throw LegacyServerError::serialize(std::string("Failed to serialize response: ") + e.what());
  }
  out += '\n';
  std::optional<std::string> write_failure;
  try {
    co_await stream.write_all(boost::asio::buffer(out));
  } catch (const boost::system::system_error& e) {
    write_failure = e.code().message();
  }
  if (write_failure) throw LegacyServerError::io("Failed to write response: " + *write_failure);
}

// Shared by the writer and the destructor, which must agree on the path.
std::filesystem::path discovery_file_path() {
  return core::platform_dirs::runtime_dir() / core::constants::network::ecosystem_runtime_dir_name() /
         "orvane-ipc-port";
}

void write_discovery_file(const IpcTransport& transport) {
  const std::filesystem::path path = discovery_file_path();
  std::error_code ec;
  // The result is true just when a directory was created, so an existing one keeps its permissions
  // and a new one is limited to its owner. A failed creation returns false with ec set, which the
  // check below catches along with a failed permission change.
  if (std::filesystem::create_directories(path.parent_path(), ec)) {
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  }
  if (ec) throw LegacyServerError::discovery("Failed to create runtime dir: " + ec.message());
  const std::string text = transport.display();
  // Placed in the target's own directory because a rename is atomic only within one file system.
  const std::filesystem::path temp = path.parent_path() / ".orvane-ipc-port";
  // What writers killed before their rename left behind; a write of this moment keeps its file.
  core::detail::remove_stale_temp_files(temp, core::detail::kStaleTempAge);
  core::detail::AtomicWriteError error{};
  if (!core::detail::write_file_atomic(path, temp, text, error)) {
    throw LegacyServerError::discovery("Failed to write discovery file: " + error.code.message());
  }
  log::info(kTarget, "📝 Discovery file written: {}", path.string());
  log::info(kTarget, "   Transport: {}", text);
}

// The socket must already be bound here: if its file does not exist yet, no identity is recorded
// and the destructor leaves the path alone.
IpcServer::IpcServer(IpcTransport transport) : transport_(std::move(transport)) {
  if (const auto* u = std::get_if<IpcTransport::Unix>(&transport_.where)) socket_identity_ = file_identity(u->path);
}

// Cleanup failures are logged, not thrown. A file that is already gone is no failure: remove then
// returns false with ec clear, and no warning is written.
IpcServer::~IpcServer() {
  std::error_code ec;
  if (const auto* u = std::get_if<IpcTransport::Unix>(&transport_.where)) {
    // Only the file this server's socket made: a later server's socket at that path stays.
    if (socket_identity_ && file_identity(u->path) == socket_identity_ && !std::filesystem::remove(u->path, ec) && ec) {
      log::warn(kTarget, "Failed to remove socket file: {}", ec.message());
    }
  }
  const std::filesystem::path discovery = discovery_file_path();
  if (!file_identity(discovery)) return;
  if (!std::filesystem::remove(discovery, ec) && ec) {
    const auto error = LegacyServerError::discovery("Failed to remove discovery file: " + ec.message());
    log::warn(kTarget, "Failed to remove discovery file: {}", error.what());
  }
}

}  // namespace orvane::server
