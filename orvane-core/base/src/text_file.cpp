#include "orvane/core/base/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/core/base/env.hpp"

namespace orvane::core::detail {

bool read_text_file(const std::filesystem::path& path, std::string& out, TextFileError& error) {
  auto fail = [&](int err) {
    error.code = std::error_code(err, std::system_category());
    error.text = error.code.message();
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  out.clear();
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!env::is_valid_utf8(out)) {
    error.code = std::make_error_code(std::errc::illegal_byte_sequence);
    error.text = "stream did not contain valid UTF-8";
    return false;
  }
  return true;
}

}  // namespace orvane::core::detail
