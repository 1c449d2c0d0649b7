/*
 * Checks configuration loading, merging and validation along with the error and address types.
 * Documents go through Config::from_toml, directly or by way of load_error, which turns a refusal
 * into text that the tables of cases can match. Expected records for loading are made by changing
 * a default Config, so a value altered by mistake elsewhere in the record shows up in the
 * comparison. The depth test also runs its documents through a small-stack helper.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "orvane/core/config/config_types.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/small_stack.hpp"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

// Returns the error text, or "ok" when the document loads. A ConfigError of another kind is
// recorded as a failure without stopping the test.
std::string load_error(std::string_view toml) {
  if (const auto e = orvane::testing::catch_error<ConfigError>([&] { Config::from_toml(toml); }, true)) {
    EXPECT_EQ(e->kind(), ConfigError::Kind::LoadError);
    return e->what();
  }
  return "ok";
}

TEST(ConfigDefaults, CompiledDefaultsAndEmptyDocument) {
  const Config d;
  // An empty document must give the same record as default construction, so the literals below pin
  // the defaults for both.
  EXPECT_EQ(Config::from_toml(""), d);
  EXPECT_EQ(d.network.web_bind.to_string(), "127.0.0.1");
  EXPECT_EQ(socket_addr_string(d.network.web_bind, d.network.web_port), "127.0.0.1:3000");
  EXPECT_EQ(socket_addr_string(d.network.headless_bind, d.network.headless_port), "127.0.0.1:8080");
  EXPECT_EQ(d.network.workers, 4u);
  EXPECT_EQ(d.discovery.timeout, 200ms);
  EXPECT_EQ(d.discovery.retry_attempts, 3u);
  EXPECT_EQ(d.discovery.retry_delay, 100ms);
  EXPECT_EQ(d.discovery.cache_ttl, 60s);
  EXPECT_EQ(d.thresholds.health_threshold, 80.0f);
  EXPECT_EQ(d.thresholds.cpu_warning, 50.0f);
  EXPECT_EQ(d.performance.max_fps, 240u);
  EXPECT_EQ(d.performance.max_frame_size, 16777216u);
  EXPECT_EQ(d.web.backend, "filesystem");
  EXPECT_EQ(d.web.index_file, "index.html");
  EXPECT_EQ(d.web.cache_ttl_secs, 3600u);
  EXPECT_FALSE(d.paths.data_dir.has_value());
}

TEST(ConfigDocument, ValueTypesAndForms) {
  // Each document changes some values; everything else keeps its default.
  struct Case {
    std::string_view toml;
    std::function<void(Config&)> expect;  // applied to the defaults to give the expected record
  };
  // Arrays fill a section by position: network takes bind address, port, headless address,
  // headless port and workers, keeps the defaults for missing trailing ones and ignores a sixth
  // value. One second plus 1,500,000,000 nanoseconds carries over to 2.5 seconds. Unknown or
  // differently cased keys change nothing, and a date in place of the network table leaves the
  // defaults.
  const Case cases[] = {
      {"[network]\nweb_port = 8000\n", [](Config& c) { c.network.web_port = 8000; }},
      {"network = { web_port = 8000, headless_port = 9 }\n",
       [](Config& c) { c.network.web_port = 8000, c.network.headless_port = 9; }},
      {"network.web_port = 8000\n", [](Config& c) { c.network.web_port = 8000; }},
      {"[network]\nweb_bind = \"::1\"\nheadless_bind = \"0.0.0.0\"\n",
       [](Config& c) {
         c.network.web_bind = *IpAddress::parse("::1");
         c.network.headless_bind = IpAddress::v4(0, 0, 0, 0);
       }},
      {"network = [\"127.0.0.2\", 8000]\n",
       [](Config& c) { c.network.web_bind = IpAddress::v4(127, 0, 0, 2), c.network.web_port = 8000; }},
      {"network = [\"127.0.0.1\", 1, \"127.0.0.1\", 2, 3, \"beyond\"]\n",
       [](Config& c) { c.network.web_port = 1, c.network.headless_port = 2, c.network.workers = 3; }},
      {"network = 1979-05-27T07:32:00Z\n", [](Config&) {}},
      {"[network]\nWeb_Port = 1\n[unknown]\nx = [1, {a = 2}]\n", [](Config&) {}},
      {"paths = [\"/r\", \"/d\", \"/c\", \"/k\"]\n",
       [](Config& c) { c.paths = {"/r", "/d", "/c", "/k"}; }},
      {"[paths]\ndata_dir = \"/srv/orvane\"\n", [](Config& c) { c.paths.data_dir = "/srv/orvane"; }},
      {"[discovery]\ntimeout = { secs = 1, nanos = 1500000000 }\nretry_delay = [0, 5]\n",
       [](Config& c) { c.discovery.timeout = 2500ms, c.discovery.retry_delay = 5ns; }},
      {"[thresholds]\nhealth_threshold = 90\ncpu_warning = 12.5\nmemory_critical = nan\n",
       [](Config& c) {
         c.thresholds.health_threshold = 90.0f, c.thresholds.cpu_warning = 12.5f;
         c.thresholds.memory_critical = std::nanf("");
       }},
      {"[performance]\nmax_fps = 4294967295\n", [](Config& c) { c.performance.max_fps = 4294967295u; }},
      {"[web]\ndocroot = \"site\"\nbackend = \"content-provider\"\nstrip_sources = true\nspa = true\n"
       "allowed_origins = []\ncache_ttl_secs = 0\n",
       [](Config& c) {
         c.web.docroot = "site", c.web.backend = "content-provider", c.web.strip_sources = true, c.web.spa = true;
         c.web.cache_ttl_secs = 0;
       }},
      {"[web]\nallowed_origins = [\"https://a\", \"https://b\"]\n",
       [](Config& c) { c.web.allowed_origins = {"https://a", "https://b"}; }},
  };
  for (const auto& c : cases) {
    Config expected;
    c.expect(expected);
    Config got;
    // An assertion rather than an expectation: after a throw got would still hold the defaults,
    // and comparing it would say nothing about the document.
    ASSERT_NO_THROW(got = Config::from_toml(c.toml)) << c.toml;
    // NaN differs from itself, so comparing the whole records would fail. Both sides are checked
    // for NaN and then set to 0, which lets the remaining fields be compared.
    if (std::isnan(expected.thresholds.memory_critical)) {
      EXPECT_TRUE(std::isnan(got.thresholds.memory_critical));
      got.thresholds.memory_critical = expected.thresholds.memory_critical = 0;
    }
    EXPECT_EQ(got, expected) << c.toml;
  }
}

TEST(ConfigDocument, ReadingFaults) {
  struct Case {
    std::string_view toml;
    std::string_view message;  // a part of the error text
  };
  // The messages are fragments, so a case can pin the type, the key path or the line alone. An
  // integer outside the range is an invalid value (70000 is above 65535), while 3000.0 or a quoted
  // 3000 is an invalid type. A Duration table, unlike a section, refuses an unknown field and a
  // missing nanos, and a paths array must have its four elements.
  const Case cases[] = {
      {"[network]\nweb_port = 70000\n", "invalid value: integer `70000`, expected u16 for key `network.web_port` at line 2"},
      {"[network]\nweb_port = -1\n", "invalid value: integer `-1`, expected u16"},
      {"[network]\nweb_port = 3000.0\n", "invalid type: floating point `3000.0`, expected u16"},
      {"[network]\nweb_port = \"3000\"\n", "invalid type: string \"3000\", expected u16"},
      {"[network]\nweb_bind = \"localhost\"\n", "invalid value: string \"localhost\", expected an IP address"},
      {"[network]\nweb_bind = \"127.0.0.1:80\"\n", "expected an IP address"},
      {"network = \"x\"\n", "invalid type: string \"x\", expected struct NetworkConfig for key `network`"},
      {"thresholds = 5\n", "expected struct ThresholdsConfig"},
      {"paths = [\"/only\"]\n", "invalid length 1, expected struct PathsConfig with 4 elements"},
      {"[discovery]\ntimeout = 5\n", "invalid type: integer `5`, expected struct Duration"},
      {"[discovery]\ntimeout = { secs = 1 }\n", "missing field `nanos`"},
      {"[discovery]\ntimeout = { secs = 1, nanos = 0, extra = 1 }\n", "unknown field `extra`"},
      {"[discovery]\ntimeout = [1]\n", "invalid length 1, expected struct Duration"},
      {"[web]\nspa = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[web]\nallowed_origins = [\"a\", 2]\n", "invalid type: integer `2`, expected a string"},
      {"[network]\nweb_port = 1\nweb_port = 2\n", "at line 3"},
      {"[network]\n[network]\n", "Failed to load config file: "},
      {"not toml", "Failed to load config file: "},
  };
  for (const auto& c : cases) {
    const std::string got = load_error(c.toml);
    EXPECT_NE(got.find(c.message), std::string::npos) << c.toml << "\n -> " << got;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(got.rfind("Failed to load config file: ", 0), 0u) << got;
  }
  // Two faults: the one earlier in the document is reported, whatever the keys' order.
  EXPECT_NE(load_error("[web]\nspa = 1\n[network]\nweb_port = -1\n").find("`web.spa` at line 2"), std::string::npos);
}

// A key of `n` parts: "a.a.a".
std::string dotted(std::size_t n, std::string_view part = "a") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '.';
    out += part;
  }
  return out;
}

TEST(ConfigDocument, DeepKeysAreRefusedBeforeTheTomlReader) {
  // Far beyond the limit of 128 parts, and long enough that recursion on each part could exhaust a
  // small stack.
  const std::string deep = dotted(60'000);
  struct Case {
    std::string toml;
    std::string_view fault;  // where the refusal points; empty: no refusal of its depth
  };
  // Depth counts header, key and inline tables together. A header of 100 parts and a key of 29
  // make 129 and are refused; with 28 they make exactly 128 and pass. In the inline table x is 1,
  // a key of 127 parts brings the path to 128 and y to 129, whereas with 126 parts y lands on 128.
  // Columns count from 1: "x = [{ " is seven characters, so the key after it starts at column 8.
  const Case cases[] = {
      {deep + " = 1\n", "line 1 column 1"},
      {"[" + deep + "]\n", "line 1 column 1"},
      {"[[" + deep + "]]\n", "line 1 column 1"},
      {dotted(60'000, "'a'") + " = 1\n", "line 1 column 1"},
      {"[web]\nspa = true\nx = { y = 1, " + deep + " = 2 }\n", "line 3 column 14"},
      {"x = [{ " + deep + " = 1 }]\n", "line 1 column 8"},
      {"s = \"\"\"\n.\n\"\"\"\n" + deep + " = 1\n", "line 4 column 1"},
      // The header's parts and the key's add up; so do the keys of inline tables.
      {"[" + dotted(100) + "]\n" + dotted(29) + " = 1\n", "line 2 column 1"},
      {"x = { " + dotted(127) + " = { y = 1 } }\n", "at line 1"},
      {"[" + dotted(100) + "]\n" + dotted(28) + " = 1\n", ""},
      {"x = { " + dotted(126) + " = { y = 1 } }\n", ""},
      // Dots that are no key separators.
      {"\"" + deep + "\" = 1\n", ""},
      {"'" + deep + "' = 1\n", ""},
      {"s = \"" + deep + "\"\n", ""},
      {"s = '''\n" + deep + "\n'''\n", ""},
      {"# " + deep + "\n", ""},
      {"[network]\nweb_port = 8000\nratios = [0.5, 1.5, 2.5]\n", ""},
  };
  for (const auto& c : cases) {
    std::string got;
    orvane::testing::on_small_stack([&] { got = load_error(c.toml); });
    // Documents can exceed 100,000 characters, so failure output shows just the first 40.
    const std::string label = c.toml.substr(0, 40);
    if (c.fault.empty()) {
      // Only the depth refusal is ruled out here; a rejection for another reason would still pass.
      EXPECT_EQ(got.find("nested more than"), std::string::npos) << label << " -> " << got;
    } else {
      EXPECT_EQ(got.rfind("Failed to load config file: key nested more than 128 levels deep at ", 0), 0u)
          << label << " -> " << got;
      EXPECT_NE(got.find(c.fault), std::string::npos) << label << " -> " << got;
    }
  }
}

TEST(ConfigMerge, FileOverBase) {
  Config base;
  base.paths.data_dir = "/base/data";
  base.paths.cache_dir = "/base/cache";
  base.web.docroot = "/base/site";
  base.web.backend = "content-provider";
  base.web.strip_sources = true;
  base.web.allowed_origins = {"https://base"};
  base.network.web_port = 1;

  Config file;
  file.paths.data_dir = "/file/data";
  file.web.spa = true;
  file.web.index_file = "home.html";

  // Sections merge differently. network is taken whole from the file, so the base's port 1 gives
  // way to the default 3000, while paths and web are merged field by field. In web a file value
  // equal to its default gives way to the base, and a flag set on either side comes out true.
  Config merged = Config::merge(base, file);
  EXPECT_EQ(merged.network.web_port, 3000);  // the file's whole section
  EXPECT_EQ(merged.paths.data_dir, "/file/data");
  EXPECT_EQ(merged.paths.cache_dir, "/base/cache");
  EXPECT_EQ(merged.web.docroot, "/base/site");
  EXPECT_EQ(merged.web.backend, "content-provider");  // the file's "filesystem" is its default
  EXPECT_TRUE(merged.web.strip_sources);
  EXPECT_TRUE(merged.web.spa);
  EXPECT_EQ(merged.web.index_file, "home.html");
  EXPECT_EQ(merged.web.allowed_origins, std::vector<std::string>{"https://base"});

  file.web.backend = "other";
  // A non-empty list replaces the base's list; the two aren't joined.
  file.web.allowed_origins = {"https://file"};
  merged = Config::merge(base, file);
  EXPECT_EQ(merged.web.backend, "other");
  EXPECT_EQ(merged.web.allowed_origins, std::vector<std::string>{"https://file"});
}

TEST(ConfigValidation, RulesAndMessages) {
  struct Case {
    std::uint16_t web_port;
    float health;
    std::string_view error;  // empty: valid
  };
  // A threshold of exactly 100 is allowed, 100.5 isn't, and a negative one passes. When port and
  // threshold are both wrong the port's message is expected, which fixes the order of the checks.
  const Case cases[] = {
      {3000, 100.0f, ""},
      {0, 80.0f, "Invalid configuration: Invalid web_port: cannot be 0"},
      {3000, 100.5f, "Invalid configuration: health_threshold must be <= 100"},
      {0, 150.0f, "Invalid configuration: Invalid web_port: cannot be 0"},
      {3000, -5.0f, ""},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.network.web_port = c.web_port;
    cfg.network.headless_port = 0;  // never refused
    cfg.thresholds.health_threshold = c.health;
    // Stays empty when validate doesn't throw, which is what the valid cases expect.
    std::string got;
    if (const auto e = orvane::testing::catch_error<ConfigError>([&] { cfg.validate(); }, true)) {
      EXPECT_EQ(e->kind(), ConfigError::Kind::ValidationError);
      got = e->what();
    }
    EXPECT_EQ(got, c.error);
  }
}

TEST(ConfigError, DisplayAndDebugForms) {
  EXPECT_STREQ(ConfigError::env("Invalid WEB_PORT").what(), "Environment variable error: Invalid WEB_PORT");
  EXPECT_EQ(ConfigError::env("Invalid WEB_PORT").debug_string(), "EnvError(\"Invalid WEB_PORT\")");
  EXPECT_EQ(ConfigError::validation("x").debug_string(), "ValidationError(\"x\")");
  // The empty text makes io take the code's message. The expectation asks an equal code for it
  // because the wording belongs to the platform.
  const auto io = ConfigError::io(std::make_error_code(std::errc::no_such_file_or_directory), "");
  EXPECT_EQ(std::string(io.what()), "IO error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(IpAddress, LiteralsOnly) {
  for (std::string_view ok : {"0.0.0.0", "127.0.0.1", "::1", "::", "fe80::1", "::ffff:1.2.3.4"}) {
    EXPECT_TRUE(IpAddress::parse(ok).has_value()) << ok;
  }
  // parse takes the bare address only: host names, ports, brackets, a leading blank and leading
  // zeros in a quad are refused. The bracketed form that socket_addr_string writes therefore
  // doesn't parse back.
  for (std::string_view bad : {"localhost", "127.0.0.1:80", "1.2.3", "01.2.3.4", "[::1]", "", " 127.0.0.1"}) {
    EXPECT_FALSE(IpAddress::parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(socket_addr_string(*IpAddress::parse("::1"), 80), "[::1]:80");
}

}  // namespace
}  // namespace orvane::core
