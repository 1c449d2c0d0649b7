/*
 * Works out the user's data, config and runtime directories from the environment, without creating
 * them or checking that they exist.
 */
#include "orvane/core/base/platform_dirs.hpp"

#include <unistd.h>

#include "orvane/core/base/env.hpp"

namespace orvane::core {

// The base is built before the member, so message is still intact when the prefix is added and is
// moved from only afterwards.
DirError::DirError(std::string message)
    : std::runtime_error("Directory error: " + message), message_(std::move(message)) {}

namespace platform_dirs {

namespace {
// With the variable unset and HOME=/home/u, the suffix .local/share gives /home/u/.local/share.
std::filesystem::path xdg_base(const char* var, const char* home_suffix) {
  if (auto v = env::var(var)) return std::filesystem::path(*v);
  if (auto home = env::var("HOME")) return std::filesystem::path(*home) / home_suffix;
  throw DirError(std::string("No ") + var + " or HOME environment variable found");
}
}  // namespace

std::filesystem::path data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path config_dir() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path runtime_dir() {
  if (auto v = env::var("XDG_RUNTIME_DIR")) return std::filesystem::path(*v);
  // Built from the numeric user id, so HOME is not needed and no DirError arises.
  return std::filesystem::path("/run/user") / std::to_string(::getuid());
}

}  // namespace platform_dirs
}  // namespace orvane::core
