#pragma once
// The registry of output modalities, in its default form: nothing active, nothing configured.

#include <string>
#include <vector>

#include "orvane/core/base/seeded_hash.hpp"

namespace orvane::core {

struct ModalityRegistry {
  /// Names of the active modalities, in the order they started.
  std::vector<std::string> active;
  /// Settings by modality name.
  SeededMap<std::string> settings;
};

}  // namespace orvane::core
