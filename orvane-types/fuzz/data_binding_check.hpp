#pragma once
// Invariants of the data-channel readers over arbitrary input, shared by the libFuzzer target
// and the corpus replay test.

#include <string>
#include <string_view>

namespace orvane::types::fuzz {

/// Empty when every invariant holds for `input`, else what broke.
std::string check_data_binding_input(std::string_view input);

}  // namespace orvane::types::fuzz
