#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "bootstrap.hpp"
#include "error.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::bootstrap {

namespace log = core::log;

void init_tracing(const std::string& directives, const std::string& format) {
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
  if (!log::install(std::move(options))) {
    throw AppError::tracing_init(fmt::format("{} subscriber: a global subscriber has already been set", format));
  }
}

}  // namespace orvane::bootstrap
