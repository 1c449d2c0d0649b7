/*
 * Reads a whole regular file into a string, limited to max_bytes and required to be UTF-8. The
 * type and size checks use the opened descriptor, so they concern the same file as the reads even
 * if the path is replaced meanwhile. A failure returns false with error filled in, and out may
 * then hold partial content.
 */
#include "orvane/core/base/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"

namespace orvane::core::detail {

namespace {

// Owns the descriptor and closes it on every return path; a copy would close it twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool read_text_file(const std::filesystem::path& path, std::string& out, TextFileError& error, std::size_t max_bytes) {
  auto fail = [&](int err) {
    error.code = std::error_code(err, std::system_category());
    error.text = error.code.message();
    error.refusal = TextFileError::Refusal::None;
    return false;
  };
  auto refuse = [&](TextFileError::Refusal why, std::string text) {
    error.code = std::make_error_code(why == TextFileError::Refusal::TooLarge ? std::errc::file_too_large
                                                                                : std::errc::invalid_argument);
    error.text = std::move(text);
    error.refusal = why;
    return false;
  };
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the type check then
  // refuses. O_NOCTTY keeps a terminal from becoming the controlling one.
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(errno);
  // A directory fails as reading it would; devices, FIFOs and sockets are refused by name.
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return refuse(TextFileError::Refusal::NotRegular, fmt::format("{}: not a regular file", path.string()));
  }
  const auto too_large = [&] {
    return refuse(TextFileError::Refusal::TooLarge, fmt::format("{}: larger than {} bytes", path.string(), max_bytes));
  };
  // An early refusal only: files under /proc report size 0, so the loop reads to the end and
  // checks again.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!env::is_valid_utf8(out)) {
    error.code = std::make_error_code(std::errc::illegal_byte_sequence);
    error.text = "stream did not contain valid UTF-8";
    error.refusal = TextFileError::Refusal::None;
    return false;
  }
  return true;
}

}  // namespace orvane::core::detail
