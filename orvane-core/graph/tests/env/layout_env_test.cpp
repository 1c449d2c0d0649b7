#include <gtest/gtest.h>

#include <string>

#include "orvane/core/graph/layout.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::core::layout {
namespace {

using detail::RepulsionKernel;

// The default kernel is chosen at the first layout of a process: each case starts a fresh one.
TEST(LayoutEnv, NoAvx512KeepsTheDefaultOnAvx2) {
  const auto kernel = [] { return std::to_string(int(detail::default_repulsion_kernel())); };
  const std::string avx2 = std::to_string(int(RepulsionKernel::Avx));
  if (!detail::repulsion_kernel_available(RepulsionKernel::Avx)) GTEST_SKIP() << "no AVX2 here";
  for (const char* value : {"1", "yes"})
    EXPECT_EQ(orvane::testing::in_child({{"ORVANE_NO_AVX512", value}}, kernel), avx2) << value;
  // Unset, the choice is AVX2 or, where it runs, the AVX-512 kernel.
  const std::string chosen = orvane::testing::in_child({{"ORVANE_NO_AVX512", std::nullopt}}, kernel);
  const bool avx512 = detail::repulsion_kernel_available(RepulsionKernel::Avx512);
  EXPECT_TRUE(chosen == avx2 || (avx512 && chosen == std::to_string(int(RepulsionKernel::Avx512)))) << chosen;
}

}  // namespace
}  // namespace orvane::core::layout
