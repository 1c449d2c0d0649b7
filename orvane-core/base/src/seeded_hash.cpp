/*
 * Gives each SeededHash its own key: a thread draws a random base once, then steps k0 for every
 * further object.
 */
#include "orvane/core/base/seeded_hash.hpp"

#include <random>

namespace orvane::core {

namespace {
SipKey thread_base() {
  std::random_device rd;
  auto word = [&] { return (static_cast<std::uint64_t>(rd()) << 32) | rd(); };
  return SipKey{word(), word()};
}
}  // namespace

SeededHash::SeededHash() noexcept {
  thread_local SipKey base = thread_base();
  key_ = base;
  ++base.k0;
}

}  // namespace orvane::core
