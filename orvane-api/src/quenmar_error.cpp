/*
 * Builds the client's errors: each factory fixes the kind, puts together the text for what() and
 * stores the bare detail beside it. The constructor is private, so code outside the class has to
 * come through these factories.
 */
#include "orvane/api/quenmar_error.hpp"

namespace orvane::api {

QuenmarClientError QuenmarClientError::offline_mode_unavailable() {
  return {Kind::OfflineModeUnavailable,
          "Offline mode requires test-fixtures feature. Use real Quenmar connection or build with "
          "--features test-fixtures.",
          {}};
}

QuenmarClientError QuenmarClientError::connection(std::string url, std::string http_error) {
  // Put together before the return, while the URL still holds its text; the return then moves it
  // into the detail.
  std::string what = "Failed to connect to Quenmar at " + url + ": " + http_error;
  return {Kind::Connection, std::move(what), std::move(url)};
}

QuenmarClientError QuenmarClientError::api_error(std::uint16_t status, std::string url) {
  std::string what = "Quenmar API returned error status: " + std::to_string(status) + "\nURL: " + url;
  return {Kind::ApiError, std::move(what), std::move(url), status};
}

QuenmarClientError QuenmarClientError::parse(std::string message) {
  // The braces matter: a braced list is evaluated left to right, so the message is copied into the
  // text before it is moved from. The text factories below rely on the same order.
  return {Kind::Parse, "Failed to parse Quenmar response: " + message, std::move(message)};
}

QuenmarClientError QuenmarClientError::socket_not_found(std::string message) {
  return {Kind::SocketNotFound, "Quenmar socket not found: " + message, std::move(message)};
}

QuenmarClientError QuenmarClientError::connection_failed(std::string message) {
  return {Kind::ConnectionFailed, "Failed to connect to Quenmar: " + message, std::move(message)};
}

QuenmarClientError QuenmarClientError::io(std::string message) {
  return {Kind::Io, "Quenmar I/O error: " + message, std::move(message)};
}

QuenmarClientError QuenmarClientError::json_rpc(std::string message) {
  return {Kind::JsonRpc, "Quenmar JSON-RPC error: " + message, std::move(message)};
}

QuenmarClientError QuenmarClientError::no_result() {
  return {Kind::NoResult, "No result field in JSON-RPC response", {}};
}

}  // namespace orvane::api
