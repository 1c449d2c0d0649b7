#pragma once
// Outside programs the tests hand an output to (xmllint, rsvg-convert).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "orvane/testing/temp_dir.hpp"

namespace orvane::render::testing {

inline bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

/// Runs `command` on `text` written to a temporary file; true when it exits 0.
inline bool passes(const std::string& command, const std::string& text, const std::string& name) {
  const std::string path = orvane::testing::scratch_path(name);
  std::ofstream(path, std::ios::binary) << text;
  const bool ok = std::system((command + " " + path + " > /dev/null 2>&1").c_str()) == 0;
  std::remove(path.c_str());
  return ok;
}

}  // namespace orvane::render::testing
