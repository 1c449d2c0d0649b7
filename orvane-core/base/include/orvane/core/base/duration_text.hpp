#pragma once
// The one text of a duration, for messages and log lines.

#include <chrono>
#include <string>

namespace orvane::core {

/// The duration in its largest unit that leaves a whole part, with the exact fraction and no
/// trailing zeros: 5s, 1.5s, 200ms, 1.000001ms, 2.5µs, 0ns. Negative durations read as zero.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace orvane::core
