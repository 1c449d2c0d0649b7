#pragma once
// The hash of maps filled from outside input (service properties, dynamic documents): SipHash-1-3
// under keys that differ from map to map and from run to run, so that no peer can pick keys that
// collide. Transparent: `find` takes any text without building a std::string.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/core/base/siphash.hpp"

namespace orvane::core {

class SeededHash {
 public:
  using is_transparent = void;
  /// Fresh keys: a random per-thread base, advanced for every hasher made.
  SeededHash() noexcept;
  std::size_t operator()(std::string_view text) const noexcept { return siphash13(key_, text); }

 private:
  SipKey key_;
};

/// A text-keyed hash map with its own random hashing keys; no order of entries is kept.
template <class V>
using SeededMap = std::unordered_map<std::string, V, SeededHash, std::equal_to<>>;

}  // namespace orvane::core
