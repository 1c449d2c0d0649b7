#include <gtest/gtest.h>

#include "orvane/core/base/blake3.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::core {
namespace {

using detail::Blake3Kernel;

// The default kernel is fixed at the first hash of a process: each case starts a fresh one, and
// this process hashes nothing itself.
TEST(Blake3Env, NoAvx512KeepsTheDefaultOffAvx512Only) {
  const auto hash = [] { return Blake3::hex(blake3(std::string(5000, 'x'))); };
  const std::string portable = orvane::testing::in_child({}, [&] {
    detail::use_blake3_kernel(Blake3Kernel::Portable);
    return hash();
  });
  const auto kernels = detail::blake3_kernels();
  const auto best = kernels.back();
  const auto below_avx512 = best == Blake3Kernel::Avx512 ? kernels[kernels.size() - 2] : best;
  const struct {
    std::optional<std::string> value;
    Blake3Kernel expected;
  } cases[] = {{std::nullopt, best}, {"", best}, {"0", best}, {"1", below_avx512}, {"yes", below_avx512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const std::string got = orvane::testing::in_child({{"ORVANE_NO_AVX512", c.value}}, [&] {
      const std::string digest = hash();
      return std::to_string(int(detail::blake3_kernel())) + " " + digest;
    });
    EXPECT_EQ(got, std::to_string(int(c.expected)) + " " + portable);
    // The kernel stays available to a caller that asks for it.
    EXPECT_EQ(orvane::testing::in_child({{"ORVANE_NO_AVX512", c.value}},
                                        [&] { return std::to_string(detail::use_blake3_kernel(best)); }),
              "1");
  }
}

}  // namespace
}  // namespace orvane::core
