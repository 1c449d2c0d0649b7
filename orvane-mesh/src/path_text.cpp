/*
 * Passes the path's native string through the shared lossy UTF-8 conversion.
 */
#include "path_text.hpp"

#include "orvane/core/base/env.hpp"

namespace orvane::mesh::detail {

std::string path_text(const std::filesystem::path& path) { return core::env::utf8_lossy(path.native()); }

}  // namespace orvane::mesh::detail
