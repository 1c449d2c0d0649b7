#pragma once
// Large blocks are otherwise faulted in a small page at a time, which can cost more than writing
// them.

#include <cstddef>

namespace orvane::core {

/// Asks for huge pages over the aligned interior of [data, data + bytes); call it before the
/// block is first written. Only advice: refused or too small, nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace orvane::core
