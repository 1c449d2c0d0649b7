/*
 * Zeroes heap blocks and strings before their memory is given up or reused.
 */
#include "orvane/entropy/wiping.hpp"

#include <atomic>
#include <new>

#include <sodium.h>

namespace orvane::entropy {

namespace {
std::atomic<ReleaseHook> release_hook{nullptr};
}

void wipe_bytes(void* data, std::size_t bytes) noexcept {
  if (data != nullptr && bytes != 0) sodium_memzero(data, bytes);
}

void* wiping_allocate(std::size_t bytes) { return ::operator new(bytes); }

void wiping_release(void* data, std::size_t bytes) noexcept {
  if (data == nullptr) return;
  wipe_bytes(data, bytes);
  // Runs after the wipe and before the delete, so the hook can still read the block.
  if (auto hook = release_hook.load(std::memory_order_acquire)) hook(data, bytes);
  ::operator delete(data, bytes);
}

void set_release_hook(ReleaseHook hook) noexcept { release_hook.store(hook, std::memory_order_release); }

void wipe(WipingString& text) noexcept {
  // Capacity, not size, so remains of an earlier, longer text go too.
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

}  // namespace orvane::entropy
