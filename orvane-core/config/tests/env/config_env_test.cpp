/*
 * Checks how a configuration is built from a TOML file and environment variables, and how path and
 * URL accessors choose among their sources. The callables that read the environment run through
 * in_child, which takes the variables of a case and hands back a string, so results and errors are
 * compared as text. Expected strings therefore fix the order of precedence, the accepted number
 * formats and the exact error wording. Files come from a temporary directory that must outlive the
 * child calls reading them.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/core/config/config.hpp"
#include "orvane/core/config/config_types.hpp"

namespace orvane::core {
namespace {

using orvane::testing::in_child;

// The loaded configuration in short, or the error's display text.
std::string load() {
  // A ConfigError becomes part of the returned text, so success and failure cases can share one
  // table. Other exception types are not caught here.
  try {
    const Config c = Config::from_env();
    std::string origins;
    // The separator follows each origin, so the number of entries stays visible: two origins print
    // as "a;b;" and an empty list prints nothing.
    for (const auto& o : c.web.allowed_origins) origins += o + ";";
    return fmt::format("web={} headless={} docroot={} ttl={} strip={} spa={} origins={} timeout_ms={} data={}",
                       c.network.web_port, c.network.headless_port, c.web.docroot ? c.web.docroot->string() : "-",
                       c.web.cache_ttl_secs, c.web.strip_sources, c.web.spa, origins,
                       std::chrono::duration_cast<std::chrono::milliseconds>(c.discovery.timeout).count(),
                       c.paths.data_dir ? c.paths.data_dir->string() : "-");
  } catch (const ConfigError& e) {
    return e.what();
  }
}

// Must match the format string in load() field for field; a new field there changes this text and
// the literal expectations below.
constexpr std::string_view kDefaults =
    "web=3000 headless=8080 docroot=- ttl=3600 strip=false spa=false origins= timeout_ms=200 data=-";

TEST(ConfigEnv, FileLocation) {
  orvane::testing::TempDir dir;
  const auto data = dir.path() / "data";
  // Both values differ from the defaults, so web=8000 and data=/elsewhere in the output prove that
  // this file was read.
  dir.write("data/orvane/config.toml", "[network]\nweb_port = 8000\n[paths]\ndata_dir = \"/elsewhere\"\n");
  dir.write("named.toml", "[web]\ncache_ttl_secs = 5\n");
  dir.write("bad.toml", "[network]\nweb_port = \"x\"\n");
  // The byte 0xff never occurs in valid UTF-8, so even inside a TOML comment it makes the load
  // fail.
  dir.write("bytes.toml", "# \xff\n");
  std::filesystem::create_directory(dir.file("adir"));

  struct Case {
    orvane::testing::EnvVars vars;
    std::string expected;  // whole text, or its start
  };
  // A file named by ORVANE_CONFIG replaces the one under XDG_DATA_HOME without merging: with both
  // present, ttl becomes 5 and web is back at 3000. An absent default file is fine, but a named
  // one must exist, and an empty name counts as named. The endless /dev/zero has to be refused
  // before reading, or the load would not finish.
  const Case cases[] = {
      {{}, std::string(kDefaults)},
      {{{"HOME", (dir.file("nohome")).string()}}, std::string(kDefaults)},
      {{{"XDG_DATA_HOME", data.string()}},
       "web=8000 headless=8080 docroot=- ttl=3600 strip=false spa=false origins= timeout_ms=200 data=/elsewhere"},
      {{{"XDG_DATA_HOME", data.string()}, {"ORVANE_CONFIG", (dir.file("named.toml")).string()}},
       "web=3000 headless=8080 docroot=- ttl=5 strip=false spa=false origins= timeout_ms=200 data=-"},
      {{{"ORVANE_CONFIG", (dir.file("missing.toml")).string()}}, "IO error: No such file or directory"},
      {{{"ORVANE_CONFIG", ""}}, "IO error: No such file or directory"},
      {{{"ORVANE_CONFIG", (dir.file("adir")).string()}}, "IO error: Is a directory"},
      {{{"ORVANE_CONFIG", (dir.file("bytes.toml")).string()}}, "IO error: stream did not contain valid UTF-8"},
      {{{"ORVANE_CONFIG", "/dev/zero"}}, "Failed to load config file: /dev/zero: not a regular file"},
      {{{"ORVANE_CONFIG", (dir.file("bad.toml")).string()}},
       "Failed to load config file: invalid type: string \"x\", expected u16 for key `network.web_port`"},
  };
  for (const auto& c : cases) {
    const std::string got = in_child(c.vars, load);
    // Cutting the result to the expected length allows system-dependent text after the checked
    // start; substr also accepts a result shorter than that. The full text is printed on failure.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
}

TEST(ConfigEnv, OverridesAndTheirOrder) {
  orvane::testing::TempDir dir;
  // The threshold of 150 breaks the limit of 100, which shows the order of steps: with a bad port
  // variable as well, the port error is reported, so overrides are parsed before validation.
  const auto file = dir.write("c.toml",
                              "[web]\nstrip_sources = true\nallowed_origins = [\"https://f\"]\n"
                              "[thresholds]\nhealth_threshold = 150\n");
  // An empty file is valid and leaves the defaults in place, so differences in the output come
  // from the variables.
  const auto plain = dir.write("plain.toml", "");
  struct Case {
    orvane::testing::EnvVars vars;
    std::string expected;
  };
  const std::string p = plain.string();
  // Ports accept a leading plus but no blanks, and 65536 is one past the 16-bit range. Port 0
  // passes parsing and is then rejected by validation for the web port, while the headless port
  // may be 0. An unknown switch word such as "yes" leaves the switch off instead of failing. With
  // two bad values the cache TTL is reported before the discovery timeout.
  const Case cases[] = {
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", "+3001"}, {"ORVANE_HEADLESS_PORT", "0"}, {"ORVANE_DOCROOT", " site "},
        {"ORVANE_CACHE_TTL", "18446744073709551615"}, {"ORVANE_STRIP_SOURCES", "TRUE"}, {"ORVANE_SPA", "1"},
        {"ORVANE_ALLOWED_ORIGINS", " a , ,b\u00a0,"}, {"ORVANE_DISCOVERY_TIMEOUT", "1500"}},
       "web=3001 headless=0 docroot= site  ttl=18446744073709551615 strip=true spa=true origins=a;b; "
       "timeout_ms=1500 data=-"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_SPA", "yes"}, {"ORVANE_DISCOVERY_TIMEOUT", "0"}},
       "web=3000 headless=8080 docroot=- ttl=3600 strip=false spa=false origins= timeout_ms=0 data=-"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", "0"}}, "Invalid configuration: Invalid web_port: cannot be 0"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", " 3000"}}, "Environment variable error: Invalid WEB_PORT"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", "3000 "}}, "Environment variable error: Invalid WEB_PORT"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", "-1"}}, "Environment variable error: Invalid WEB_PORT"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", "65536"}}, "Environment variable error: Invalid WEB_PORT"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", ""}}, "Environment variable error: Invalid WEB_PORT"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_WEB_PORT", "\xff"}}, std::string(kDefaults)},  // not UTF-8: unset
      {{{"ORVANE_CONFIG", p}, {"ORVANE_HEADLESS_PORT", "x"}}, "Environment variable error: Invalid HEADLESS_PORT"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_CACHE_TTL", "x"}, {"ORVANE_DISCOVERY_TIMEOUT", "y"}},
       "Environment variable error: Invalid CACHE_TTL"},
      {{{"ORVANE_CONFIG", p}, {"ORVANE_DISCOVERY_TIMEOUT", "1.5"}}, "Environment variable error: Invalid DISCOVERY_TIMEOUT"},
      // From the file: switches stay on, an empty list replaces the file's.
      {{{"ORVANE_CONFIG", file.string()}, {"ORVANE_STRIP_SOURCES", "false"}, {"ORVANE_WEB_PORT", "x"}},
       "Environment variable error: Invalid WEB_PORT"},
      {{{"ORVANE_CONFIG", file.string()}}, "Invalid configuration: health_threshold must be <= 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_child(c.vars, load), c.expected);

  // Without the invalid threshold the load succeeds, so the merged values can be seen: strip stays
  // true despite "false", and the empty variable clears the origin list.
  const auto file2 = dir.write("c2.toml", "[web]\nstrip_sources = true\nallowed_origins = [\"https://f\"]\n");
  EXPECT_EQ(in_child({{"ORVANE_CONFIG", file2.string()}, {"ORVANE_STRIP_SOURCES", "false"}, {"ORVANE_ALLOWED_ORIGINS", ""}},
                     load),
            "web=3000 headless=8080 docroot=- ttl=3600 strip=true spa=false origins= timeout_ms=200 data=-");
}

TEST(ConfigEnv, PathsAccessors) {
  auto show = [] {
    PathsConfig p;
    std::string out = p.effective_runtime_dir().string() + " ";
    // The error text is appended in place of the data directory, so the lambda goes on and the
    // explicit paths are checked in the same run.
    if (const auto e = orvane::testing::catch_error<ConfigError>(
            [&] { out += p.effective_data_dir().string(); }, true)) {
      out += e->what();
    }
    // Set after the first lookups, so one object shows both the environment fallback and the
    // explicit value that beats it.
    p.data_dir = "/conf";
    p.runtime_dir = "/rt";
    return out + " " + p.effective_data_dir().string() + " " + p.effective_runtime_dir().string();
  };
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/h"}}, show), "/r /h/.local/share /conf /rt");
  EXPECT_EQ(in_child({{"XDG_RUNTIME_DIR", "/r"}}, show),
            "/r Environment variable error: Directory error: No XDG_DATA_HOME or HOME environment variable found /conf /rt");
}

TEST(OrvaneConfigEnv, QuenmarUrlLookup) {
  auto lookup = [](bool configured) {
    // The flag is captured by value because the returned lambda runs after the outer call has
    // ended.
    return [configured] {
      OrvaneConfig c;
      if (configured) c.configured_quenmar_url = "http://configured";
      std::string url;
      // Two lookups inside one capture tell a warning per call from a warning given once; the
      // unconfigured case expects 2.
      const std::string logged = orvane::testing::capture_log([&] { url = c.quenmar_url() + "|" + c.quenmar_url(); }, "warn");
      return url + " warnings=" + std::to_string(std::count(logged.begin(), logged.end(), '\n'));
    };
  };
  EXPECT_EQ(in_child({{"QUENMAR_URL", "http://env"}}, lookup(true)), "http://env|http://env warnings=0");
  // An empty variable still counts as set: it hides the configured URL and causes no warning.
  EXPECT_EQ(in_child({{"QUENMAR_URL", ""}}, lookup(true)), "| warnings=0");
  EXPECT_EQ(in_child({}, lookup(true)), "http://configured|http://configured warnings=0");
  EXPECT_EQ(in_child({}, lookup(false)), "| warnings=2");

  const OrvaneConfig d;
  EXPECT_EQ(d.name, "Orvane");
  EXPECT_EQ(d.port, 8080);
  EXPECT_EQ(d.refresh_interval_secs, 5u);
  EXPECT_TRUE(d.audio_enabled);
  EXPECT_FALSE(d.debug_mode);
}

}  // namespace
}  // namespace orvane::core
