#pragma once
// The older line-protocol server: a local peer opens a TCP connection, sends one command as one
// line of JSON, gets one response line, and the connection closes. The server answers nothing
// itself: each command goes, with a reply channel of its own, to whoever holds the command
// receiver. A line that is not a command gets no answer (the connection just closes). Peers
// other than loopback are closed at accept, and the command must arrive within 10 s.
// A discovery file in the ecosystem's runtime directory names where the server listens.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "orvane/core/config/config_types.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/runtime/channel.hpp"
#include "orvane/server/legacy_commands.hpp"

namespace orvane::server {

/// Where a line-protocol server listens.
struct IpcTransport {
  struct Unix { std::filesystem::path path; };
  struct Tcp { core::IpAddress address; std::uint16_t port = 0; };
  std::variant<Unix, Tcp> where;

  /// "unix:{path}" or "tcp:{address}:{port}" (an IPv6 address in brackets).
  std::string display() const;
};

/// The failures of one exchange and of the discovery file; what() is the display text.
class LegacyServerError : public std::runtime_error {
 public:
  enum class Kind { Io, Parse, Serialize, Discovery, ChannelClosed };
  /// "IO error: {}"
  static LegacyServerError io(std::string_view text) { return {Kind::Io, "IO error: " + std::string(text)}; }
  /// "Parse error: {}"
  static LegacyServerError parse(std::string_view text) { return {Kind::Parse, "Parse error: " + std::string(text)}; }
  /// "Serialize error: {}"
  static LegacyServerError serialize(std::string_view text) {
    return {Kind::Serialize, "Serialize error: " + std::string(text)};
  }
  /// "Discovery error: {}"
  static LegacyServerError discovery(std::string_view text) {
    return {Kind::Discovery, "Discovery error: " + std::string(text)};
  }
  /// "Channel closed"
  static LegacyServerError channel_closed() { return {Kind::ChannelClosed, "Channel closed"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  LegacyServerError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
};

/// One command handed to the application, with the sender of its own reply.
struct CommandRequest {
  IpcCommand command;
  core::UnboundedSender<IpcResponse> reply;
};
using CommandSender = core::UnboundedSender<CommandRequest>;
using CommandReceiver = core::Receiver<CommandRequest>;

/// A message on the shutdown channel; dropping every sender ends the accept loop as well.
struct ShutdownRequest {};
using ShutdownSender = core::UnboundedSender<ShutdownRequest>;
using ShutdownReceiver = core::Receiver<ShutdownRequest>;

/// How long a connection may take to send its command line.
inline constexpr std::chrono::seconds legacy_command_limit{10};

/// A loopback peer, an IPv4-mapped IPv6 loopback address included.
bool is_loopback_peer(const boost::asio::ip::address& address);

/// Starts the accept loop on `executor` and returns at once. The loop ends when `shutdown`
/// yields or every shutdown sender is gone; connections still running finish on their own.
void spawn_tcp_listener(boost::asio::any_io_executor executor, core::TransportListener listener, CommandSender commands,
                        ShutdownReceiver shutdown);

/// One exchange on an accepted connection. Throws LegacyServerError; nothing is sent then.
boost::asio::awaitable<void> handle_tcp_connection(core::TransportStream stream, CommandSender commands);
/// The exchange itself: the command line (within `read_limit`), the application's first reply,
/// the response line. Throws LegacyServerError.
boost::asio::awaitable<void> handle_connection_impl(core::TransportStream& stream, CommandSender commands,
                                                    std::chrono::nanoseconds read_limit = legacy_command_limit);

/// "{runtime dir}/{ecosystem dir name}/orvane-ipc-port".
std::filesystem::path discovery_file_path();
/// Replaces the discovery file with the transport's display text. Throws LegacyServerError.
void write_discovery_file(const IpcTransport& transport);

/// A line-protocol server's files. Made once its socket is bound; dropping it removes the
/// discovery file and, for a Unix transport, the socket file if it is still the one that was
/// there when the server was made.
class IpcServer {
 public:
  explicit IpcServer(IpcTransport transport);
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;
  ~IpcServer();

  const IpcTransport& transport() const noexcept { return transport_; }

 private:
  IpcTransport transport_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> socket_identity_;  // device, inode
};

}  // namespace orvane::server
