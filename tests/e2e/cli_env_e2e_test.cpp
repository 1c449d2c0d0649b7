// Environment values that reach the built binary: option variables of other subcommands, bad
// configuration overrides and configuration files that are not plain files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::HasSubstr;

struct EnvCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int status;
  std::string err;  // a part of standard error
};

TEST(CliEnv, VariablesCountOnlyWhereTheyBelong) {
  Sandbox box;
  const std::string bad_utf8 = "/srv/\xff\xfe";
  const EnvCase cases[] = {
      // An option's variable is read only for the subcommand that has the option; the
      // configuration override behind it still refuses a value it cannot parse.
      {"ttl under status", {"status"}, {{"ORVANE_CACHE_TTL", "x"}}, 1,
       "\nError: Config(EnvError(\"Invalid CACHE_TTL\"))\n"},
      {"ttl under headless", {"headless"}, {{"ORVANE_CACHE_TTL", "x"}}, 1,
       "\nError: Config(EnvError(\"Invalid CACHE_TTL\"))\n"},
      {"ttl under web", {"web"}, {{"ORVANE_CACHE_TTL", "x"}}, 2, "--cache-ttl"},
      {"docroot under status", {"status"}, {{"ORVANE_DOCROOT", bad_utf8}}, 0, ""},
      {"docroot under web", {"web"}, {{"ORVANE_DOCROOT", bad_utf8}}, 2, "invalid UTF-8"},
      {"spa under status", {"status"}, {{"ORVANE_SPA", "yes"}}, 0, ""},
      {"ipc host under status", {"status"}, {{"ORVANE_IPC_HOST", bad_utf8}}, 0, ""},
  };
  for (const EnvCase& c : cases) {
    auto env = box.env();
    for (const auto& [k, v] : c.env) env[k] = v;
    const Outcome run = run_orvane(c.args, env);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.err)) << c.name;
  }
}

TEST(CliEnv, ConfigurationFileMustBeAPlainFileOfBoundedSize) {
  Sandbox box;
  const auto fifo = box.dir().file("config.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = box.dir().file("big.toml");
  {
    // Comments only: valid TOML, one byte over the cap.
    std::ofstream out(big);
    std::string line(1023, '#');
    for (int i = 0; i < 16 * 1024; ++i) out << line << '\n';
    out << '#';
  }
  const std::pair<std::string, std::string> cases[] = {
      {box.dir().file("missing.toml").string(),
       "\nError: Config(IoError(Os { code: 2, kind: NotFound, message: \"No such file or directory\" }))\n"},
      {"/dev/zero", "\nError: Config(LoadError(\"/dev/zero: not a regular file\"))\n"},
      {fifo.string(), "\nError: Config(LoadError(\"" + fifo.string() + ": not a regular file\"))\n"},
      {box.dir().path().string(),
       "\nError: Config(IoError(Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }))\n"},
      {big.string(), "\nError: Config(LoadError(\"" + big.string() + ": larger than 16777216 bytes\"))\n"},
  };
  for (const auto& [path, err] : cases) {
    auto env = box.env();
    env["ORVANE_CONFIG"] = path;
    const Outcome run = run_orvane({"status"}, env);
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_THAT(run.err, HasSubstr(err)) << path;
  }
}

}  // namespace
}  // namespace orvane::e2e
