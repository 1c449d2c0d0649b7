/*
 * Speaks just enough WebSocket over a blocking loopback socket to test a server. The constructor
 * connects and sends the upgrade request; after that, frames can be sent and read. Failures show
 * in return values: a failed read gives opcode -1, and `ended_` then tells a lost connection from
 * a mere timeout.
 */
#include "orvane/testing/ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::testing {

WsClient::WsClient(int port, const std::string& path, const std::string& origin, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, so that it already shapes the window offered in the handshake.
  if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  set_timeout(5);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  req += "\r\n";
  ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  // Read byte by byte so that a frame sent right behind the headers stays in the socket for
  // `read_frame`.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head += c;
  // The code starts behind HTTP/1.1 and a space, at offset 9; an answer of 12 bytes or less counts
  // as status 0.
  status_ = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

WsClient::~WsClient() {
  if (fd_ >= 0) ::close(fd_);
}

void WsClient::set_timeout(int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool WsClient::send_frame(int opcode, std::string_view payload, bool fin) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
  const std::uint64_t n = payload.size();
  // Up to 125 the length sits in the second byte itself; 126 and 127 announce 2 or 8 further
  // bytes, highest first. A length of 300 becomes 126, 1, 44. The top bit marks the payload as
  // masked.
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  // The receiver undoes the mask by the same XOR: a leading letter a, 0x61, travels as 0x60.
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  std::size_t sent = 0;
  while (sent < f.size()) {
    const ssize_t k = ::send(fd_, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

std::pair<int, std::string> WsClient::read_frame() {
  unsigned char h[2];
  if (!read_exact(h, 2)) return {-1, {}};
  // Frames from the server are expected unmasked: the mask bit is dropped and no key is read.
  std::uint64_t n = h[1] & 0x7F;
  if (n >= 126) {
    unsigned char e[8];
    const std::size_t len = n == 126 ? 2 : 8;
    if (!read_exact(e, len)) return {-1, {}};
    n = 0;
    for (std::size_t i = 0; i < len; ++i) n = (n << 8) | e[i];
  }
  std::string payload(n, '\0');
  if (n && !read_exact(payload.data(), n)) return {-1, {}};
  fin_ = (h[0] & 0x80) != 0;
  return {h[0] & 0x0F, payload};
}

std::pair<int, std::string> WsClient::read_message() {
  auto first = read_frame();
  if (first.first == -1 || first.first >= 8) return first;
  while (!fin_) {
    auto next = read_frame();
    if (next.first == -1) return next;
    if (next.first >= 8) continue;  // a control frame between the parts
    first.second += next.second;
  }
  return first;
}

// The code is stored highest byte first: 3 and 232 give 1000. A payload too short to hold one
// gives 0.
int WsClient::close_code(std::string_view payload) {
  if (payload.size() < 2) return 0;
  return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

bool WsClient::read_exact(void* p, std::size_t n) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t got = ::recv(fd_, b, n, 0);
    if (got <= 0) {
      // A receive timeout shows as EAGAIN or EWOULDBLOCK and does not count as the end; an orderly
      // close or another error does.
      ended_ = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return false;
    }
    b += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace orvane::testing
