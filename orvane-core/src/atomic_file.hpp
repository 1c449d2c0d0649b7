#pragma once
// Replacing a file so that readers see the old content or the new, never a mix: a unique
// temporary file beside the target, written whole and synced, renamed over it, the directory
// synced. A failure removes the temporary file and leaves the target as it was.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::core::detail {

enum class AtomicStep { Write, Rename };

struct AtomicWriteError {
  AtomicStep step;
  std::error_code code;
};

/// `temp_prefix` is the start of the temporary file's name (a unique suffix is added).
bool write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& temp_prefix,
                       std::string_view text, AtomicWriteError& error);

}  // namespace orvane::core::detail
