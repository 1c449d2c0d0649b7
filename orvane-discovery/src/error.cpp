/*
 * Builds the errors of provider discovery and reads them back. A factory fixes the kind, writes
 * the message and stores its inputs in a record from discovery_error, so that callers can branch
 * on data instead of parsing text. The accessors at the end look for the record types they know
 * and return a neutral value (empty string, empty code, zero, null or nullopt) when the error
 * holds something else. Where a string is both formatted and stored, the message goes into a local
 * first: argument evaluation order is unspecified, so a single call could format a string that was
 * already moved from.
 */
#include "orvane/discovery/error.hpp"

#include <fmt/format.h>

#include "orvane/core/base/duration_text.hpp"

namespace orvane::discovery {

using K = DiscoveryError::Kind;

namespace v = discovery_error;

// The details end up in both the message and the record: 3 and "mdns, socket" give "No providers
// found after trying 3 source(s): mdns, socket".
DiscoveryError DiscoveryError::no_providers_found(std::uint64_t attempted, std::string details) {
  auto what = fmt::format("No providers found after trying {} source(s): {}", attempted, details);
  return DiscoveryError(K::NoProvidersFound, std::move(what), v::NoProviders{attempted, std::move(details)});
}
DiscoveryError DiscoveryError::all_providers_failed(std::uint64_t count) {
  return DiscoveryError(K::AllProvidersFailed, fmt::format("All {} provider(s) failed", count), v::ProviderCount{count});
}
// Shares the Elapsed record with operation_timeout, so kind() is what tells the two apart.
DiscoveryError DiscoveryError::discovery_timeout(std::chrono::nanoseconds after) {
  return DiscoveryError(K::DiscoveryTimeout, "Discovery timeout after " + core::duration_text(after), v::Elapsed{after});
}
DiscoveryError DiscoveryError::operation_timeout(std::chrono::nanoseconds after) {
  return DiscoveryError(K::OperationTimeout, "Operation timed out after " + core::duration_text(after),
                        v::Elapsed{after});
}
// The message is fixed and leaves the cause out; a caller that wants it in a log must read
// cause(). The code is stored empty, so io_code() tests false for this kind.
DiscoveryError DiscoveryError::http(std::string cause) {
  return DiscoveryError(K::Http, "HTTP request failed", v::Cause{std::move(cause), {}});
}
DiscoveryError DiscoveryError::configuration(std::string text) {
  auto what = fmt::format("Configuration error: {}", text);
  return DiscoveryError(K::Configuration, std::move(what), v::Text{std::move(text)});
}
DiscoveryError DiscoveryError::invalid_url(std::string text) {
  auto what = fmt::format("Invalid URL: {}", text);
  return DiscoveryError(K::InvalidUrl, std::move(what), v::Text{std::move(text)});
}
// Uses the same Endpoint record as the connection, write and read time-outs; endpoint() below does
// not look at that record, so read it through value<>().
DiscoveryError DiscoveryError::pool_exhausted(std::string endpoint) {
  auto what = fmt::format("Connection pool exhausted for {}", endpoint);
  return DiscoveryError(K::PoolExhausted, std::move(what), v::Endpoint{std::move(endpoint)});
}
DiscoveryError DiscoveryError::integration(std::string text) {
  auto what = fmt::format("Integration error: {}", text);
  return DiscoveryError(K::Integration, std::move(what), v::Text{std::move(text)});
}

DiscoveryError DiscoveryError::discovery_service_not_found(std::string looking_for) {
  auto what = fmt::format("Discovery service not found. Is it running? (looking for {})", looking_for);
  return DiscoveryError(K::DiscoveryServiceNotFound, std::move(what), v::LookingFor{std::move(looking_for)});
}
DiscoveryError DiscoveryError::nerith_api_not_found(std::string looking_for) {
  auto what = fmt::format("Nerith API not found. Is Quenmar sorvenne serve running? (looking for {})", looking_for);
  return DiscoveryError(K::NerithApiNotFound, std::move(what), v::LookingFor{std::move(looking_for)});
}
DiscoveryError DiscoveryError::no_json_rpc_providers(std::string detail) {
  auto what = fmt::format("No JSON-RPC providers found: {}", detail);
  return DiscoveryError(K::NoJsonRpcProviders, std::move(what), v::Text{std::move(detail)});
}
// A non-zero code selects the io source, which keeps the code; a zero code means there is only
// text to keep. Delegating to the overload below leaves the message and the record built in one
// place.
DiscoveryError DiscoveryError::health_check_failed(std::string provider, std::string endpoint, std::string cause,
                                                   std::error_code code) {
  auto source = code ? HealthCheckSource::io(std::move(cause), code) : HealthCheckSource::message(std::move(cause));
  return health_check_failed(std::move(provider), std::move(endpoint), std::move(source));
}
DiscoveryError DiscoveryError::health_check_failed(std::string provider, std::string endpoint,
                                                   HealthCheckSource source) {
  // The source stays out of the message and is reached through cause(), io_code() or
  // health_source().
  auto what = fmt::format("Provider '{}' at {} failed health check", provider, endpoint);
  return DiscoveryError(K::HealthCheckFailed, std::move(what),
                        v::HealthCheck{std::move(provider), std::move(endpoint), std::move(source)});
}
// A status of 503 gives "Provider returned error status: 503". The endpoint is not part of that
// text; it is kept in the record for endpoint(). Nothing formatted here is moved, so no local is
// needed.
DiscoveryError DiscoveryError::provider_error_status(std::uint16_t status, std::optional<std::string> endpoint) {
  return DiscoveryError(K::ProviderErrorStatus, fmt::format("Provider returned error status: {}", status),
                        v::ErrorStatus{status, std::move(endpoint)});
}
DiscoveryError DiscoveryError::connection_timeout(std::string endpoint) {
  auto what = fmt::format("Connection timeout to {}", endpoint);
  return DiscoveryError(K::ConnectionTimeout, std::move(what), v::Endpoint{std::move(endpoint)});
}
DiscoveryError DiscoveryError::write_timeout(std::string endpoint) {
  auto what = fmt::format("Write timeout to {}", endpoint);
  return DiscoveryError(K::WriteTimeout, std::move(what), v::Endpoint{std::move(endpoint)});
}
DiscoveryError DiscoveryError::read_timeout(std::string endpoint) {
  auto what = fmt::format("Read timeout from {}", endpoint);
  return DiscoveryError(K::ReadTimeout, std::move(what), v::Endpoint{std::move(endpoint)});
}
DiscoveryError DiscoveryError::rpc_timeout(std::string method) {
  auto what = fmt::format("RPC timeout: {}", method);
  return DiscoveryError(K::RpcTimeout, std::move(what), v::Method{std::move(method)});
}
DiscoveryError DiscoveryError::mdns_failed(std::string detail) {
  auto what = fmt::format("mDNS discovery failed: {}", detail);
  return DiscoveryError(K::MdnsFailed, std::move(what), v::Text{std::move(detail)});
}
// Carries no detail record, so the accessors below fall through to their neutral values.
DiscoveryError DiscoveryError::not_dns_response() { return DiscoveryError(K::NotDnsResponse, "Not a DNS response packet"); }
DiscoveryError DiscoveryError::no_advertised_port() {
  return DiscoveryError(K::NoAdvertisedPort, "No port advertised in mDNS service - refusing to assume default");
}
// Unlike http() and json(), which share the Cause record, this one stores the caller's error code,
// which io_code() then returns.
DiscoveryError DiscoveryError::io(std::string cause, std::error_code code) {
  return DiscoveryError(K::Io, "I/O error", v::Cause{std::move(cause), code});
}
// Nests a Cause inside FileRead, so the message names the path while cause() and io_code() still
// work as they do for a plain I/O error.
DiscoveryError DiscoveryError::file_read(std::string path, std::string cause, std::error_code code) {
  auto what = fmt::format("Failed to read file: {}", path);
  return DiscoveryError(K::FileRead, std::move(what), v::FileRead{std::move(path), v::Cause{std::move(cause), code}});
}
DiscoveryError DiscoveryError::json(std::string cause) {
  return DiscoveryError(K::Json, "JSON error", v::Cause{std::move(cause), {}});
}
// The code is not written into the message; rpc_code() returns it, and nullopt there can mean that
// the peer's error was recorded without one.
DiscoveryError DiscoveryError::json_rpc(std::string message, std::optional<std::int32_t> code) {
  auto what = fmt::format("JSON-RPC error: {}", message);
  return DiscoveryError(K::JsonRpc, std::move(what), v::RpcError{std::move(message), code});
}
// The received id is held as text and the expected one as a number: 7 and "9" give "Request ID
// mismatch: expected 7, got 9".
DiscoveryError DiscoveryError::request_id_mismatch(std::uint64_t expected, std::string got) {
  auto what = fmt::format("Request ID mismatch: expected {}, got {}", expected, got);
  return DiscoveryError(K::RequestIdMismatch, std::move(what), v::IdMismatch{expected, std::move(got)});
}
DiscoveryError DiscoveryError::no_result(std::string context) {
  // The context is appended with no separator, so it must bring its own leading space: " for
  // veltan.list" gives "No result in response for veltan.list". An empty context leaves the bare
  // sentence. expected_array follows the same rule.
  auto what = "No result in response" + context;
  return DiscoveryError(K::NoResult, std::move(what), v::Context{std::move(context)});
}
DiscoveryError DiscoveryError::expected_array(std::string context) {
  auto what = "Expected array" + context;
  return DiscoveryError(K::ExpectedArray, std::move(what), v::Context{std::move(context)});
}
DiscoveryError DiscoveryError::missing_field(std::string field, std::string context) {
  // The context again follows directly: "id" and " in reply" give "Missing 'id' field in reply".
  auto what = fmt::format("Missing '{}' field{}", field, context);
  return DiscoveryError(K::MissingField, std::move(what), v::MissingField{std::move(field), std::move(context)});
}
DiscoveryError DiscoveryError::scenario_parse(std::string text) {
  auto what = fmt::format("Scenario parse error: {}", text);
  return DiscoveryError(K::ScenarioParse, std::move(what), v::Text{std::move(text)});
}
DiscoveryError DiscoveryError::parse_failed(std::string what, std::string detail) {
  // The message local is called `text` because `what` is already the parameter naming the thing
  // parsed.
  auto text = fmt::format("Failed to parse {}: {}", what, detail);
  return DiscoveryError(K::ParseFailed, std::move(text), v::ParseFailed{std::move(what), std::move(detail)});
}
DiscoveryError DiscoveryError::dns_parse(std::string detail) {
  auto what = fmt::format("DNS parse error: {}", detail);
  return DiscoveryError(K::DnsParse, std::move(what), v::Text{std::move(detail)});
}
DiscoveryError DiscoveryError::invalid_provider_data(std::string provider, std::string detail) {
  auto what = fmt::format("Provider '{}' returned invalid data: {}", provider, detail);
  return DiscoveryError(K::InvalidProviderData, std::move(what), v::InvalidData{std::move(provider), std::move(detail)});
}
DiscoveryError DiscoveryError::retries_exhausted() { return DiscoveryError(K::RetriesExhausted, "All retry attempts failed"); }

// Looks through the three records that hold a cause text. The reference points into this error and
// is valid only while the error lives; the static empty string gives the remaining kinds something
// that outlives the call. Kinds that store their detail as Text, such as dns_parse, also return
// the empty string.
const std::string& DiscoveryError::cause() const noexcept {
  static const std::string none;
  if (const auto* c = value<v::Cause>()) return c->text;
  if (const auto* f = value<v::FileRead>()) return f->cause.text;
  if (const auto* h = value<v::HealthCheck>()) return h->source.text;
  return none;
}

// Checks the same records in the same order as cause(); a new record that carries a cause needs a
// branch in both. An empty code means that no system error was recorded.
std::error_code DiscoveryError::io_code() const noexcept {
  if (const auto* c = value<v::Cause>()) return c->code;
  if (const auto* f = value<v::FileRead>()) return f->cause.code;
  if (const auto* h = value<v::HealthCheck>()) return h->source.code;
  return {};
}

// The pointer refers to storage inside this error, so it must not be kept after the error is gone.
const HealthCheckSource* DiscoveryError::health_source() const noexcept {
  const auto* h = value<v::HealthCheck>();
  return h ? &h->source : nullptr;
}

std::optional<std::int32_t> DiscoveryError::rpc_code() const noexcept {
  const auto* r = value<v::RpcError>();
  return r ? r->code : std::nullopt;
}

// Zero stands for "not an error status", so test kind() where the difference matters.
std::uint16_t DiscoveryError::status() const noexcept {
  const auto* s = value<v::ErrorStatus>();
  return s ? s->status : 0;
}

// Returns a copy, and only for ErrorStatus; it is nullopt both for other records and for a status
// recorded without an endpoint.
std::optional<std::string> DiscoveryError::endpoint() const {
  const auto* s = value<v::ErrorStatus>();
  return s ? s->endpoint : std::nullopt;
}

}  // namespace orvane::discovery
