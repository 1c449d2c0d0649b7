// Static compositions from the explicit list or from the compositions directory. Each case runs
// in a process of its own, with its own environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bootstrap.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;

// Checks which name and path pairs discover_compositions returns for given values of two
// environment variables. found() flattens the result into string pairs in the order returned, so a
// whole list fits one expectation. The tests build their directories first, then pass the
// variables and a body to ORVANE_EXPECT_ISOLATED, and the body calls found().
std::vector<std::pair<std::string, std::string>> found() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : discover_compositions()) out.emplace_back(m.name, m.path.string());
  return out;
}

using Mounts = std::vector<std::pair<std::string, std::string>>;

TEST(Compositions, ExplicitList) {
  // An entry splits at its first equals sign, so "b=/y=z" gives the path "/y=z". An entry without
  // one is skipped, repeated names stay in list order, and a lone "=" still gives a pair of two
  // empty texts.
  const std::pair<const char*, Mounts> cases[] = {
      {" dash = /srv/dash ,notes=/srv/notes", {{"dash", "/srv/dash"}, {"notes", "/srv/notes"}}},
      {"a=/x,no equals sign,b=/y=z", {{"a", "/x"}, {"b", "/y=z"}}},
      {"a=/x,a=/y", {{"a", "/x"}, {"a", "/y"}}},
      {"\u3000wide\u3000=/w", {{"wide", "/w"}}},  // Unicode white space is trimmed too
      {"=", {{"", ""}}},
      {"", {}},
  };
  for (const auto& [list, expected] : cases) {
    // A directory that would be found if the list were not set.
    testing::TempDir dir;
    fs::create_directories(dir.file("app"));
    std::ofstream(dir.file("app/index.html")).close();
    // Both variables are set, so the list must win even when it is empty: the last case expects
    // nothing although app/index.html exists.
    ORVANE_EXPECT_ISOLATED(({{"ORVANE_COMPOSITIONS", list}, {"ORVANE_COMPOSITIONS_DIR", dir.path().string()}}), [&] {
      EXPECT_EQ(found(), expected) << list;
    });
  }
}

TEST(Compositions, DirectoryScan) {
  testing::TempDir dir;
  // dist/client wins over the viewer directory itself, even though index.html lies one level up.
  fs::create_directories(dir.file("viewer/dist/client"));
  std::ofstream(dir.file("viewer/index.html")).close();
  fs::create_directories(dir.file("tools"));
  std::ofstream(dir.file("tools/index.html")).close();
  // Without an index.html the directory is not a composition.
  fs::create_directories(dir.file("empty"));
  std::ofstream(dir.file("plain-file")).close();
  fs::create_directory_symlink(dir.file("tools"), dir.file("linked"));

  ORVANE_EXPECT_ISOLATED(({{"ORVANE_COMPOSITIONS_DIR", dir.path().string()}}), [&] {
    Mounts mounts = found();
    // Directory iteration has no fixed order, so the pairs are sorted before the comparison.
    std::sort(mounts.begin(), mounts.end());
    EXPECT_EQ(mounts, (Mounts{{"linked", dir.file("linked").string()},
                              {"tools", dir.file("tools").string()},
                              {"viewer", dir.file("viewer/dist/client").string()}}));
  });
  // A root that is a plain file, or that does not exist, gives an empty result instead of an
  // exception.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_COMPOSITIONS_DIR", dir.file("plain-file").string()}}),
                         [&] { EXPECT_TRUE(found().empty()); });
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_COMPOSITIONS_DIR", dir.file("missing").string()}}),
                         [&] { EXPECT_TRUE(found().empty()); });
}

}  // namespace
}  // namespace orvane::bootstrap
