#pragma once
// Paths of the file system shown and sent as text.

#include <filesystem>
#include <string>

namespace orvane::mesh::detail {

/// The path's bytes as UTF-8 text; each invalid sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvane::mesh::detail
