/*
 * Finds the compositions to mount, each a name with a directory. An explicit list in the
 * environment wins outright; otherwise the subdirectories of one directory are searched for built
 * or plain web content.
 */
#include <filesystem>
#include <system_error>

#include "bootstrap.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane::bootstrap {

namespace fs = std::filesystem;

namespace {

// Splits at commas, then at the first equals sign: "a=/x,b=/y=1,junk" gives a with /x and b with
// /y=1, and drops junk. Duplicates and empty names are kept.
std::vector<CompositionMount> from_list(std::string_view list) {
  std::vector<CompositionMount> mounts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    std::string_view piece = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      mounts.push_back({std::string(core::env::trim(piece.substr(0, eq))), fs::path(core::env::trim(piece.substr(eq + 1)))});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return mounts;
}

std::vector<CompositionMount> from_directory(const fs::path& dir) {
  std::vector<CompositionMount> mounts;
  // The error_code overloads keep a missing or unreadable directory from throwing; it yields no
  // mounts.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return mounts;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return mounts;
  for (; it != end; it.increment(ec)) {
    // An error midway ends the search but keeps the mounts found so far.
    if (ec) break;
    const fs::path entry = it->path();
    std::error_code entry_ec;
    if (!fs::is_directory(entry, entry_ec)) continue;
    if (!entry.has_filename()) continue;
    std::string name = core::env::utf8_lossy(entry.filename().native());
    const fs::path built = entry / "dist" / "client";
    // A dist/client directory takes precedence over an index.html beside it.
    if (fs::is_directory(built, entry_ec)) {
      mounts.push_back({std::move(name), built});
    } else if (fs::exists(entry / "index.html", entry_ec)) {
      mounts.push_back({std::move(name), entry});
    }
  }
  return mounts;
}

}  // namespace

std::vector<CompositionMount> discover_compositions() {
  if (auto list = core::env::var("ORVANE_COMPOSITIONS")) return from_list(*list);
  const auto dir = core::env::var("ORVANE_COMPOSITIONS_DIR");
  return from_directory(dir ? fs::path(*dir) : fs::path("/opt/Kelvaro/compositions"));
}

}  // namespace orvane::bootstrap
