#include "orvane/core/base/platform_substrate.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::core::platform_substrate {

void platform_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  // One kind of symbolic link serves files and directories alike here.
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    throw std::system_error(errno, std::system_category(), "symlink " + link.string());
  }
}

void remove_link(const std::filesystem::path& path) {
  // unlink(2) removes a link without following it; an empty directory needs rmdir(2).
  if (::unlink(path.c_str()) == 0) return;
  int err = errno;
  if (err == EISDIR && ::rmdir(path.c_str()) == 0) return;
  if (err == EISDIR) err = errno;
  throw std::system_error(err, std::system_category(), "remove " + path.string());
}

}  // namespace orvane::core::platform_substrate
