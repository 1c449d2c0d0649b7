#pragma once
// Beside `OrvaneApp::render_all_panels`: how the window's own channels join the proprioception record.

#include <vector>

#include "orvane/core/model/signal_channel.hpp"

namespace orvane::ui::app {

/// Each fresh snapshot replaces the entry of the same id in place or is appended; entries whose
/// channel is gone stay.
void merge_channel_snapshots(std::vector<core::ChannelSnapshot>& list, const std::vector<core::ChannelSnapshot>& fresh);

}  // namespace orvane::ui::app
