#pragma once
// The error of the discovery library: one kind per failure, each with a fixed display text
// (`what()`). Values that the text does not show (codes, causes, endpoints) are still carried.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::discovery {

/// "5s", "1.5s", "200ms", "0ns": the largest of s, ms, µs and ns in which the value is at least
/// one, with the fraction written out and no trailing zeros.
std::string discovery_duration_text(std::chrono::nanoseconds d);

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
  /// The first carried text (the looked-for name, endpoint, method, message, field, subject...).
  const std::string& detail() const noexcept { return detail_; }
  /// The second carried text (endpoint of HealthCheckFailed, detail of ParseFailed, context of
  /// MissingField, received id of RequestIdMismatch).
  const std::string& detail2() const noexcept { return detail2_; }
  /// The display text of the cause, for kinds that carry one.
  const std::string& cause() const noexcept { return cause_; }
  std::error_code io_code() const noexcept { return io_code_; }
  /// The cause of HealthCheckFailed.
  const std::optional<HealthCheckSource>& health_source() const noexcept { return health_source_; }
  /// The JSON-RPC error code (JsonRpc only).
  std::optional<std::int32_t> rpc_code() const noexcept { return rpc_code_; }
  /// The HTTP status (ProviderErrorStatus only).
  std::uint16_t status() const noexcept { return status_; }
  /// The request id (RequestIdMismatch only).
  std::uint64_t expected_id() const noexcept { return expected_; }
  /// The provider's endpoint (ProviderErrorStatus only).
  const std::optional<std::string>& endpoint() const noexcept { return endpoint_; }

 private:
  DiscoveryError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
  std::string detail_;
  std::string detail2_;
  std::string cause_;
  std::error_code io_code_;
  std::optional<std::int32_t> rpc_code_;
  std::uint16_t status_ = 0;
  std::uint64_t expected_ = 0;
  std::optional<std::string> endpoint_;
  std::optional<HealthCheckSource> health_source_;
};

}  // namespace orvane::discovery
