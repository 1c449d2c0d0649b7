/*
 * Gives tests a directory of their own that is removed with its object, and small helpers to read
 * and write whole files.
 */
#include "orvane/testing/temp_dir.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace orvane::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away its own rights to the directory, which would block the removal.
  // Errors are swallowed since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

// Only a name is made, no file. The process id keeps parallel runs apart; within one process the
// same name gives the same path.
std::string scratch_path(std::string_view name) {
  return (std::filesystem::temp_directory_path() / ("orvane-" + std::to_string(::getpid()) + "-" + std::string(name))).string();
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view text) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  spit(p, text);
  return p;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace orvane::testing
