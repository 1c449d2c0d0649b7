#pragma once
// Runs a table of (text, fragment) through a reader: each must fail with a message holding the fragment.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvane/core/serial/json.hpp"

namespace orvane::interaction::testing {

template <class T>
void expect_read_errors(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [text, fragment] : cases) {
    try {
      (void)core::serial::read_json<T>(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const core::serial::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << text << " -> " << e.what();
    }
  }
}

}  // namespace orvane::interaction::testing
