/*
 * Checks how timeouts, window size, ports, socket paths and URLs are derived from environment
 * variables, built-in defaults and a capability registry file. Table cases pair a set of variables
 * with a callable, run it through in_child and compare the string it returns. Some values are
 * resolved once and then kept, so such cases need a fresh child and change the environment inside
 * it to show what is cached. A few expectations depend on the host's directories or user id and
 * are computed at run time.
 */
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/core/config/capability_registry.hpp"
#include "orvane/core/config/constants/display.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/config/constants/network_defaults.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::core {
namespace {

using orvane::testing::in_child;
namespace c = constants;
namespace net = constants::network;
namespace to = constants::timeouts;

// Gives the raw tick count, so rounding or clamping cannot hide in a formatted unit: five seconds
// print as 5000000000.
std::string ns(c::Duration d) { return std::to_string(d.count()); }

TEST(TimeoutsEnv, NumbersDefaultsAndTimerClamps) {
  struct Case {
    orvane::testing::EnvVars vars;
    // The table mixes lambdas of different types, and std::function gives them one type to be
    // stored under.
    std::function<std::string()> fn;
    std::string expected;
  };
  // Unparsable numbers fall back to the default without an error: "abc" and " 7" both give 5
  // seconds, while "+7" is accepted. The largest 64-bit number of seconds does not fit the
  // nanosecond count and saturates at Duration::max() instead of wrapping. An RPC timeout of 0
  // stays 0, whereas the two periodic intervals are raised to one second.
  const Case cases[] = {
      {{}, [] { return ns(to::default_rpc_timeout()); }, "5000000000"},
      {{{"ORVANE_RPC_TIMEOUT_SECS", "abc"}}, [] { return ns(to::default_rpc_timeout()); }, "5000000000"},
      {{{"ORVANE_RPC_TIMEOUT_SECS", " 7"}}, [] { return ns(to::default_rpc_timeout()); }, "5000000000"},
      {{{"ORVANE_RPC_TIMEOUT_SECS", "+7"}}, [] { return ns(to::default_rpc_timeout()); }, "7000000000"},
      {{{"ORVANE_RPC_TIMEOUT_SECS", "0"}}, [] { return ns(to::default_rpc_timeout()); }, "0"},
      {{{"ORVANE_RPC_TIMEOUT_SECS", "18446744073709551615"}}, [] { return ns(to::default_rpc_timeout()); },
       ns(c::Duration::max())},
      {{{"ORVANE_TUI_TICK_MS", "2500"}}, [] { return ns(to::default_tui_tick_rate()); }, "2500000000"},
      {{}, [] { return ns(to::default_tui_tick_rate()); }, "100000000"},
      {{}, [] { return ns(to::default_retry_initial_delay()) + " " + ns(to::default_retry_max_delay()); },
       "100000000 10000000000"},
      {{}, [] { return ns(to::default_discovery_timeout()); }, "5000000000"},
      {{}, [] { return ns(to::default_refresh_interval()) + " " + ns(to::default_heartbeat_interval()); },
       "2000000000 30000000000"},
      // Both pace periodic timers: 0 would fire back to back.
      {{{"ORVANE_REFRESH_INTERVAL_SECS", "0"}, {"ORVANE_HEARTBEAT_INTERVAL_SECS", "0"}},
       [] { return ns(to::default_refresh_interval()) + " " + ns(to::default_heartbeat_interval()); },
       "1000000000 1000000000"},
      {{{"ORVANE_HEARTBEAT_INTERVAL_SECS", "3"}}, [] { return ns(to::default_heartbeat_interval()); }, "3000000000"},
      {{}, [] { return std::to_string(to::default_telemetry_buffer()); }, "10000"},
      {{{"ORVANE_TELEMETRY_BUFFER", "-1"}}, [] { return std::to_string(to::default_telemetry_buffer()); }, "10000"},
      {{{"ORVANE_WINDOW_WIDTH", "800"}},
       [] {
         // Width and height fall back separately, so setting the width alone keeps the default
         // height of 1080.
         auto [w, h] = c::display::default_window_size();
         return fmt::format("{}x{}", w, h);
       },
       "800x1080"},
      {{{"ORVANE_WINDOW_HEIGHT", "4294967296"}},
       [] {
         // The value is 2^32, one past the unsigned 32-bit range; it must give the default height,
         // not wrap to 0.
         auto [w, h] = c::display::default_window_size();
         return fmt::format("{}x{}", w, h);
       },
       "1920x1080"},
      {{{"ORVANE_TELEMETRY_DIR", "/t"}, {"XDG_DATA_HOME", "/x"}}, [] { return to::resolve_telemetry_dir().string(); },
       "/t"},
      {{{"XDG_DATA_HOME", "/x"}}, [] { return to::resolve_telemetry_dir().string(); }, "/x/orvane/telemetry"},
      {{{"X", "1"}}, [] { return c::env_or_borrowed_str("X", "d") + c::env_or_borrowed_str("Y", "d"); }, "1d"},
      {{{"X", ""}}, [] { return "[" + c::env_or_borrowed_str("X", "d") + "]"; }, "[]"},
  };
  // The loop reports the same source line for each case, so the expected text is added to help
  // find the failing one.
  for (const auto& cs : cases) EXPECT_EQ(in_child(cs.vars, cs.fn), cs.expected) << cs.expected;

  // Without the variables the telemetry fallback depends on what exists on this host.
  const std::string host_fallback = std::filesystem::exists("/var/lib/orvane") || std::filesystem::exists("/var/lib")
                                        ? "/var/lib/orvane/telemetry"
                                        : "/tmp/orvane-telemetry";
  // The expected path is worked out from the same filesystem the child sees, so the test can run
  // on hosts with or without /var/lib.
  EXPECT_EQ(in_child({}, [] { return to::resolve_telemetry_dir().string(); }), host_fallback);
}

// The order is web, headless, websocket, sandbox, display backend and TCP port, then the discovery
// list, endpoint and host. Expected strings rely on it. An empty endpoint shows as two blanks in a
// row.
std::string show(const c::NetworkDefaults& nd) {
  return fmt::format("{} {} {} {} {} {} [{}] {} {}", nd.web_port, nd.headless_port, nd.websocket_port,
                     nd.sandbox_security_port, nd.display_backend_port, nd.tcp_fallback_port,
                     fmt::join(nd.discovery_ports, ","), nd.gpu_compute_endpoint, nd.loopback_host);
}

TEST(NetworkDefaultsEnv, EnvironmentOverrides) {
  struct Case {
    orvane::testing::EnvVars vars;
    std::string expected;
  };
  // A bad port leaves its default: 70000 exceeds 65535, and "+" has no digits. Discovery lists
  // drop bad entries one by one, so " 1 ,x,2" gives [1,2]. If ORVANE_DISCOVERY_PORTS is set but
  // has no usable entry, the built-in list is used and DISCOVERY_PORTS is not consulted. Changing
  // the web port does not change the discovery list. For the endpoint, an empty
  // ORVANE_GPU_COMPUTE_ENDPOINT counts as set and hides GPU_COMPUTE_ENDPOINT.
  const Case cases[] = {
      {{}, "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1"},
      {{{"ORVANE_WEB_PORT", "+8000"}, {"ORVANE_HEADLESS_PORT", "1"}, {"WEBSOCKET_PORT", "2"},
        {"ORVANE_SANDBOX_SECURITY_PORT", "3"}, {"DISPLAY_BACKEND_PORT", "4"}, {"ORVANE_TCP_PORT", "5"}},
       "8000 1 2 3 4 5 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1"},
      {{{"ORVANE_WEB_PORT", "70000"}}, "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1"},
      {{{"ORVANE_WEB_PORT", " 8000"}}, "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1"},
      {{{"ORVANE_WEB_PORT", "+"}}, "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1"},
      {{{"ORVANE_DISCOVERY_PORTS", " 1 ,x,2"}},
       "3000 8080 8765 9000 9001 9900 [1,2] fennic://localhost:9001 127.0.0.1"},
      {{{"ORVANE_DISCOVERY_PORTS", "x"}, {"DISCOVERY_PORTS", "7,8"}},
       "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1"},
      {{{"DISCOVERY_PORTS", "7,8"}}, "3000 8080 8765 9000 9001 9900 [7,8] fennic://localhost:9001 127.0.0.1"},
      {{{"GPU_RENDERING_ENDPOINT", "r"}, {"GPU_COMPUTE_ENDPOINT", "g"}},
       "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900] r 127.0.0.1"},
      {{{"ORVANE_GPU_COMPUTE_ENDPOINT", ""}, {"GPU_COMPUTE_ENDPOINT", "g"}},
       "3000 8080 8765 9000 9001 9900 [8080,8081,3000,9000,9900]  127.0.0.1"},
  };
  for (const auto& cs : cases) {
    // from_env() is called inside the lambda so that it reads the child's variables, not those of
    // the test process.
    EXPECT_EQ(in_child(cs.vars, [] { return show(c::NetworkDefaults::from_env()); }), cs.expected);
  }
}

TEST(NetworkDefaultsEnv, RegistryFileResolvedOncePerProcess) {
  orvane::testing::TempDir dir;
  // 4000 differs from both the default 3000 and the 7000 set in the environment below, so the
  // output tells which source won. The TCP port, absent from the file, still comes from the
  // environment.
  dir.write("config/capability_registry.toml", "[network.fallbacks]\nweb_port = 4000\n");
  // The discovery capability supplies the headless port, which is why 8181 is expected there.
  dir.write("other.toml", "[network.capability_ports]\ndiscovery = 8181\n");
  // The table header is never closed, so the file exists and can be read but is not valid TOML.
  dir.write("broken.toml", "[network");

  // The default place is relative to the working directory; the registry wins over the environment.
  EXPECT_EQ(in_child({{"ORVANE_WEB_PORT", "7000"}, {"ORVANE_TCP_PORT", "1"}},
                     [] { return show(c::NetworkDefaults::resolve()); }, dir.path()),
            "4000 8080 8765 9000 9001 1 [8080,8081,3000,9000,9900] fennic://localhost:9001 127.0.0.1");
  // The working directory still holds the default registry file, so 8181 shows that the named file
  // is read.
  EXPECT_EQ(in_child({{"ORVANE_CAPABILITY_REGISTRY", (dir.file("other.toml")).string()}},
                     [] { return std::to_string(c::NetworkDefaults::resolve().headless_port); }, dir.path()),
            "8181");

  // Missing or malformed: an error from load_default, the environment alone from resolve.
  for (const char* file : {"missing.toml", "broken.toml"}) {
    const std::string path = dir.file(file).string();
    EXPECT_EQ(in_child({{"ORVANE_CAPABILITY_REGISTRY", path}, {"ORVANE_WEB_PORT", "7000"}},
                       [] {
                         // Stays empty if nothing is thrown, and the comparison then fails because
                         // it expects "io" or "parse".
                         std::string kind;
                         if (const auto e = orvane::testing::catch_error<CapabilityRegistryError>(
                                 [&] { CapabilityRegistry::load_default(); }, true)) {
                           kind = e->kind() == CapabilityRegistryError::Kind::Io ? "io" : "parse";
                         }
                         // The same bad registry is used again here: resolve() must swallow the
                         // failure and still deliver the port from the environment.
                         return kind + " " + std::to_string(c::NetworkDefaults::resolve().web_port);
                       }),
              std::string(file == std::string("missing.toml") ? "io" : "parse") + " 7000");
  }

  // Resolved at the first use; later changes of the environment are not seen.
  EXPECT_EQ(in_child({{"ORVANE_WEB_PORT", "7000"}},
                     [] {
                       // The child starts in the config directory itself, where the relative path
                       // config/capability_registry.toml finds nothing. The environment's 7000 is
                       // therefore expected, not the registry's 4000. The port is copied before
                       // the variable changes.
                       const auto first = c::resolved_network_defaults().web_port;
                       ::setenv("ORVANE_WEB_PORT", "7001", 1);
                       const auto& again = c::resolved_network_defaults();
                       // Comparing addresses shows that both calls return the same stored object,
                       // not just equal values.
                       return fmt::format("{} {} {}", first, again.web_port,
                                          &again == &c::resolved_network_defaults());
                     },
                     dir.path() / "config"),
            "7000 7000 true");
}

TEST(NetworkConstantsEnv, PortsNamesAndBindTexts) {
  struct Case {
    orvane::testing::EnvVars vars;
    std::function<std::string()> fn;
    std::string expected;
  };
  // default_discovery_ports() differs from NetworkDefaults::from_env(): a variable with no usable
  // entry gives an empty list here, and the built-in list is used if the variable is unset. The
  // legacy socket path follows QUENMAR_SOCKET_NAME rather than the legacy name, so an empty name
  // yields "/tmp/.sock".
  const Case cases[] = {
      {{}, [] { return net::default_web_bind() + " " + net::default_headless_bind(); }, "127.0.0.1:3000 127.0.0.1:8080"},
      {{{"ORVANE_BIND_ADDR", "0.0.0.0"}, {"ORVANE_WEB_PORT", "1"}}, [] { return net::default_web_bind(); }, "0.0.0.0:1"},
      // The bind address is read once; the port at every call.
      {{{"ORVANE_BIND_ADDR", "10.0.0.1"}},
       [] {
         // This first call fixes the bind address for the rest of the child, so it must come
         // before the variables are changed.
         const auto first = net::default_web_bind();
         ::setenv("ORVANE_BIND_ADDR", "10.0.0.2", 1);
         ::setenv("ORVANE_WEB_PORT", "9", 1);
         return first + " " + net::default_web_bind();
       },
       "10.0.0.1:3000 10.0.0.1:9"},
      {{{"DISPLAY_BACKEND_PORT", "12"}}, [] { return std::to_string(net::display_backend_port()); }, "12"},
      {{{"DISCOVERY_PORTS", "a,b"}}, [] { return fmt::format("[{}]", fmt::join(net::default_discovery_ports(), ",")); },
       "[]"},
      {{}, [] { return fmt::format("[{}]", fmt::join(net::default_discovery_ports(), ",")); },
       "[8080,8081,3000,9000,9900]"},
      {{{"COMPUTE_PROVIDER_ENDPOINT", "cp"}}, [] { return net::gpu_compute_endpoint() + net::default_gpu_compute_endpoint(); },
       "cpcp"},
      {{},
       [] {
         return fmt::format("{} {} {} {} {} {}", net::quenmar_socket_name(), net::quenmar_ui_socket_name(),
                            net::quenmar_legacy_socket_name(), net::quenmar_device_management_socket_name(),
                            net::discovery_service_socket_name(), net::ecosystem_runtime_dir_name());
       },
       "quenmar-nerith-api quenmar-ui quenmar quenmar-device-management discovery-service quenmar"},
      {{}, [] { return net::quenmar_legacy_socket().string(); }, "/tmp/quenmar-nerith-api.sock"},
      {{{"QUENMAR_SOCKET_NAME", ""}}, [] { return "[" + net::quenmar_socket_name() + "] " + net::quenmar_legacy_socket().string(); },
       "[] /tmp/.sock"},
  };
  for (const auto& cs : cases) EXPECT_EQ(in_child(cs.vars, cs.fn), cs.expected) << cs.expected;
}

TEST(NetworkConstantsEnv, SocketDirectories) {
  // The per-user runtime directory contains the numeric user id, so it cannot be a literal.
  const std::string uid_run = "/run/user/" + std::to_string(::getuid());
  // Joins the directories in search order, so the comparisons check order and duplicates as well
  // as content.
  auto search = [] {
    std::string out;
    for (const auto& d : net::socket_search_dirs()) out += d.string() + ";";
    return out;
  };
  EXPECT_EQ(in_child({}, search), uid_run + ";/tmp;/var/run/Kelvaro;");
  // When XDG_RUNTIME_DIR equals the per-user directory, the path is listed once and not searched
  // twice.
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", uid_run}}, search), uid_run + ";/tmp;/var/run/Kelvaro;");
  // A trailing slash does not make it a different directory: there is still one entry, and it
  // keeps the spelling from the variable.
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", uid_run + "/"}}, search), uid_run + "/;/tmp;/var/run/Kelvaro;");
  // A different runtime directory goes first, and the per-user one stays in the list as the next
  // candidate.
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", "/x"}}, search), "/x;" + uid_run + ";/tmp;/var/run/Kelvaro;");

  auto dir = [] { return net::resolve_quenmar_socket_dir().string(); };
  // QUENMAR_SOCKET_DIR is taken as it stands; the ecosystem directory name is appended only to a
  // runtime directory, as the next check shows.
  EXPECT_EQ(in_child({{"QUENMAR_SOCKET_DIR", "/q"}, {"ECOSYSTEM_RUNTIME_DIR", "eco"}, {"XDG_RUNTIME_DIR", "/x"}}, dir), "/q");
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", "/x"}, {"ECOSYSTEM_RUNTIME_DIR", "eco"}}, dir), "/x/eco");
  // With no variables set the result depends on the host, and the existence of /run/user alone is
  // enough to choose the per-user path, even if the user's own directory is absent.
  const bool run_user = std::filesystem::exists(uid_run) || std::filesystem::exists("/run/user");
  EXPECT_EQ(in_child({}, dir), run_user ? uid_run + "/quenmar" : "/tmp/quenmar");
}

TEST(NetworkConstantsEnv, Urls) {
  struct Case {
    orvane::testing::EnvVars vars;
    std::string expected;  // target | web | headless | sandbox | entropy | ws events | ws topology
  };
  const Case cases[] = {
      {{}, "localhost:3000 | http://localhost:3000 | http://localhost:8080 | http://localhost:9000 | "
           "http://localhost:3000/api/v1/entropy/stream | ws://127.0.0.1:8080/events | ws://127.0.0.1:8080/topology"},
      {{{"QUENMAR_URL", "https://192.0.2.10:9443/api"}},
       "192.0.2.10:9443 | https://192.0.2.10:9443/api | http://192.0.2.10:8080 | http://192.0.2.10:9000 | "
       "http://192.0.2.10:9443/api/v1/entropy/stream | ws://127.0.0.1:8080/events | ws://127.0.0.1:8080/topology"},
      {{{"QUENMAR_URL", "http://192.0.2.10"}},
       "192.0.2.10 | http://192.0.2.10 | http://192.0.2.10:8080 | http://192.0.2.10:9000 | "
       "http://192.0.2.10/api/v1/entropy/stream | ws://127.0.0.1:8080/events | ws://127.0.0.1:8080/topology"},
      {{{"QUENMAR_URL", "ftp://h:1"}, {"ORVANE_WEB_PORT", "5"}},
       "localhost:5 | ftp://h:1 | http://localhost:8080 | http://localhost:9000 | "
       "http://localhost:5/api/v1/entropy/stream | ws://127.0.0.1:8080/events | ws://127.0.0.1:8080/topology"},
      {{{"ORVANE_LIVE_TARGET", "live:1"}, {"ORVANE_WEB_URL", "W"}, {"ORVANE_HEADLESS_URL", "H"},
        {"ORVANE_HEADLESS_ENDPOINT", "HE"}, {"ORVANE_ENTROPY_ENDPOINT", "E"}, {"QUENMAR_WS_PORT", "9"}},
       "live:1 | W | W | HE | E | ws://127.0.0.1:9/events | ws://127.0.0.1:9/topology"},
      {{{"ORVANE_HEADLESS_URL", "H"}, {"ORVANE_SANDBOX_SECURITY_ENDPOINT", "S"}, {"ORVANE_HEADLESS_ENDPOINT", "HE"},
        {"ORVANE_WS_ENDPOINT", "ws://x"}},
       "localhost:3000 | http://localhost:3000 | H | S | http://localhost:3000/api/v1/entropy/stream | ws://x | ws://x"},
      {{{"ORVANE_HEADLESS_PORT", "81"}, {"ORVANE_SANDBOX_SECURITY_PORT", "82"}},
       // The WebSocket port falls back to the resolved headless port, which took ORVANE_HEADLESS_PORT.
       "localhost:3000 | http://localhost:3000 | http://localhost:81 | http://localhost:82 | "
       "http://localhost:3000/api/v1/entropy/stream | ws://127.0.0.1:81/events | ws://127.0.0.1:81/topology"},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(in_child(cs.vars,
                       [] {
                         // Evaluating the seven lookups under one set of variables shows side
                         // effects between them, such as QUENMAR_URL moving the HTTP URLs but not
                         // the WebSocket ones. The argument order must match the columns named at
                         // Case::expected.
                         return fmt::format("{} | {} | {} | {} | {} | {} | {}", net::default_quenmar_connection_target(),
                                            net::default_web_url(), net::default_headless_url(),
                                            net::default_sandbox_security_url(), net::default_entropy_stream_endpoint(),
                                            net::default_quenmar_ws_events_url(), net::default_quenmar_ws_topology_url());
                       }),
              cs.expected);
  }
}

}  // namespace
}  // namespace orvane::core
