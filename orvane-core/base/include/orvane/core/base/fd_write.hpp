#pragma once

#include <cstddef>

namespace orvane::core {

/// Writes all `size` bytes to `fd`, going on after short writes and interruptions; false on an
/// error, with `errno` set.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace orvane::core
