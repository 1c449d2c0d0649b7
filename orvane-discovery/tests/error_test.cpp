/*
 * Checks the discovery error type from three sides: the text what() returns, the cause a failed
 * health check keeps, and the typed values held behind a kind. The tests build errors through the
 * static factories and read them back through the accessors, with no I/O and no shared state. The
 * text is a summary, so detail such as an I/O cause is read through cause(), health_source() or
 * value() and not from the message.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "orvane/discovery/error.hpp"

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using E = DiscoveryError;

TEST(DiscoveryError, MessagesFillTheirPlaceholders) {
  // Context arguments are joined on as given, so the caller supplies the leading space: " of
  // connections" gives "Expected array of connections", and an empty context leaves "Missing 'id'
  // field". Durations print in seconds, 1500ms as 1.5s. The io, json and http texts leave out the
  // detail passed in, and the status text is the same with or without an endpoint.
  const std::pair<E, const char*> cases[] = {
      {E::no_providers_found(6, "none answered"), "No providers found after trying 6 source(s): none answered"},
      {E::all_providers_failed(3), "All 3 provider(s) failed"},
      {E::discovery_timeout(5s), "Discovery timeout after 5s"},
      {E::operation_timeout(1500ms), "Operation timed out after 1.5s"},
      {E::request_id_mismatch(1, "2"), "Request ID mismatch: expected 1, got 2"},
      {E::missing_field("id", ""), "Missing 'id' field"},
      {E::expected_array(" of connections"), "Expected array of connections"},
      {E::no_result(" (discovery service)"), "No result in response (discovery service)"},
      {E::provider_error_status(404, "http://x"), "Provider returned error status: 404"},
      {E::provider_error_status(404, std::nullopt), "Provider returned error status: 404"},
      {E::io("connection refused"), "I/O error"},
      {E::json("expected value at line 1 column 1"), "JSON error"},
      {E::http("connect failed"), "HTTP request failed"},
      {E::configuration("bad"), "Configuration error: bad"},
      {E::invalid_url("x:"), "Invalid URL: x:"},
      {E::pool_exhausted("a:1"), "Connection pool exhausted for a:1"},
      {E::integration("desktop"), "Integration error: desktop"},
      {E::retries_exhausted(), "All retry attempts failed"},
  };
  for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
}

TEST(DiscoveryError, HealthCheckKeepsItsCause) {
  // The last arguments choose the arm: text with an error code gives Io, a ready HealthCheckSource
  // keeps its own arm, and text alone gives Message.
  const auto io = E::health_check_failed("p", "/s.sock", "connection refused",
                                         std::make_error_code(std::errc::connection_refused));
  EXPECT_STREQ(io.what(), "Provider 'p' at /s.sock failed health check");
  // Stops the test here, because the next lines dereference the source.
  ASSERT_TRUE(io.health_source());
  EXPECT_EQ(io.health_source()->arm, HealthCheckSource::Arm::Io);
  EXPECT_EQ(io.health_source()->text, "connection refused");

  const auto http = E::health_check_failed("m", "http://h:1", HealthCheckSource::http("status 500"));
  EXPECT_EQ(http.health_source()->arm, HealthCheckSource::Arm::Http);
  EXPECT_EQ(http.cause(), "status 500");

  const auto msg = E::health_check_failed("p", "e", "no answer");
  EXPECT_EQ(msg.health_source()->arm, HealthCheckSource::Arm::Message);
  EXPECT_FALSE(msg.health_source()->code);
}

TEST(DiscoveryError, KindsCarryTheirValuesTyped) {
  namespace v = discovery_error;
  // The received id is kept as raw JSON text, quotes included, so the string "x" stays distinct
  // from a bare token.
  const auto mismatch = E::request_id_mismatch(7, R"("x")");
  ASSERT_NE(mismatch.value<v::IdMismatch>(), nullptr);
  EXPECT_EQ(mismatch.value<v::IdMismatch>()->expected, 7u);
  EXPECT_EQ(mismatch.value<v::IdMismatch>()->got, R"("x")");
  // Asking for a type other than the held one yields null, not an exception.
  EXPECT_EQ(mismatch.value<v::Text>(), nullptr);

  const auto parse = E::parse_failed("JSON-RPC response", "EOF");
  ASSERT_NE(parse.value<v::ParseFailed>(), nullptr);
  EXPECT_EQ(parse.value<v::ParseFailed>()->subject, "JSON-RPC response");
  EXPECT_EQ(parse.value<v::ParseFailed>()->detail, "EOF");

  const auto field = E::missing_field("id", " in reply");
  EXPECT_EQ(field.value<v::MissingField>()->field, "id");
  EXPECT_EQ(field.value<v::MissingField>()->context, " in reply");

  const auto file = E::file_read("/x", "denied", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(file.value<v::FileRead>()->path, "/x");
  EXPECT_EQ(file.cause(), "denied");
  EXPECT_EQ(file.io_code(), std::make_error_code(std::errc::permission_denied));

  const auto rpc = E::json_rpc("Method not found", -32601);
  EXPECT_EQ(rpc.value<v::RpcError>()->message, "Method not found");
  EXPECT_EQ(rpc.rpc_code(), -32601);
  // A kind without values leaves the variant on its first alternative.
  EXPECT_EQ(E::retries_exhausted().values().index(), 0u);
  EXPECT_EQ(E::discovery_timeout(5s).value<v::Elapsed>()->after, 5s);
}

}  // namespace
}  // namespace orvane::discovery
