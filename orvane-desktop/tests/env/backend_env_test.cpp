/*
 * Checks that backend_from_env gives no choice when ORVANE_UI_BACKEND is unset or holds an unknown
 * word, and that "Discovered" selects the backend choice of that name.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/desktop/backend.hpp"

namespace orvane::desktop {
namespace {

TEST(BackendEnvTest, UnknownWordLooksLikeUnset) {
  ::unsetenv("ORVANE_UI_BACKEND");
  EXPECT_FALSE(backend_from_env());
  ::setenv("ORVANE_UI_BACKEND", "banana", 1);
  EXPECT_FALSE(backend_from_env());
  ::setenv("ORVANE_UI_BACKEND", "Discovered", 1);
  EXPECT_EQ(backend_from_env(), BackendChoice::Discovered);
  ::unsetenv("ORVANE_UI_BACKEND");
}

}  // namespace
}  // namespace orvane::desktop
