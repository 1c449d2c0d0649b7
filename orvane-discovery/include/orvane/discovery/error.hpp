#pragma once
// The error of the discovery library: one kind per failure, each with a fixed display text
// (`what()`). Values that the text does not show (codes, causes, endpoints) are still carried.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

namespace orvane::discovery {

/// Why a health check failed. The wrapping arms show the wrapped error's own text.
struct HealthCheckSource {
  enum class Arm : std::uint8_t { Io, Http, Json, Message };
  Arm arm = Arm::Message;
  std::string text;
  std::error_code code;  // Io only

  static HealthCheckSource io(std::string text, std::error_code code) { return {Arm::Io, std::move(text), code}; }
  static HealthCheckSource http(std::string text) { return {Arm::Http, std::move(text), {}}; }
  static HealthCheckSource json(std::string text) { return {Arm::Json, std::move(text), {}}; }
  static HealthCheckSource message(std::string text) { return {Arm::Message, std::move(text), {}}; }
};

/// The values each kind carries, one type per shape (the kinds that share it are listed).
namespace discovery_error {
/// NoProvidersFound.
struct NoProviders {
  std::uint64_t attempted = 0;
  std::string details;
};
/// AllProvidersFailed.
struct ProviderCount {
  std::uint64_t count = 0;
};
/// DiscoveryTimeout, OperationTimeout.
struct Elapsed {
  std::chrono::nanoseconds after{};
};
/// Http, Io, Json: the display text of the underlying error (not shown) and, for Io, its code.
struct Cause {
  std::string text;
  std::error_code code;
};
/// Configuration, InvalidUrl, Integration, NoJsonRpcProviders, MdnsFailed, ScenarioParse, DnsParse.
struct Text {
  std::string text;
};
/// DiscoveryServiceNotFound, NerithApiNotFound: where the service was looked for.
struct LookingFor {
  std::string where;
};
/// PoolExhausted, ConnectionTimeout, WriteTimeout, ReadTimeout.
struct Endpoint {
  std::string endpoint;
};
/// HealthCheckFailed.
struct HealthCheck {
  std::string provider;
  std::string endpoint;
  HealthCheckSource source;
};
/// ProviderErrorStatus.
struct ErrorStatus {
  std::uint16_t status = 0;
  std::optional<std::string> endpoint;
};
/// RpcTimeout.
struct Method {
  std::string method;
};
/// FileRead.
struct FileRead {
  std::string path;
  Cause cause;
};
/// JsonRpc.
struct RpcError {
  std::string message;
  std::optional<std::int32_t> code;
};
/// RequestIdMismatch: `got` is the received id as compact JSON text.
struct IdMismatch {
  std::uint64_t expected = 0;
  std::string got;
};
/// NoResult, ExpectedArray: the text appended to the message (" of connections").
struct Context {
  std::string context;
};
/// MissingField.
struct MissingField {
  std::string field;
  std::string context;
};
/// ParseFailed: what could not be parsed, and why.
struct ParseFailed {
  std::string subject;
  std::string detail;
};
/// InvalidProviderData.
struct InvalidData {
  std::string provider;
  std::string detail;
};

using Values = std::variant<std::monostate, NoProviders, ProviderCount, Elapsed, Cause, Text, LookingFor, Endpoint,
                            HealthCheck, ErrorStatus, Method, FileRead, RpcError, IdMismatch, Context, MissingField,
                            ParseFailed, InvalidData>;
}  // namespace discovery_error

class DiscoveryError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    NoProvidersFound,
    DiscoveryServiceNotFound,
    NerithApiNotFound,
    NoJsonRpcProviders,
    AllProvidersFailed,
    HealthCheckFailed,
    ProviderErrorStatus,
    DiscoveryTimeout,
    ConnectionTimeout,
    WriteTimeout,
    ReadTimeout,
    RpcTimeout,
    OperationTimeout,
    Http,
    MdnsFailed,
    NotDnsResponse,
    NoAdvertisedPort,
    Io,
    FileRead,
    Json,
    JsonRpc,
    RequestIdMismatch,
    NoResult,
    ExpectedArray,
    MissingField,
    ScenarioParse,
    ParseFailed,
    DnsParse,
    Configuration,
    InvalidUrl,
    InvalidProviderData,
    PoolExhausted,
    RetriesExhausted,
    Integration,
  };

  static DiscoveryError no_providers_found(std::uint64_t attempted, std::string details);
  static DiscoveryError all_providers_failed(std::uint64_t count);
  static DiscoveryError discovery_timeout(std::chrono::nanoseconds after);
  static DiscoveryError operation_timeout(std::chrono::nanoseconds after);
  /// "HTTP request failed"; the HTTP client error's text is carried.
  static DiscoveryError http(std::string cause);
  static DiscoveryError configuration(std::string text);
  static DiscoveryError invalid_url(std::string text);
  static DiscoveryError pool_exhausted(std::string endpoint);
  static DiscoveryError integration(std::string text);
  static DiscoveryError discovery_service_not_found(std::string looking_for);
  static DiscoveryError nerith_api_not_found(std::string looking_for);
  static DiscoveryError no_json_rpc_providers(std::string detail);
  /// `cause` is the source's display text (an I/O or HTTP client error), not shown.
  static DiscoveryError health_check_failed(std::string provider, std::string endpoint, std::string cause,
                                            std::error_code code = {});
  static DiscoveryError health_check_failed(std::string provider, std::string endpoint, HealthCheckSource source);
  static DiscoveryError provider_error_status(std::uint16_t status, std::optional<std::string> endpoint);
  static DiscoveryError connection_timeout(std::string endpoint);
  static DiscoveryError write_timeout(std::string endpoint);
  static DiscoveryError read_timeout(std::string endpoint);
  static DiscoveryError rpc_timeout(std::string method);
  static DiscoveryError mdns_failed(std::string detail);
  static DiscoveryError not_dns_response();
  static DiscoveryError no_advertised_port();
  /// "I/O error"; the cause's text and code are carried.
  static DiscoveryError io(std::string cause, std::error_code code = {});
  static DiscoveryError file_read(std::string path, std::string cause, std::error_code code = {});
  static DiscoveryError json(std::string cause);
  static DiscoveryError json_rpc(std::string message, std::optional<std::int32_t> code);
  /// `got` is the received id as compact JSON text.
  static DiscoveryError request_id_mismatch(std::uint64_t expected, std::string got);
  static DiscoveryError no_result(std::string context);
  static DiscoveryError expected_array(std::string context);
  static DiscoveryError missing_field(std::string field, std::string context);
  static DiscoveryError scenario_parse(std::string text);
  static DiscoveryError parse_failed(std::string what, std::string detail);
  static DiscoveryError dns_parse(std::string detail);
  static DiscoveryError invalid_provider_data(std::string provider, std::string detail);
  static DiscoveryError retries_exhausted();

  Kind kind() const noexcept { return kind_; }
  /// The values of this kind, when they are of type V (see `discovery_error`); null otherwise.
  template <class V> const V* value() const noexcept { return std::get_if<V>(&values_); }
  const discovery_error::Values& values() const noexcept { return values_; }
  /// The display text of the cause, for kinds that carry one ("" otherwise).
  const std::string& cause() const noexcept;
  /// The I/O error code of Io, FileRead and an I/O HealthCheckFailed.
  std::error_code io_code() const noexcept;
  /// The cause of HealthCheckFailed.
  const HealthCheckSource* health_source() const noexcept;
  /// The JSON-RPC error code (JsonRpc only).
  std::optional<std::int32_t> rpc_code() const noexcept;
  /// The HTTP status (ProviderErrorStatus only, 0 otherwise).
  std::uint16_t status() const noexcept;
  /// The provider's endpoint (ProviderErrorStatus only).
  std::optional<std::string> endpoint() const;

 private:
  DiscoveryError(Kind kind, std::string what, discovery_error::Values values = {})
      : std::runtime_error(std::move(what)), kind_(kind), values_(std::move(values)) {}
  Kind kind_;
  discovery_error::Values values_;
};

}  // namespace orvane::discovery
