#pragma once
// The small request and response values that handlers see; the HTTP engine stays in the
// library's own sources.

#include "orvane/core/runtime/asio.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane::web {

/// Header fields in arrival (or insertion) order; names compare without regard to ASCII case.
class Headers {
 public:
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  /// Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  /// Adds a field, keeping others of the same name.
  void add(std::string_view name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;  // as sent: "GET", "HEAD", ...
  std::string target;  // the whole request target, query included
  std::string path;    // the target's path, not decoded
  std::string query;   // after "?", not decoded; empty without one
  Headers headers;
  std::string body;
  unsigned version = 11;  // 10 or 11
  /// Path segments captured by "{name}" patterns, percent-decoded.
  std::map<std::string, std::string, std::less<>> params;

  std::string_view param(std::string_view name) const;
  /// The first value of a query parameter, percent-decoded ("+" as a space).
  std::optional<std::string> query_param(std::string_view name) const;
};

/// A file opened for reading, closed with its last holder.
class OpenFile {
 public:
  explicit OpenFile(int fd) noexcept : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

/// A file sent from disk in chunks: `length` bytes from `offset`.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  /// The file as it was found and checked; `path` is opened again where there is none.
  std::shared_ptr<const OpenFile> open;
};

/// The writing end of a streamed body (server-sent events).
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  /// Sends the bytes at once; false when the client is gone or too slow.
  virtual boost::asio::awaitable<bool> write(std::string bytes) = 0;
  /// Triggered when the server drains: the stream should end.
  virtual std::stop_token stop() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
};

/// An accepted WebSocket, as a handler uses it. One read and one send may run at a time, on
/// `executor()`.
class WebSocket {
 public:
  struct Message {
    bool text = true;
    std::string data;
    /// Past the route's message limit when it answers such messages itself: nothing of it is
    /// kept, and the socket serves one more send (the refusal) before it closes.
    bool too_long = false;
  };
  virtual ~WebSocket() = default;
  /// The next data message; none once the peer closed, failed or the server drains, or once
  /// `stop` is triggered (the socket is then of no further use). Pings are answered underneath.
  virtual boost::asio::awaitable<std::optional<Message>> read(std::stop_token stop = {}) = 0;
  /// False when the socket is gone or the write stalled.
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  /// The same for a binary message.
  virtual boost::asio::awaitable<bool> send_binary(std::string bytes) = 0;
  virtual std::stop_token stop() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
};

using StreamFn = std::function<boost::asio::awaitable<void>(StreamWriter&)>;
using SocketFn = std::function<boost::asio::awaitable<void>(WebSocket&)>;

/// The encoded forms of a body that never changes, each made on first use and kept for every
/// later answer.
class EncodedForms {
 public:
  explicit EncodedForms(std::string_view body) : body_(body) {}
  std::string_view body() const { return body_; }
  /// The form in slot `slot` (below 4), made by `make` once; none when making it failed.
  const std::optional<std::string>& get(std::size_t slot,
                                        const std::function<std::optional<std::string>(std::string_view)>& make) const;

 private:
  std::string_view body_;  // static storage
  mutable std::array<std::once_flag, 4> once_;
  mutable std::array<std::optional<std::string>, 4> forms_;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  /// Sent instead of `body` when set.
  std::optional<FileBody> file;
  /// A body written over time (chunked); instead of `body`.
  StreamFn stream;
  /// Set by a WebSocket route: the server completes the upgrade and runs this.
  SocketFn websocket;
  std::size_t websocket_message_limit = 16u << 20;
  /// A message past the limit reaches the handler as `too_long`, so that it can say why before
  /// the socket closes; otherwise the socket closes at once (1009).
  bool websocket_refuses_long = false;
  /// Set by layers that already chose an encoding, or by handlers that forbid one.
  bool no_compress = false;
  /// Set by a handler whose body is always the same: compression uses the forms kept there
  /// while `body` still equals their source.
  std::shared_ptr<const EncodedForms> encoded;
  /// Set for a body that is a file's content: its path and identity (device, inode, size,
  /// times), under which its compressed forms are kept.
  std::string file_identity;
  /// Set by a handler whose status-200 answer to a GET of the same target, carrying no headers
  /// but Host, User-Agent, Accept, Accept-Language, Accept-Encoding, Connection, Cache-Control
  /// and Pragma, stays these bytes for as long as this returns true (whatever those headers say;
  /// the layers' choice of encoding is kept apart): the server may send them again without
  /// running the handler. Called on any connection thread.
  std::function<bool()> unchanged;
};

/// Status with a plain-text body ("text/plain; charset=utf-8").
Response text_response(unsigned status, std::string body);
/// Status 200, "application/json".
Response json_response(std::string body);
/// Status with no body and no content type.
Response empty_response(unsigned status);

/// Decodes "%XX" escapes; none when an escape is malformed. `plus_space` reads "+" as " ".
std::optional<std::string> percent_decode(std::string_view text, bool plus_space = false);
/// Encodes everything outside the unreserved set of URLs (one path segment).
std::string percent_encode_segment(std::string_view text);
bool valid_utf8(std::string_view text);
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);
/// A value that may stand in a header: no control characters but horizontal tab.
bool valid_header_value(std::string_view text);
/// The HTTP date form ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace orvane::web
