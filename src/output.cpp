/*
 * Writes text to a file descriptor until all of it is accepted; write_stdout turns a failure into
 * AppError.
 */
#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error.hpp"

namespace orvane {

void FdOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category());
    }
    // One write may accept only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_stdout(std::string_view text) {
  try {
    FdOutput(STDOUT_FILENO).write(text);
  } catch (const std::system_error& e) {
    throw AppError(e.code());
  }
}

}  // namespace orvane
