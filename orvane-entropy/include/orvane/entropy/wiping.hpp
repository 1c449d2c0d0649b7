#pragma once
// The one allocator of human input: every buffer that holds what a person typed, drew or did
// (and the JSON made from it) is overwritten with zeros before its storage goes back to the heap,
// so a grown buffer leaves no copy behind.

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace orvane::entropy {

/// Overwrites `bytes` bytes at `data` with zeros; the stores are never optimised away.
void wipe_bytes(void* data, std::size_t bytes) noexcept;

void* wiping_allocate(std::size_t bytes);
/// Wipes, shows the wiped storage to the release hook (when one is set), then frees it.
void wiping_release(void* data, std::size_t bytes) noexcept;

/// Tests see every released block here, after the wipe and before it is freed.
using ReleaseHook = void (*)(const void* data, std::size_t bytes);
void set_release_hook(ReleaseHook hook) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(wiping_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { wiping_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
template <class T>
using WipingVector = std::vector<T, WipingAllocator<T>>;

/// Zeros every byte the text can hold (the short in-place buffer too) and empties it.
void wipe(WipingString& text) noexcept;

/// Zeros the elements and the whole reserved storage, then empties the list.
template <class T>
void wipe(WipingVector<T>& list) noexcept {
  static_assert(std::is_trivially_destructible_v<T>, "only plain values are wiped bytewise");
  wipe_bytes(list.data(), list.capacity() * sizeof(T));
  list.clear();
}

}  // namespace orvane::entropy
