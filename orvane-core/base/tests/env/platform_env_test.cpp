/*
 * Checks how directory lookups and system facts follow the environment. Each case hands a
 * text-building function to in_child with its own variables and compares the returned text, so one
 * string comparison covers several lookups.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/base/system_info.hpp"

namespace orvane::core {
namespace {

using orvane::testing::in_child;

std::string dirs() {
  // A lookup that throws DirError contributes its message instead, so the lookups after it still
  // show in the same line.
  auto one = [](auto fn) -> std::string {
    try {
      return fn().string();
    } catch (const DirError& e) {
      return e.what();
    }
  };
  return one(platform_dirs::data_dir) + " | " + one(platform_dirs::config_dir) + " | " +
         one(platform_dirs::runtime_dir) + " | " + system_info::get_user_runtime_dir().string();
}

TEST(PlatformDirsEnv, XdgBasesHomeFallbacksAndErrors) {
  const std::string uid_run = "/run/user/" + std::to_string(::getuid());
  struct Case {
    orvane::testing::EnvVars vars;
    std::string expected;
  };
  // A set but empty XDG_DATA_HOME is used as it is and gives an empty path, while one that is not
  // valid UTF-8 counts as unset and falls back to HOME. Without HOME the runtime directory still
  // resolves, by user id.
  const Case cases[] = {
      {{{"HOME", "/home/ann"}},
       "/home/ann/.local/share | /home/ann/.config | " + uid_run + " | " + uid_run},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/h"}},
       "/d | /c | /r | /r"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, " | /h/.config | " + uid_run + " | " + uid_run},
      {{{"XDG_DATA_HOME", "/d\xff"}, {"HOME", "/h"}}, "/h/.local/share | /h/.config | " + uid_run + " | " + uid_run},
      {{},
       "Directory error: No XDG_DATA_HOME or HOME environment variable found | "
       "Directory error: No XDG_CONFIG_HOME or HOME environment variable found | " +
           uid_run + " | " + uid_run},
  };
  for (const auto& c : cases) EXPECT_EQ(in_child(c.vars, dirs), c.expected);
}

TEST(SystemInfoEnv, HostnameOsAndKernel) {
  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  const auto show = [] {
    const auto info = system_info::SystemInfo::discover();
    return info.hostname + " | " + info.os + " | " + info.kernel_release.value_or("<none>");
  };
  // HOSTNAME wins over the node name from uname, which serves when the variable is absent.
  EXPECT_EQ(in_child({{"HOSTNAME", "box"}}, show), std::string("box | linux | ") + uts.release);
  EXPECT_EQ(in_child({}, show), std::string(uts.nodename) + " | linux | " + uts.release);
}

}  // namespace
}  // namespace orvane::core
