#pragma once
// Whole small files (manifests, scenario files) read into memory.

#include <filesystem>
#include <string>

namespace orvane::mesh::detail {

/// The file's bytes; throws std::system_error with the operating system's error when it cannot
/// be opened or read (a directory included).
std::string read_file(const std::filesystem::path& path);

}  // namespace orvane::mesh::detail
