#pragma once
// The failure of the orchestration runtime's client.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::api {

class QuenmarClientError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    OfflineModeUnavailable,
    Connection,
    ApiError,
    Parse,
    SocketNotFound,
    ConnectionFailed,
    Io,
    JsonRpc,
    NoResult,
  };

  static QuenmarClientError offline_mode_unavailable();
  /// "Failed to connect to Quenmar at {url}: {error}"
  static QuenmarClientError connection(std::string url, std::string http_error);
  /// "Quenmar API returned error status: {status}\nURL: {url}"
  static QuenmarClientError api_error(std::uint16_t status, std::string url);
  static QuenmarClientError parse(std::string message);
  static QuenmarClientError socket_not_found(std::string message);
  static QuenmarClientError connection_failed(std::string message);
  static QuenmarClientError io(std::string message);
  static QuenmarClientError json_rpc(std::string message);
  static QuenmarClientError no_result();

  Kind kind() const noexcept { return kind_; }
  /// The URL of Connection and ApiError; the message of the text variants.
  const std::string& detail() const noexcept { return detail_; }
  /// The HTTP status of ApiError, else 0.
  std::uint16_t status() const noexcept { return status_; }

 private:
  QuenmarClientError(Kind kind, std::string what, std::string detail, std::uint16_t status = 0)
      : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)), status_(status) {}
  Kind kind_;
  std::string detail_;
  std::uint16_t status_;
};

}  // namespace orvane::api
