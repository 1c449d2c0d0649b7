#pragma once

namespace orvane::desktop::detail {
/// On X11, keeps fast repeated presses of one key from being taken for duplicates. Call after
/// the window library is initialised.
void install_key_time_repair();
}  // namespace orvane::desktop::detail
