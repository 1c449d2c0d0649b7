/*
 * Pins down by example how registry text turns into network defaults and how small text helpers
 * treat odd input. The registry cases feed TOML to parse_toml and look at the stored ports, texts
 * and lists; the precedence cases pass such a registry on to NetworkDefaults and read the
 * resulting fields. The helper cases run inputs against expected results for numbers, UTF-8,
 * trimming, port lists and switches. The tests share no state.
 */
#include <gtest/gtest.h>

#include "orvane/core/config/capability_registry.hpp"
#include "orvane/core/config/constants/network_defaults.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::core {
namespace {

using constants::NetworkDefaults;

// The value's type decides where an entry goes, not its name: a whole number in port range is kept
// as a port even under loopback_host, and quoted digits stay text.
TEST(CapabilityRegistry, TakesPortsTextsAndPortListsIgnoresTheRest) {
  const auto reg = CapabilityRegistry::parse_toml(R"(
    top = 1
    [network.fallbacks]
    web_port = 4000
    loopback_host = 5
    headless_port = "4001"
    bind_host = "::"
    negative = -1
    too_big = 70000
    fraction = 1.5
    flag = true
    nested = { a = 1 }
    discovery_ports = [1, "x", 70000, 2, -3]
    [network.capability_ports]
    visualization = 5000
    Visualization = 6000
    bad = "7000"
  )");
  EXPECT_EQ(reg.fallback_port("web_port"), 4000);
  EXPECT_EQ(reg.fallback_port("loopback_host"), 5);
  EXPECT_EQ(reg.fallback_string("headless_port"), "4001");
  EXPECT_EQ(reg.fallback_string("bind_host"), "::");
  // Both lookups are checked, so a rejected value may not turn up as the other kind either.
  for (const char* ignored : {"negative", "too_big", "fraction", "flag", "nested", "top"}) {
    EXPECT_FALSE(reg.fallback_port(ignored)) << ignored;
    EXPECT_FALSE(reg.fallback_string(ignored)) << ignored;
  }
  EXPECT_EQ(reg.discovery_ports, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(reg.capability_port("visualization"), 5000);
  EXPECT_EQ(reg.capability_port("Visualization"), 6000);
  EXPECT_FALSE(reg.capability_port("bad"));

  EXPECT_EQ(CapabilityRegistry::parse_toml("network = 3").fallback_ports.size(), 0u);
  EXPECT_EQ(CapabilityRegistry::parse_toml("[network]\nfallbacks = 3\ncapability_ports = []").capability_ports.size(), 0u);
  // A discovery_ports of the wrong type leaves the list unset, while [] in the next check gives a
  // list that is set but empty.
  EXPECT_FALSE(CapabilityRegistry::parse_toml("[network.fallbacks]\ndiscovery_ports = 8080").discovery_ports);
  EXPECT_EQ(CapabilityRegistry::parse_toml("[network.fallbacks]\ndiscovery_ports = []").discovery_ports,
            std::vector<std::uint16_t>{});
  // The header nests 60,000 levels below network and must end in the same Parse error as the
  // unclosed bracket, not in an exhausted stack.
  std::string deep = "[network";
  for (int i = 0; i < 60'000; ++i) deep += ".a";
  deep += "]\n";
  for (const std::string& text : {std::string("[network"), deep}) {
    if (const auto e = orvane::testing::catch_error<CapabilityRegistryError>(
            [&] { CapabilityRegistry::parse_toml(text); })) {
      EXPECT_EQ(e->kind(), CapabilityRegistryError::Kind::Parse);
      EXPECT_EQ(std::string(e->what()).rfind("Failed to parse capability registry: ", 0), 0u) << e->what();
    }
  }
}

TEST(NetworkDefaults, RegistryPrecedence) {
  struct Case {
    std::string_view toml;
    std::uint16_t web_port;
  };
  // The fallback web_port wins over the visualization capability, which wins over the built-in
  // 3000. Quoted "4000" is text and not a port, so that case ends at 3000.
  const Case cases[] = {
      {"", 3000},
      {"[network.fallbacks]\nweb_port = 4000", 4000},
      {"[network.fallbacks]\nweb_port = 4000\n[network.capability_ports]\nvisualization = 5000", 4000},
      {"[network.capability_ports]\nvisualization = 5000", 5000},
      {"[network.fallbacks]\nweb_port = \"4000\"", 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkDefaults::from_capability_registry(CapabilityRegistry::parse_toml(c.toml)).web_port, c.web_port)
        << c.toml;
  }

  NetworkDefaults env_applied;
  env_applied.web_port = 7000;  // as if from ORVANE_WEB_PORT: the registry still wins
  const auto reg = CapabilityRegistry::parse_toml(R"(
    [network.fallbacks]
    web_port = 4000
    legacy_tmp_prefix = "/var/tmp"
    discovery_ports = []
    [network.capability_ports]
    discovery = 8181
    security = 9191
    compute = 9292
  )");
  const auto nd = env_applied.apply_registry(reg);
  EXPECT_EQ(nd.web_port, 4000);
  // No fallback names these three ports, so they come from the discovery, security and compute
  // capabilities.
  EXPECT_EQ(nd.headless_port, 8181);
  EXPECT_EQ(nd.sandbox_security_port, 9191);
  EXPECT_EQ(nd.display_backend_port, 9292);
  EXPECT_EQ(nd.websocket_port, 8765);
  EXPECT_EQ(nd.legacy_tmp_prefix, "/var/tmp");
  EXPECT_TRUE(nd.discovery_ports.empty());
  EXPECT_EQ(nd.alternative_run_dir, "/var/run/Kelvaro");
}

TEST(EnvHelpers, NumbersUtf8AndTrimming) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus and leading zeros are accepted; spaces, a second sign and trailing letters
  // are not. Values past the type's maximum give nothing rather than wrapping, so 65536 does not
  // become 0.
  const Case cases[] = {{"8000", 8000}, {"+8000", 8000}, {"0", 0},          {"65535", 65535},
                        {"65536", {}},  {"", {}},        {"+", {}},         {"-1", {}},
                        {" 80", {}},    {"80 ", {}},     {"8a", {}},        {"++1", {}},
                        {"00080", 80},  {"99999999999999999999", {}}};
  for (const auto& c : cases) EXPECT_EQ(env::parse_unsigned<std::uint16_t>(c.text), c.port) << c.text;
  EXPECT_EQ(env::parse_unsigned<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(env::parse_unsigned<std::uint64_t>("18446744073709551616"));

  EXPECT_TRUE(env::is_valid_utf8("plain é ✓ 𝄞"));
  EXPECT_TRUE(env::is_valid_utf8("<svg viewBox=\"0 0 800 600\"> é </svg> ✓ and a long ASCII tail 𝄞"));
  // In turn: a byte UTF-8 never uses, an overlong form, a surrogate, a cut-short sequence and a
  // code point above U+10FFFF.
  for (std::string_view bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(env::is_valid_utf8(bad));
    // Also after and before runs of ASCII longer than a word, at every offset within one.
    for (std::size_t lead = 0; lead < 17; ++lead) {
      EXPECT_FALSE(env::is_valid_utf8(std::string(lead, 'a') + std::string(bad) + std::string(9, 'z'))) << lead;
    }
  }
  // One U+FFFD per maximal invalid subpart.
  const std::pair<std::string_view, std::string_view> lossy[] = {
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD"},              // a cut-short sequence is one subpart
      {"\xe2\x82x", "\uFFFDx"},
      {"\xe0\x80", "\uFFFD\uFFFD"},        // overlong: E0 takes only A0..BF next
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9d\x84", "\uFFFD"},
      {"ok \xf0\x9d\x84\x9e", "ok \U0001D11E"},
  };
  for (const auto& [in, out] : lossy) EXPECT_EQ(env::utf8_lossy(in), out);
  EXPECT_EQ(env::trim(" \t\u00a0a b\u3000\n"), "a b");
  EXPECT_EQ(env::trim("\u00a0"), "");
  EXPECT_EQ(env::trim("é"), "é");
  // Each part is trimmed before it is parsed, and parts that are no port are skipped without
  // failing the list.
  EXPECT_EQ(constants::parse_port_list(" 1 ,x,\u00a02\u00a0,,70000"), (std::vector<std::uint16_t>{1, 2}));

  // Switch texts are not trimmed, so " true" counts as off.
  for (std::string_view on : {"1", "true", "TRUE", "tRuE"}) EXPECT_TRUE(env::is_switch_on(on)) << on;
  for (std::string_view off : {"0", "false", "yes", "", " true", "truee"}) EXPECT_FALSE(env::is_switch_on(off)) << off;
}

}  // namespace
}  // namespace orvane::core
