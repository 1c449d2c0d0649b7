#pragma once
// The user's data, configuration and runtime directories (XDG base directories). Each call reads
// the environment afresh; nothing is created or cached. orvane's own files go in an "orvane"
// folder beneath these bases.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvane::core {

/// No base directory could be determined. what(): "Directory error: {message}".
class DirError : public std::runtime_error {
 public:
  explicit DirError(std::string message);
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

namespace platform_dirs {

/// `$XDG_DATA_HOME`, else `$HOME/.local/share`; throws DirError when neither is set.
std::filesystem::path data_dir();
/// `$XDG_CONFIG_HOME`, else `$HOME/.config`; throws DirError when neither is set.
std::filesystem::path config_dir();
/// `$XDG_RUNTIME_DIR`, else `/run/user/<uid>`; never throws.
std::filesystem::path runtime_dir();

}  // namespace platform_dirs
}  // namespace orvane::core
