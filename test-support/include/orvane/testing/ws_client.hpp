#pragma once
// A minimal WebSocket client on a blocking loopback socket: the handshake, masked frames out of
// any size and kind, unmasked frames in.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::testing {

class WsClient {
 public:
  /// Connects to 127.0.0.1:`port` and asks for `path`; `receive_buffer` (bytes) when not 0.
  WsClient(int port, const std::string& path, const std::string& origin = "", int receive_buffer = 0);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  /// The status of the handshake answer (101 when upgraded, 0 when there was none).
  int status() const { return status_; }
  int fd() const { return fd_; }
  /// Reads give up after this many seconds.
  void set_timeout(int seconds);

  /// False when the socket did not take it all.
  bool send_frame(int opcode, std::string_view payload, bool fin = true);
  bool send_text(std::string_view text) { return send_frame(1, text); }
  /// The next frame: opcode and payload; opcode -1 on a time-out or the end of the socket.
  std::pair<int, std::string> read_frame();
  /// The next message whole (its frames joined), or the next control frame.
  std::pair<int, std::string> read_message();
  /// The code of a close frame's payload (0 when it has none).
  static int close_code(std::string_view payload);
  /// Whether a read met the end of the socket (closed or reset), not a time-out.
  bool ended() const { return ended_; }

 private:
  bool read_exact(void* p, std::size_t n);
  bool fin_ = true;  // of the last frame read
  int fd_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

}  // namespace orvane::testing
