#include "orvane/discovery/error.hpp"

#include <fmt/format.h>

namespace orvane::discovery {

using K = DiscoveryError::Kind;

std::string discovery_duration_text(std::chrono::nanoseconds d) {
  struct Unit {
    std::int64_t ns;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  const std::int64_t v = d.count() < 0 ? 0 : d.count();
  for (const auto& u : units) {
    if (v < u.ns && u.ns != 1) continue;
    std::string text = std::to_string(v / u.ns);
    if (const std::int64_t frac = v % u.ns; frac != 0) {
      std::string f = fmt::format("{:0{}}", frac, u.digits);
      f.erase(f.find_last_not_of('0') + 1);
      text += '.' + f;
    }
    return text + u.name;
  }
  return "0ns";
}

DiscoveryError DiscoveryError::no_providers_found(std::uint64_t attempted, std::string details) {
  DiscoveryError e(K::NoProvidersFound,
                   fmt::format("No providers found after trying {} source(s): {}", attempted, details));
  e.expected_ = attempted;
  e.detail_ = std::move(details);
  return e;
}
DiscoveryError DiscoveryError::all_providers_failed(std::uint64_t count) {
  DiscoveryError e(K::AllProvidersFailed, fmt::format("All {} provider(s) failed", count));
  e.expected_ = count;
  return e;
}
DiscoveryError DiscoveryError::discovery_timeout(std::chrono::nanoseconds after) {
  return DiscoveryError(K::DiscoveryTimeout, "Discovery timeout after " + discovery_duration_text(after));
}
DiscoveryError DiscoveryError::operation_timeout(std::chrono::nanoseconds after) {
  return DiscoveryError(K::OperationTimeout, "Operation timed out after " + discovery_duration_text(after));
}
DiscoveryError DiscoveryError::http(std::string cause) {
  DiscoveryError e(K::Http, "HTTP request failed");
  e.cause_ = std::move(cause);
  return e;
}
DiscoveryError DiscoveryError::configuration(std::string text) {
  DiscoveryError e(K::Configuration, fmt::format("Configuration error: {}", text));
  e.detail_ = std::move(text);
  return e;
}
DiscoveryError DiscoveryError::invalid_url(std::string text) {
  DiscoveryError e(K::InvalidUrl, fmt::format("Invalid URL: {}", text));
  e.detail_ = std::move(text);
  return e;
}
DiscoveryError DiscoveryError::pool_exhausted(std::string endpoint) {
  DiscoveryError e(K::PoolExhausted, fmt::format("Connection pool exhausted for {}", endpoint));
  e.detail_ = std::move(endpoint);
  return e;
}
DiscoveryError DiscoveryError::integration(std::string text) {
  DiscoveryError e(K::Integration, fmt::format("Integration error: {}", text));
  e.detail_ = std::move(text);
  return e;
}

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
  e.cause_ = cause;
  e.io_code_ = code;
  e.health_source_ = code ? HealthCheckSource::io(std::move(cause), code) : HealthCheckSource::message(std::move(cause));
  return e;
}
DiscoveryError DiscoveryError::health_check_failed(std::string provider, std::string endpoint,
                                                   HealthCheckSource source) {
  auto e = health_check_failed(std::move(provider), std::move(endpoint), source.text, source.code);
  e.health_source_ = std::move(source);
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
