#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "bootstrap.hpp"
#include "error.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::bootstrap {

namespace log = core::log;

std::filesystem::path tui_log_path() { return core::platform_dirs::data_dir() / "orvane" / "logs" / "tui.log"; }

namespace {

// The terminal mode's log file, opened for appending; the screen is the interface's own.
std::FILE* open_tui_log() {
  std::filesystem::path path;
  try {
    path = tui_log_path();
  } catch (const core::DirError& e) {
    throw AppError::tracing_init(fmt::format("tui log file: {}", e.message()));
  }
  std::error_code ec;
  std::filesystem::path dir = path.parent_path();
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (!ec) ::chmod(dir.c_str(), 0700);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw AppError::tracing_init(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  }
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    throw AppError::tracing_init(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  }
  return f;
}

}  // namespace

void init_tracing(const std::string& directives, const std::string& format, bool tui_log) {
  log::Options options;
  try {
    options.filter = log::Filter::parse(directives);
  } catch (const std::invalid_argument& e) {
    throw AppError::tracing_init(fmt::format("parse log level: {}", e.what()));
  }
  if (format == "compact") options.layout = log::Layout::Compact;
  else if (format == "json") options.layout = log::Layout::Json;
  else options.layout = log::Layout::Full;
  // Escape sequences only go to a terminal, and never into JSON lines.
  const char* no_color = std::getenv("NO_COLOR");
  const bool color_off = no_color && *no_color;
  options.color = !color_off && options.layout != log::Layout::Json && ::isatty(STDERR_FILENO) == 1;
  std::FILE* log_file = tui_log ? open_tui_log() : nullptr;
  if (log_file) options.color = false;
  // The output takes the stream that `stderr` names while it is installed; glibc lets the
  // variable be set, so the log file is swapped in for that moment only.
  std::FILE* const saved = stderr;
  if (log_file) stderr = log_file;
  const bool installed = log::install(std::move(options));
  stderr = saved;
  if (!installed) {
    throw AppError::tracing_init(fmt::format("{} subscriber: a global subscriber has already been set", format));
  }
}

}  // namespace orvane::bootstrap
