#pragma once
// Where a service is reached (`TransportEndpoint`), what can go wrong on the way
// (`TransportError`), and the pure mappings of a socket path onto a pipe name and a TCP port used
// where a peer has no Unix domain sockets. Opening connections and listeners: transport.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace orvane::core {

namespace serial {
class Source;
}

struct TransportEndpoint {
  struct Uds {
    std::filesystem::path path;
    friend bool operator==(const Uds&, const Uds&) = default;
  };
  struct Tcp {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Tcp&, const Tcp&) = default;
  };
  struct MeshRelay {
    std::string peer_id;
    std::string capability;
    friend bool operator==(const MeshRelay&, const MeshRelay&) = default;
  };

  std::variant<Uds, Tcp, MeshRelay> value;

  TransportEndpoint() = default;
  TransportEndpoint(Uds v) : value(std::move(v)) {}
  TransportEndpoint(Tcp v) : value(std::move(v)) {}
  TransportEndpoint(MeshRelay v) : value(std::move(v)) {}

  static TransportEndpoint uds(std::filesystem::path path) { return Uds{std::move(path)}; }
  static TransportEndpoint tcp(std::string host, std::uint16_t port) { return Tcp{std::move(host), port}; }
  static TransportEndpoint mesh_relay(std::string peer_id, std::string capability) {
    return MeshRelay{std::move(peer_id), std::move(capability)};
  }

  /// The endpoint injected by a launcher in TRANSPORT_ENDPOINT (JSON, tagged by "transport").
  /// None when the variable is unset; throws serial::ReadError when its value does not read.
  static std::optional<TransportEndpoint> from_env();

  friend bool operator==(const TransportEndpoint&, const TransportEndpoint&) = default;
};

/// "uds:{path}", "tcp:{host}:{port}", "mesh:{peer_id}/{capability}".
std::string to_string(const TransportEndpoint& endpoint);

/// The JSON form: an object whose "transport" key ("uds", "tcp", "mesh_relay") may stand anywhere
/// among the members, or an array of the tag followed by the members in order.
void read_value(serial::Source& source, TransportEndpoint& endpoint);

/// A system_error whose what() is exactly the text it was made with.
class TransportIoError : public std::system_error {
 public:
  TransportIoError(std::error_code code, std::string text) : std::system_error(code), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

/// A transport failure; what() is its display form:
///   CapabilityNotDiscovered  "capability not discovered: {} (required for this transport)"
///   TransportUnavailable     "transport unavailable: {}"
///   Io                       "connection failed: {}"
class TransportError : public std::runtime_error {
 public:
  enum class Kind { CapabilityNotDiscovered, TransportUnavailable, Io };

  static TransportError capability_not_discovered(std::string capability);
  static TransportError unavailable(std::string message);
  /// The operating system's error; `text` defaults to the error's own message.
  static TransportError io(std::error_code code, std::string text = {});

  Kind kind() const noexcept { return kind_; }
  /// The capability, the message, or the I/O error's text.
  const std::string& detail() const noexcept { return detail_; }
  /// The I/O error (Io only).
  std::error_code code() const noexcept { return code_; }

  /// "CapabilityNotDiscovered { capability: \"x\" }", "TransportUnavailable { message: \"x\" }",
  /// "Io(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })".
  std::string debug_string() const;

  /// The error as an I/O error: CapabilityNotDiscovered becomes "not found" with the text
  /// "capability not discovered: {}", TransportUnavailable "connection refused" with the
  /// message, Io itself.
  TransportIoError into_io_error() const;

 private:
  TransportError(Kind kind, std::string detail, std::error_code code, std::string what);
  Kind kind_;
  std::string detail_;
  std::error_code code_;
};


/// The file name without its last extension ("a.b.sock" -> "a.b", ".sock" stays whole);
/// "unknown" when the path has no file name or the stem is not UTF-8.
std::string uds_path_stem(const std::filesystem::path& path);
/// "\\.\pipe\Kelvaro-{stem}".
std::string uds_path_to_pipe_name(const std::filesystem::path& path);
/// 49152 + SipHash-1-3(zero key, stem bytes + 0xFF) mod 16384.
std::uint16_t uds_path_to_fallback_port(const std::filesystem::path& path);

}  // namespace orvane::core
