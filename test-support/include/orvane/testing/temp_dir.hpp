#pragma once
// Real files for tests: a fresh directory removed with its contents, and whole-file reads and
// writes.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testing {

/// A fresh directory (mode 0700) under the system's temporary directory, removed with its
/// contents even where a test took the permissions away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  /// Writes `text` to `name` (parent directories created) and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

/// `name` in the system's temporary directory, prefixed with this process's id: tests that run
/// side by side, each in its own process, never write the same scratch file.
std::string scratch_path(std::string_view name);

/// The whole file ("" when it cannot be read).
std::string slurp(const std::filesystem::path& p);
/// Replaces the file's contents with `text`.
void spit(const std::filesystem::path& p, std::string_view text);

}  // namespace orvane::testing
