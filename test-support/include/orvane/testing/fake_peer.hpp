#pragma once
// The one scriptable fake peer of the tests: a listener on a temporary Unix socket or on loopback
// TCP (optionally with TLS) that plays the other services of the ecosystem. Each accepted
// connection takes the next script of the queue (the last one repeats); a script says what to
// read (a line, an HTTP request, a length-prefixed frame, nothing), how long to wait, what to write
// back and whether to close, stay silent or keep serving the connection.
//
//   orvane::testing::TempDir dir;
//   auto peer = FakePeer::unix_socket(dir.file("svc.sock"), {Script::canned(R"({"result":1,"id":{id}})")});
//   ... call it ...
//   EXPECT_EQ(peer.requests().size(), 1u);
//
// In reply texts, "{id}" stands for the JSON "id" member of the request line (written as JSON).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/testing/temp_dir.hpp"

namespace orvane::testing {

struct Script {
  enum class Read : std::uint8_t {
    Line,         // up to and including the first line feed (or the end of the stream)
    HttpRequest,  // request line, headers and a Content-Length body
    Frame,        // a 4-byte big-endian length and that many bytes
    Nothing,
  };
  enum class After : std::uint8_t {
    Close,      // close the connection after the reply
    Silence,    // write nothing more; hold the connection open until the client goes
    KeepAlive,  // read the next request on the same connection with the same script
    Hold,       // neither read nor close: the client's writes back up until the peer stops
  };

  Read read = Read::Line;
  std::chrono::milliseconds delay{0};
  /// The bytes written after the delay, made from the request (the line without its line
  /// feed, the whole HTTP request, or the frame payload); none writes nothing.
  std::function<std::optional<std::string>(const std::string& request)> reply;
  /// Replies written as a sequence of pieces with `delay` before each (streamed bodies).
  std::vector<std::string> pieces;
  After after = After::Close;

  // JSON-RPC line peers.
  /// The line, "{id}" filled in, followed by a line feed.
  static Script canned(std::string line);
  /// The text without a line end, then close.
  static Script no_line_end(std::string text);
  /// One JSON line of `bytes` bytes (a result string padded with 'x'), with the request's id.
  static Script huge_line(std::size_t bytes);
  /// A result answer whose id is not the request's.
  static Script wrong_id();
  /// {"jsonrpc":"2.0","result":<result>,"error":null,"id":...}
  static Script error_null(std::string result_json = "true");
  /// Bytes that are no JSON, ended by a line feed.
  static Script garbage();
  /// Reads the request and never answers.
  static Script silence(Read read = Read::Line);
  /// Accepts and closes at once, reading nothing.
  static Script early_close();
  /// Accepts and then neither reads nor closes (a stalled subscriber).
  static Script stall();
  /// The canned line after a delay.
  static Script delayed(std::chrono::milliseconds delay, std::string line);
  /// Reads one line and answers nothing, closing at once (push-notification listeners).
  static Script sink();
  /// Any reply made from the request text.
  static Script respond(std::function<std::optional<std::string>(const std::string& request)> fn,
                        Read read = Read::Line);

  // HTTP/1.1 peers.
  /// An HTTP response with Content-Length; `keep_alive` serves further requests on the connection.
  static Script http(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                     bool keep_alive = false);
  /// A chunked response whose body arrives in `chunks`, `gap` apart; the connection then stays
  /// open when `hold_open`.
  static Script http_chunked(int status, std::vector<std::string> chunks, std::chrono::milliseconds gap,
                             bool hold_open = false);

  // Length-prefixed frame peers (binary RPC): `fn` maps each request payload to a reply payload
  // (framed on the way out); none closes the connection. Keeps serving the connection.
  static Script frames(std::function<std::optional<std::string>(const std::string& payload)> fn);
};

/// The "id" member of a JSON request line as JSON text ("null" when absent or unreadable).
std::string request_id_json(const std::string& request_line);

class FakePeer {
 public:
  /// Listens on a Unix socket at `path` (mode 0600).
  static FakePeer unix_socket(std::filesystem::path path, std::vector<Script> scripts);
  /// Listens on `host` (127.0.0.1 or ::1), an ephemeral port.
  static FakePeer tcp(std::vector<Script> scripts, std::string host = "127.0.0.1");
  /// TCP with TLS under a fresh self-signed certificate for localhost, 127.0.0.1 and ::1.
  static FakePeer tls(std::vector<Script> scripts, std::string host = "127.0.0.1");

  FakePeer(FakePeer&&) noexcept;
  FakePeer& operator=(FakePeer&&) noexcept;
  ~FakePeer();

  std::uint16_t port() const;
  const std::filesystem::path& socket_path() const;
  /// "http://127.0.0.1:<port>" (or https, or the bracketed IPv6 form).
  std::string base_url() const;
  /// The certificate of a TLS peer, PEM.
  const std::string& certificate_pem() const;

  /// The requests read so far, in arrival order.
  std::vector<std::string> requests() const;
  std::size_t connections() const;
  /// Waits (at most `limit`) until `n` requests have been read; false when the limit passed.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  /// Replaces the script queue for connections accepted from now on.
  void set_scripts(std::vector<Script> scripts);
  /// Stops listening and drops every open connection.
  void stop();

  struct State;

 private:
  explicit FakePeer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::testing
