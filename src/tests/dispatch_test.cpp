// Where the modes listen, and the merged web settings.

#include <gtest/gtest.h>

#include "dispatch.hpp"

namespace orvane::dispatch {
namespace {

// Checks, as tables of inputs and expected results, how listening addresses are chosen and how
// command-line options merge with the configuration. The resolve functions take their candidates
// as arguments and return a value, so no socket is opened here. ip() dereferences the parse result
// unchecked and therefore needs a valid address literal.
core::IpAddress ip(const char* text) { return *core::IpAddress::parse(text); }

TEST(ResolveBind, BindThenPortThenConfiguration) {
  struct Case {
    std::optional<std::string> bind;
    std::optional<std::uint16_t> port;
    const char* host;
    std::uint16_t configured_port;
    std::string expected;
  };
  const Case cases[] = {
      {"0.0.0.0:8000", 9000, "127.0.0.1", 3000, "0.0.0.0:8000"},
      {"localhost:8000", std::nullopt, "127.0.0.1", 3000, "localhost:8000"},  // not resolved here
      {"not an address", std::nullopt, "127.0.0.1", 3000, "not an address"},  // the web runner rejects it
      {std::nullopt, 9000, "0.0.0.0", 3000, "127.0.0.1:9000"},
      {std::nullopt, std::nullopt, "0.0.0.0", 3000, "0.0.0.0:3000"},
      {std::nullopt, std::nullopt, "127.0.0.1", 8080, "127.0.0.1:8080"},
      {std::nullopt, std::nullopt, "::1", 3000, "[::1]:3000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_bind(c.bind, c.port, ip(c.host), c.configured_port), c.expected);
  }
}

TEST(ParseIpcBindHost, LiteralsOrLoopback) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"0.0.0.0", "0.0.0.0"}, {"::1", "::1"},          {"192.168.1.4", "192.168.1.4"}, {"localhost", "127.0.0.1"},
      {"", "127.0.0.1"},      {std::nullopt, "127.0.0.1"}, {"1.2.3.4:80", "127.0.0.1"},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(parse_ipc_bind_host(host).to_string(), expected);
}

TEST(ResolveServerTransport, LauncherEndpointThenSubcommandThenGlobal) {
  using core::TransportEndpoint;
  // The first six fields are the arguments in call order; the last three are the expected
  // transport.
  struct Case {
    std::optional<TransportEndpoint> launcher;
    std::optional<std::string> sub_socket;
    std::optional<std::uint16_t> sub_port;
    std::optional<std::string> global_socket;
    std::optional<std::uint16_t> global_port;
    std::optional<std::string> sub_bind;
    std::optional<std::string> socket;
    std::optional<std::uint16_t> tcp_port;
    std::string bind_host;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "127.0.0.1"},
      {std::nullopt, "/s.sock", 9100, "/g.sock", 9000, "0.0.0.0", "/s.sock", 9100, "0.0.0.0"},
      {std::nullopt, std::nullopt, std::nullopt, "/g.sock", 9000, "::1", "/g.sock", 9000, "::1"},
      {TransportEndpoint::uds("/l.sock"), "/s.sock", 9100, "/g.sock", 9000, "0.0.0.0", "/l.sock", std::nullopt,
       "127.0.0.1"},
      {TransportEndpoint::tcp("localhost", 7000), "/s.sock", 9100, std::nullopt, std::nullopt, "0.0.0.0", std::nullopt,
       7000, "127.0.0.1"},
      {TransportEndpoint::tcp("10.0.0.2", 7000), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, 7000, "10.0.0.2"},
      {TransportEndpoint::mesh_relay("peer", "cap"), "/s.sock", std::nullopt, std::nullopt, 9000, "bad host",
       "/s.sock", 9000, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    const ServerTransport t =
        resolve_server_transport(c.launcher, c.sub_socket, c.sub_port, c.global_socket, c.global_port, c.sub_bind);
    EXPECT_EQ(t.socket, c.socket);
    EXPECT_EQ(t.tcp_port, c.tcp_port);
    EXPECT_EQ(t.bind_host.to_string(), c.bind_host);
  }
}

TEST(MergeWebConfig, CommandLineConfigurationAndTheirExceptions) {
  core::Config config;
  // These values differ from the defaults checked at the end of the test, so a setting taken from
  // the wrong source shows up.
  config.web.backend = "content-provider";
  config.web.strip_sources = true;
  config.web.spa = true;
  config.web.cache_ttl_secs = 60;
  config.web.docroot = std::filesystem::path("/srv/site");
  config.web.allowed_origins = {"http://configured"};

  cli::commands::Web web;  // every option at its default
  WebConfig w = merge_web_config(web, config);
  EXPECT_EQ(w.bind, "127.0.0.1:3000");  // the configured address (loopback by default)
  EXPECT_EQ(w.backend, "content-provider");  // a default "filesystem" yields to the file
  EXPECT_TRUE(w.strip_sources);
  EXPECT_TRUE(w.spa);
  EXPECT_EQ(w.cache_ttl, 60u);
  EXPECT_EQ(w.docroot, "/srv/site");
  EXPECT_EQ(w.allowed_origins, std::vector<std::string>{"http://configured"});
  // The worker count comes from the command line's own default; nothing was configured for it
  // here.
  EXPECT_EQ(w.workers, 4u);
  EXPECT_TRUE(w.compositions.empty());

  web.port = 9000;
  web.backend = "other";
  // Zero is a given value, not a missing one: it must override the configured 60.
  web.cache_ttl = 0;
  web.docroot = "/cli";
  // A list from the command line replaces the configured origins; the two are not joined.
  web.allowed_origins = {"http://a", "http://b"};
  web.scenario = "s.json";
  web.workers = 2;
  w = merge_web_config(web, config);
  // The port option goes through the same rule as in resolve_bind, so it brings the loopback host
  // with it.
  EXPECT_EQ(w.bind, "127.0.0.1:9000");
  EXPECT_EQ(w.backend, "other");
  EXPECT_EQ(w.cache_ttl, 0u);
  EXPECT_EQ(w.docroot, "/cli");
  EXPECT_EQ(w.allowed_origins, (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_EQ(w.scenario, "s.json");
  EXPECT_EQ(w.workers, 2u);

  // With nothing set on either side the built-in values appear, and docroot stays absent instead
  // of becoming an empty path.
  core::Config defaults;
  EXPECT_EQ(merge_web_config(cli::commands::Web{}, defaults).cache_ttl, 3600u);
  EXPECT_EQ(merge_web_config(cli::commands::Web{}, defaults).docroot, std::nullopt);
  EXPECT_EQ(merge_web_config(cli::commands::Web{}, defaults).backend, "filesystem");
}

}  // namespace
}  // namespace orvane::dispatch
