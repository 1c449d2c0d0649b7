#pragma once
// The sensory needs of a scenario: output and input channels it requires or can use.

#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/source.hpp"

namespace orvane::ui::scenario {

/// "auto".
std::string default_complexity_hint();

struct CapabilityRequirements {
  std::vector<std::string> outputs;  // "visual", "audio", "haptic"
  std::vector<std::string> inputs;   // "pointer", "keyboard", "touch", "gesture", "audio"

  /// `context` ("required" or "optional") goes into the messages. Throws desktop::UiError.
  void validate(std::string_view context) const;
  bool operator==(const CapabilityRequirements&) const = default;
};

struct SensoryConfig {
  CapabilityRequirements required_capabilities;
  CapabilityRequirements optional_capabilities;
  std::string complexity_hint = default_complexity_hint();

  void validate() const;
  bool operator==(const SensoryConfig&) const = default;
};

void read_value(core::serial::Source& s, CapabilityRequirements& v);
void read_value(core::serial::Source& s, SensoryConfig& v);

}  // namespace orvane::ui::scenario
