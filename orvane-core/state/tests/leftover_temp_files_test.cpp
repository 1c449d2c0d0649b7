// Temporary files left by saves that died before their rename: the next save or load of the same
// file removes them, and nothing else.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "orvane/testing/temp_dir.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/core/state/instance_registry.hpp"
#include "orvane/core/state/session_manager.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::spit;

void age(const fs::path& p, std::time_t seconds) {
  const std::time_t then = std::time(nullptr) - seconds;
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

DeviceState device() {
  DeviceState s;
  s.device_id = "laptop";
  s.device_type = DeviceType::TV;
  s.last_updated = UtcDateTime::parse_rfc3339("2024-03-01T10:00:00Z");
  return s;
}

TEST(LeftoverTempFiles, NextSaveOrLoadRemovesThemAndNothingElse) {
  struct Case {
    const char* name;
    const char* file;  // the data file, in the case's directory
    const char* temp;  // the prefix its saves use
    std::function<void(const fs::path& dir)> touch;
    bool fresh_goes;  // a save that holds the writers' lock removes even a fresh temporary file
  };
  const Case cases[] = {
      {"session save", "id.ron", "id.ron.tmp",
       [](const fs::path& d) { session::save_session(SessionState(InstanceId()), d / "id.ron"); }, false},
      {"session load", "id.ron", "id.ron.tmp",
       [](const fs::path& d) { (void)session::load_session(d / "id.ron"); }, false},
      {"device save", "laptop.json", "laptop.json.tmp",
       [](const fs::path& d) { LocalStatePersistence(d).save(device()); }, true},
      {"device load", "laptop.json", "laptop.json.tmp",
       [](const fs::path& d) { (void)LocalStatePersistence(d).load("laptop"); }, false},
      {"registry save", "instances.ron", "instances.ron.tmp",
       [](const fs::path& d) { InstanceRegistry::load_from(d / "instances.ron").save_to(d / "instances.ron"); }, true},
      {"registry load", "instances.ron", "instances.ron.tmp",
       [](const fs::path& d) { (void)InstanceRegistry::load_from(d / "instances.ron"); }, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A data file to load; the save cases overwrite it.
    if (std::string_view(c.file) == "id.ron") session::save_session(SessionState(InstanceId()), dir.path() / c.file);
    if (std::string_view(c.file) == "laptop.json") LocalStatePersistence(dir.path()).save(device());
    if (std::string_view(c.file) == "instances.ron") InstanceRegistry::load_from(dir.path() / c.file).save_to(dir.path() / c.file);

    const std::string prefix = c.temp;
    const fs::path stale = dir.path() / (prefix + ".a1B2c3");
    const fs::path fresh = dir.path() / (prefix + ".Zz9Yy8");
    const fs::path others[] = {
        dir.path() / (prefix + ".toolong1"),       // not the six-character suffix
        dir.path() / ("other." + prefix + ".a1B2c3"),  // another file's temporary file
        dir.path() / (prefix + "-a1B2c"),
    };
    spit(stale, "half");
    age(stale, 3600);
    spit(fresh, "in progress");
    for (const auto& o : others) {
      spit(o, "keep");
      age(o, 3600);
    }
    c.touch(dir.path());
    EXPECT_FALSE(fs::exists(stale)) << c.name;
    EXPECT_EQ(fs::exists(fresh), !c.fresh_goes) << c.name;
    for (const auto& o : others) EXPECT_TRUE(fs::exists(o)) << c.name << " " << o;
  }
}

}  // namespace
}  // namespace orvane::core
