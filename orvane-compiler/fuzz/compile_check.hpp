#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::compiler::fuzz {
/// Reads {"grammar", "data"} from the bytes and runs every compile and all seven rules; returns
/// an empty text when every produced scene holds together and reads back, else what failed.
std::string check_compile(const std::uint8_t* data, std::size_t size);
}  // namespace orvane::compiler::fuzz
