/*
 * Runs check_compile on each libFuzzer input and aborts on a fault, which libFuzzer reports as a
 * crash.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compile_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
  const std::string fault = orvane::compiler::fuzz::check_compile(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
