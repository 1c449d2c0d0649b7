// libFuzzer entry: every input through every reader of data channels, with the invariants of
// data_binding_check.cpp. Built with clang only; run as
//   orvane-types-fuzz -dict=orvane-types/fuzz/data_binding.dict <scratch dir> orvane-types/tests/corpus
// and keep a few telling inputs (and every one that broke something) in tests/corpus/, which
// the unit tests replay.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data_binding_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = orvane::types::fuzz::check_data_binding_input(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
