/*
 * Runs the shared compile check over the raw bytes of each entry in the corpus folder, where an
 * empty result text means the input passed.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "compile_check.hpp"

namespace {

// The fuzz target's checks over every stored input.
TEST(CompileCorpus, EveryInputHoldsTogether) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_COMPILER_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    EXPECT_EQ(orvane::compiler::fuzz::check_compile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
              "")
        << entry.path();
    ++files;
  }
  // An empty folder would otherwise pass without a single check.
  EXPECT_GT(files, 0u);
}

}  // namespace
