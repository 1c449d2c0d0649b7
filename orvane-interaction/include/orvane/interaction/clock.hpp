#pragma once
// Injected clocks: the self-model and the engine ask these instead of the system, so that time
// in tests moves only when the test moves it.

#include <chrono>
#include <functional>

#include "orvane/core/state/device_state.hpp"

namespace orvane::interaction {

using Instant = std::chrono::steady_clock::time_point;
using MonoClock = std::function<Instant()>;
using UtcClock = std::function<core::UtcDateTime()>;

inline Instant steady_now() { return std::chrono::steady_clock::now(); }
inline MonoClock system_mono_clock() { return &steady_now; }
inline UtcClock system_utc_clock() { return &core::UtcDateTime::now; }

}  // namespace orvane::interaction
