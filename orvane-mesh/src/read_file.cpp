/*
 * Reads a file in binary blocks into one string; the unique_ptr closes it on return and on throw.
 */
#include "read_file.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace orvane::mesh::detail {

std::string read_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::system_error(errno, std::system_category());
  std::string out;
  char buf[8192];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
    out.append(buf, n);
    // A short block means end or failure, which ferror tells apart. 10000 bytes arrive as 8192,
    // then 1808.
    if (n < sizeof buf) break;
  }
  if (std::ferror(file.get())) throw std::system_error(errno ? errno : EIO, std::system_category());
  return out;
}

}  // namespace orvane::mesh::detail
