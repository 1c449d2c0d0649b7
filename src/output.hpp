#pragma once
// Where the reports of the modes go: standard output in the program, any sink in tests.

#include <string>
#include <string_view>

namespace orvane {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  /// Writes all of `text`; throws std::system_error when it cannot.
  virtual void write(std::string_view text) = 0;
};

/// Writes straight to a file descriptor, without buffering.
class FdOutput final : public OutputStream {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

 private:
  int fd_;
};

/// Standard output; a failed write becomes AppError (Io).
void write_stdout(std::string_view text);

}  // namespace orvane
