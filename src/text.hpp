#pragma once
// Text from the operating system (paths, file names) shown or passed on as UTF-8.

#include <string>
#include <string_view>

namespace orvane::text {

/// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvane::text
