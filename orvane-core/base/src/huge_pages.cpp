/*
 * Asks the kernel to back the whole 2 MiB blocks inside a buffer with huge pages.
 */
#include "orvane/core/base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace orvane::core {

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto a = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end rounds down, so memory outside the buffer is not advised; a
  // buffer without a whole block is left alone.
  const std::uintptr_t from = (a + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (a + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace orvane::core
