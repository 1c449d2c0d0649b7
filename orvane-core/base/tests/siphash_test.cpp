#include "orvane/core/base/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using orvane::core::SipHasher13;
using orvane::core::SipHasher24;
using orvane::core::SipKey;

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i);
  return v;
}

struct Vector {
  std::size_t len;
  std::uint64_t hash;
};

// SipHash-2-4 reference vectors (key 00..0f, message 00..len-1): they check the rounds, the
// key set-up and the length byte shared with 1-3.
TEST(SipHash, ReferenceVectors24) {
  std::array<std::uint8_t, 16> key_bytes;
  for (std::size_t i = 0; i < 16; ++i) key_bytes[i] = std::uint8_t(i);
  const SipKey key = SipKey::from_bytes(key_bytes);
  const Vector vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& v : vectors)
    EXPECT_EQ(SipHasher24(key).update(counting(v.len)).finish(), v.hash) << "length " << v.len;
}

// SipHash-1-3 values from an independent implementation (CPython's bytes hash, which is
// SipHash-1-3: key zero under PYTHONHASHSEED=0, the key below under PYTHONHASHSEED=1), message
// bytes i % 256.
TEST(SipHash, Vectors13) {
  const Vector zero_key[] = {
      {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},  {3, 0x4d4c9a4a8ef6e0adULL},
      {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},
      {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL}, {17, 0x4883c49a2c009c1dULL},
      {63, 0x385d3e39e5f37359ULL}, {64, 0x75e05fd5bbc870c6ULL}, {1000, 0x498f889ac054d2d8ULL},
  };
  for (const auto& v : zero_key)
    EXPECT_EQ(orvane::core::siphash13(SipKey{}, counting(v.len)), v.hash) << "length " << v.len;

  const std::array<std::uint8_t, 16> key_bytes = {0x29, 0x23, 0xbe, 0x84, 0xe1, 0x6c, 0xd6, 0xae,
                                                  0x52, 0x90, 0x49, 0xf1, 0xf1, 0xbb, 0xe9, 0xeb};
  const Vector keyed[] = {
      {1, 0xecd3e5afcecda4b9ULL},  {4, 0x968a3280faeeb716ULL},  {8, 0xc0b5739e7e28dd01ULL},
      {9, 0x208a1a5a0cbbf778ULL},  {16, 0x12e9d283f9f37002ULL}, {17, 0x9f5bb4237f61907fULL},
      {1000, 0x8fa3a0c69fb71c88ULL},
  };
  for (const auto& v : keyed)
    EXPECT_EQ(orvane::core::siphash13(SipKey::from_bytes(key_bytes), counting(v.len)), v.hash)
        << "length " << v.len;
}

// Split points inside and across 8-byte words give the one-shot value; the text-plus-0xFF form
// used for stable ids is the same as hashing the concatenated bytes.
TEST(SipHash, IncrementalMatchesOneShot) {
  const auto data = counting(41);
  const std::uint64_t whole = orvane::core::siphash13(SipKey{}, data);
  for (std::size_t a = 0; a <= data.size(); ++a) {
    for (std::size_t b = a; b <= data.size(); b += 3) {
      SipHasher13 h;
      h.update(std::span(data).first(a));
      h.update(std::span(data).subspan(a, b - a));
      h.update(std::span(data).subspan(b));
      ASSERT_EQ(h.finish(), whole) << a << "/" << b;
    }
  }
  const std::string id = "node-α";
  std::vector<std::uint8_t> bytes(id.begin(), id.end());
  bytes.push_back(0xFF);
  EXPECT_EQ(SipHasher13().update(id).update(std::uint8_t{0xFF}).finish(),
            orvane::core::siphash13(SipKey{}, bytes));
}

}  // namespace
