#pragma once
// The software display's frame senders: the frames it is given, served to viewers on a TCP
// port, either as binary WebSocket messages or over the RFB protocol (versions 3.3, 3.7 and 3.8,
// raw encoding, VNC authentication). Both bind loopback unless told otherwise, refuse to start without a
// secret, take a bounded number of viewers and drop a viewer that falls too far behind.

#include <utility>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace orvane::ui::display {

/// One frame: RGBA rows top to bottom, width x height x 4 bytes.
struct Frame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

/// How the VNC sender slows a source (loopback as a whole, an IPv6 /64, an IPv4 address) that
/// keeps giving wrong passwords. Every try is checked; a right one is answered at once.
struct AuthLimits {
  /// Failures from one source answered at once.
  std::size_t free_tries = 3;
  /// The hold of a wrong answer after those; it doubles with each further failure.
  std::chrono::milliseconds first_delay{500};
  std::chrono::milliseconds max_delay{5000};
  /// A run of failures ends this long after its last one; its count is logged then.
  std::chrono::milliseconds quiet{60'000};
  /// Wrong answers of one source held at once. A held answer keeps its lane to the end of its
  /// hold, also when its viewer leaves; a try finding every lane taken waits for one before its
  /// check. So a source gets at most this many checks per hold, and a viewer among fewer
  /// guessing connections than this is checked at once.
  std::size_t lanes = 6;
  /// The same for every source together.
  std::size_t listener_free_tries = 12;
  std::size_t listener_lanes = 24;
};

struct SenderSettings {
  std::string bind_host = "127.0.0.1";
  /// 0 takes a free port (see `FrameSender::port`).
  std::uint16_t port = 0;
  /// The WebSocket's URL token, or the VNC password (its first 8 bytes count, as the protocol has it).
  std::string secret;
  std::size_t max_viewers = 4;
  /// Frame bytes waiting for one viewer; past it that viewer is dropped.
  std::size_t max_queued_bytes = 64u << 20;
  /// A handshake step or a frame write that takes longer drops the viewer.
  std::chrono::milliseconds io_timeout{10'000};
  AuthLimits auth;
  /// The wait before accepting again when the process is out of descriptors.
  std::chrono::milliseconds accept_pause{100};

  /// WEBSOCKET_PORT (8765), WEBSOCKET_BIND_HOST and WEBSOCKET_TOKEN.
  static SenderSettings websocket_from_env();
  /// VNC_PORT (5900), VNC_BIND_HOST and VNC_PASSWORD.
  static SenderSettings vnc_from_env();
};

class FrameSender {
 public:
  enum class Kind : std::uint8_t { WebSocket, Vnc };

  /// Binds and starts serving on `executor`. Without a secret, or when the address cannot be
  /// bound, nothing starts: the error text says why.
  static std::unique_ptr<FrameSender> start(Kind kind, boost::asio::any_io_executor executor, SenderSettings settings,
                                            std::string& error);

  virtual ~FrameSender() = default;
  /// Hands the frame to every viewer (and to those who connect later). Any thread.
  virtual void send(std::shared_ptr<const Frame> frame) = 0;
  /// Viewers connected now.
  virtual std::size_t viewers() const = 0;
  virtual std::uint16_t port() const = 0;
  /// Closes the listener and every viewer and waits until they are gone. Not from a thread of
  /// the executor's own.
  virtual void stop() = 0;
};

}  // namespace orvane::ui::display
