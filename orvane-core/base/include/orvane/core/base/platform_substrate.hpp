#pragma once
// Creating and removing symbolic links.

#include <filesystem>

namespace orvane::core::platform_substrate {

/// Creates a symbolic link at `link` pointing to `target`; throws std::system_error with the
/// operating system's error (for example when `link` already exists).
void platform_link(const std::filesystem::path& target, const std::filesystem::path& link);

/// Removes the entry at `path` (the link itself, never its target); throws std::system_error.
void remove_link(const std::filesystem::path& path);

}  // namespace orvane::core::platform_substrate
