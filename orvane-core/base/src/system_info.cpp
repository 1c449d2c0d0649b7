/*
 * Collects the system's name, host name and kernel release, and works out the user's runtime
 * directory.
 */
#include "orvane/core/base/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include "orvane/core/base/env.hpp"

namespace orvane::core::system_info {

SystemInfo SystemInfo::discover() {
  SystemInfo info;
  info.os = "linux";
  struct utsname uts {};
  const bool have_uts = ::uname(&uts) == 0;
  // The environment wins over the kernel's node name; "unknown" is used when neither yields valid
  // text.
  if (auto h = env::var("HOSTNAME")) {
    info.hostname = *h;
  } else if (have_uts && uts.nodename[0] != '\0' && env::is_valid_utf8(uts.nodename)) {
    info.hostname = uts.nodename;
  } else {
    info.hostname = "unknown";
  }
  // If uname fails or the text is not UTF-8, kernel_release keeps its initial value.
  if (have_uts && env::is_valid_utf8(uts.release)) info.kernel_release = std::string(uts.release);
  return info;
}

std::filesystem::path get_user_runtime_dir() {
  if (auto v = env::var("XDG_RUNTIME_DIR")) return std::filesystem::path(*v);
  return std::filesystem::path("/run/user") / std::to_string(::getuid());
}

}  // namespace orvane::core::system_info
