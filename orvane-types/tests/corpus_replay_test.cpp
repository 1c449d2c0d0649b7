// Replays the fuzz corpus: every stored input keeps every reader invariant.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "data_binding_check.hpp"

namespace {

TEST(DataBindingCorpus, EveryInputKeepsTheInvariants) {
  const std::filesystem::path dir = ORVANE_TYPES_CORPUS_DIR;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Subdirectories are not entered.
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes failures appear in the same order on each run.
  std::sort(files.begin(), files.end());
  // Without this, an empty directory would pass with nothing checked.
  ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // EXPECT lets the remaining files run after a failure.
    EXPECT_EQ(orvane::types::fuzz::check_data_binding_input(text.str()), "") << file.filename();
  }
}

}  // namespace
