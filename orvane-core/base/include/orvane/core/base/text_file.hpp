#pragma once
// Reading a whole file as UTF-8 text, with the operating system's error on failure.

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::core::detail {

/// The cap for configuration files and other settings read whole.
inline constexpr std::size_t kConfigFileCap = std::size_t{16} << 20;

struct TextFileError {
  enum class Refusal { None, NotRegular, TooLarge };
  std::error_code code;
  std::string text;  // the error's own message; for a refusal it names the file
  Refusal refusal = Refusal::None;
};

/// Reads the whole file, at most `max_bytes`. Only regular files are read (checked on the
/// opened descriptor, which is opened without blocking, so a FIFO without a writer or a device
/// never hangs or streams). A missing file, a directory, a denied access, bytes that are not
/// UTF-8 (operating-system errors), another file that is not regular or one larger than the cap
/// (refusals naming the file) fill `error` and return false.
bool read_text_file(const std::filesystem::path& path, std::string& out, TextFileError& error, std::size_t max_bytes);

}  // namespace orvane::core::detail
