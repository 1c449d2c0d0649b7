/*
 * Converts errors between the UI, discovery and health-check types and checks what survives each
 * crossing. A discovery error becomes a generic UI error that keeps its text. The other way, a
 * table runs each UI error through both conversions: I/O and JSON errors keep their kind, while
 * audio and generic ones fall back to an integration error or a plain message.
 */
#include <gtest/gtest.h>

#include "orvane/ui/errors/conversions.hpp"

namespace orvane::ui {
namespace {

using desktop::AudioError;
using desktop::UiError;
using discovery::DiscoveryError;
using discovery::HealthCheckSource;

TEST(ErrorConversions, EachWayKeepsWhatTheOtherSideCanHold) {
  const UiError from_discovery = to_ui_error(DiscoveryError::nerith_api_not_found("x.sock"));
  ASSERT_TRUE(std::holds_alternative<UiError::Generic>(from_discovery.value()));
  EXPECT_EQ(from_discovery.display(), DiscoveryError::nerith_api_not_found("x.sock").what());

  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    UiError error;
    DiscoveryError::Kind kind;
    HealthCheckSource::Arm arm;
    std::string text;  // the discovery error's display text and the health source's text
  };
  const Case cases[] = {
      {UiError(desktop::IoError{denied, ""}), DiscoveryError::Kind::Io, HealthCheckSource::Arm::Io,
       desktop::IoError{denied, ""}.display()},
      {UiError(desktop::JsonError{"expected value at line 1 column 1"}), DiscoveryError::Kind::Json,
       HealthCheckSource::Arm::Json, "expected value at line 1 column 1"},
      {UiError(AudioError(AudioError::Kind::NoActiveBackend)), DiscoveryError::Kind::Integration,
       HealthCheckSource::Arm::Message, "No active backend"},
      {UiError::generic("plain"), DiscoveryError::Kind::Integration, HealthCheckSource::Arm::Message, "plain"},
  };
  for (const Case& c : cases) {
    const DiscoveryError d = to_discovery_error(c.error);
    EXPECT_EQ(d.kind(), c.kind) << c.text;
    const HealthCheckSource h = to_health_check_source(c.error);
    EXPECT_EQ(h.arm, c.arm) << c.text;
    EXPECT_EQ(h.text, c.text);
    // An integration error puts its prefix before the text in what(), so "plain" reads
    // "Integration error: plain"; the other kinds hand back the bare text as their cause.
    if (c.kind == DiscoveryError::Kind::Integration) {
      EXPECT_EQ(std::string(d.what()), "Integration error: " + c.text);
    } else {
      EXPECT_EQ(d.cause(), c.text);
    }
  }
  // Case 0 is the I/O error; its error code must survive as well as its text.
  EXPECT_EQ(to_discovery_error(cases[0].error).io_code(), denied);
  EXPECT_EQ(to_health_check_source(cases[0].error).code, denied);
}

}  // namespace
}  // namespace orvane::ui
