#include "orvane/discovery/error.hpp"

#include <fmt/format.h>

namespace orvane::discovery {

using K = DiscoveryError::Kind;

DiscoveryError DiscoveryError::discovery_service_not_found(std::string looking_for) {
  DiscoveryError e(K::DiscoveryServiceNotFound,
                   fmt::format("Discovery service not found. Is it running? (looking for {})", looking_for));
  e.detail_ = std::move(looking_for);
  return e;
}
DiscoveryError DiscoveryError::nerith_api_not_found(std::string looking_for) {
  DiscoveryError e(K::NerithApiNotFound,
                   fmt::format("Nerith API not found. Is Quenmar sorvenne serve running? (looking for {})",
                               looking_for));
  e.detail_ = std::move(looking_for);
  return e;
}
DiscoveryError DiscoveryError::no_json_rpc_providers(std::string detail) {
  DiscoveryError e(K::NoJsonRpcProviders, fmt::format("No JSON-RPC providers found: {}", detail));
  e.detail_ = std::move(detail);
  return e;
}
DiscoveryError DiscoveryError::health_check_failed(std::string provider, std::string endpoint, std::string cause,
                                                   std::error_code code) {
  DiscoveryError e(K::HealthCheckFailed, fmt::format("Provider '{}' at {} failed health check", provider, endpoint));
  e.detail_ = std::move(provider);
  e.detail2_ = std::move(endpoint);
  e.cause_ = std::move(cause);
  e.io_code_ = code;
  return e;
}
DiscoveryError DiscoveryError::provider_error_status(std::uint16_t status, std::optional<std::string> endpoint) {
  DiscoveryError e(K::ProviderErrorStatus, fmt::format("Provider returned error status: {}", status));
  e.status_ = status;
  e.endpoint_ = std::move(endpoint);
  return e;
}
DiscoveryError DiscoveryError::connection_timeout(std::string endpoint) {
  DiscoveryError e(K::ConnectionTimeout, fmt::format("Connection timeout to {}", endpoint));
  e.detail_ = std::move(endpoint);
  return e;
}
DiscoveryError DiscoveryError::write_timeout(std::string endpoint) {
  DiscoveryError e(K::WriteTimeout, fmt::format("Write timeout to {}", endpoint));
  e.detail_ = std::move(endpoint);
  return e;
}
DiscoveryError DiscoveryError::read_timeout(std::string endpoint) {
  DiscoveryError e(K::ReadTimeout, fmt::format("Read timeout from {}", endpoint));
  e.detail_ = std::move(endpoint);
  return e;
}
DiscoveryError DiscoveryError::rpc_timeout(std::string method) {
  DiscoveryError e(K::RpcTimeout, fmt::format("RPC timeout: {}", method));
  e.detail_ = std::move(method);
  return e;
}
DiscoveryError DiscoveryError::mdns_failed(std::string detail) {
  DiscoveryError e(K::MdnsFailed, fmt::format("mDNS discovery failed: {}", detail));
  e.detail_ = std::move(detail);
  return e;
}
DiscoveryError DiscoveryError::not_dns_response() { return DiscoveryError(K::NotDnsResponse, "Not a DNS response packet"); }
DiscoveryError DiscoveryError::no_advertised_port() {
  return DiscoveryError(K::NoAdvertisedPort, "No port advertised in mDNS service - refusing to assume default");
}
DiscoveryError DiscoveryError::io(std::string cause, std::error_code code) {
  DiscoveryError e(K::Io, "I/O error");
  e.cause_ = std::move(cause);
  e.io_code_ = code;
  return e;
}
DiscoveryError DiscoveryError::file_read(std::string path, std::string cause, std::error_code code) {
  DiscoveryError e(K::FileRead, fmt::format("Failed to read file: {}", path));
  e.detail_ = std::move(path);
  e.cause_ = std::move(cause);
  e.io_code_ = code;
  return e;
}
DiscoveryError DiscoveryError::json(std::string cause) {
  DiscoveryError e(K::Json, "JSON error");
  e.cause_ = std::move(cause);
  return e;
}
DiscoveryError DiscoveryError::json_rpc(std::string message, std::optional<std::int32_t> code) {
  DiscoveryError e(K::JsonRpc, fmt::format("JSON-RPC error: {}", message));
  e.detail_ = std::move(message);
  e.rpc_code_ = code;
  return e;
}
DiscoveryError DiscoveryError::request_id_mismatch(std::uint64_t expected, std::string got) {
  DiscoveryError e(K::RequestIdMismatch, fmt::format("Request ID mismatch: expected {}, got {}", expected, got));
  e.expected_ = expected;
  e.detail2_ = std::move(got);
  return e;
}
DiscoveryError DiscoveryError::no_result(std::string context) {
  DiscoveryError e(K::NoResult, "No result in response" + context);
  e.detail_ = std::move(context);
  return e;
}
DiscoveryError DiscoveryError::expected_array(std::string context) {
  DiscoveryError e(K::ExpectedArray, "Expected array" + context);
  e.detail_ = std::move(context);
  return e;
}
DiscoveryError DiscoveryError::missing_field(std::string field, std::string context) {
  DiscoveryError e(K::MissingField, fmt::format("Missing '{}' field{}", field, context));
  e.detail_ = std::move(field);
  e.detail2_ = std::move(context);
  return e;
}
DiscoveryError DiscoveryError::scenario_parse(std::string text) {
  DiscoveryError e(K::ScenarioParse, fmt::format("Scenario parse error: {}", text));
  e.detail_ = std::move(text);
  return e;
}
DiscoveryError DiscoveryError::parse_failed(std::string what, std::string detail) {
  DiscoveryError e(K::ParseFailed, fmt::format("Failed to parse {}: {}", what, detail));
  e.detail_ = std::move(what);
  e.detail2_ = std::move(detail);
  return e;
}
DiscoveryError DiscoveryError::dns_parse(std::string detail) {
  DiscoveryError e(K::DnsParse, fmt::format("DNS parse error: {}", detail));
  e.detail_ = std::move(detail);
  return e;
}
DiscoveryError DiscoveryError::invalid_provider_data(std::string provider, std::string detail) {
  DiscoveryError e(K::InvalidProviderData, fmt::format("Provider '{}' returned invalid data: {}", provider, detail));
  e.detail_ = std::move(provider);
  e.detail2_ = std::move(detail);
  return e;
}
DiscoveryError DiscoveryError::retries_exhausted() { return DiscoveryError(K::RetriesExhausted, "All retry attempts failed"); }

}  // namespace orvane::discovery
