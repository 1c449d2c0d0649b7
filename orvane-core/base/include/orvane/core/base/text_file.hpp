#pragma once
// Reading a whole file as UTF-8 text, with the operating system's error on failure.

#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::core::detail {

struct TextFileError {
  std::error_code code;
  std::string text;  // the error's own message
};

/// Reads the whole file. A missing file, a directory, a denied access or bytes that are not
/// UTF-8 fill `error` and return false.
bool read_text_file(const std::filesystem::path& path, std::string& out, TextFileError& error);

}  // namespace orvane::core::detail
