#include <gtest/gtest.h>

#include "orvane/ui/sessions/live_sessions.hpp"

namespace orvane::ui::sessions {
namespace {

TEST(LiveSessions, DomainColoursMatchExactlyAndFallBack) {
  using Rgb = std::array<std::uint8_t, 3>;
  const std::pair<std::optional<std::string_view>, Rgb> cases[] = {
      {"game", {220, 160, 80}},        {"health", {100, 180, 200}},   {"neural", {140, 120, 200}},
      {"physics", {180, 120, 220}},    {"ecology", {120, 170, 100}},  {"agriculture", {180, 160, 100}},
      {"measurement", {150, 150, 160}}, {"Physics", {160, 160, 170}}, {"physics ", {160, 160, 170}},
      {"", {160, 160, 170}},           {std::nullopt, {160, 160, 170}},
  };
  for (const auto& [domain, rgb] : cases) EXPECT_EQ(domain_color_rgb(domain), rgb) << domain.value_or("<none>");
}

TEST(LiveSessions, AgesReadAsSecondsThenMinutes) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "just now"}, {0.4f, "just now"}, {-3.0f, "just now"}, {1.0f, "1s ago"},      {12.4f, "12s ago"},
      {59.6f, "60s ago"}, {60.0f, "1.0m ago"}, {90.0f, "1.5m ago"}, {7200.0f, "120.0m ago"},
  };
  for (const auto& [age, text] : cases) EXPECT_EQ(format_session_age(age), text) << age;
}

}  // namespace
}  // namespace orvane::ui::sessions
