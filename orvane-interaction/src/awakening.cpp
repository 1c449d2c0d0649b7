/*
 * Builds the timed events of a staged start-up sequence and hands out those that fall in a time
 * window. Stage durations are added up into start times, and each stage then appends its marker,
 * sound and text at its start. The coordinator builds one such timeline from its config on
 * construction and keeps elapsed time and stage behind shared locks, both starting at zero.
 */
#include "orvane/interaction/awakening.hpp"

#include <fmt/format.h>

namespace orvane::interaction::awakening {

void AwakeningTimeline::add_stage_events(float time, std::uint8_t stage, const std::optional<std::string>& sound,
                                         const std::optional<std::string>& text, bool sounds_enabled, bool text_enabled) {
  // The marker is added whatever the flags say, so switching off sound and text still leaves each
  // stage change in the timeline.
  events.push_back({time, stage, event::StageStarted{stage}});
  if (sound && sounds_enabled) events.push_back({time, stage, event::PlaySound{*sound}});
  if (text && text_enabled) events.push_back({time, stage, event::ShowText{*text}});
}

AwakeningTimeline AwakeningTimeline::standard(const AwakeningConfig& c) {
  const auto d = [&](int i) { return static_cast<float>(c.stage_durations[i]); };
  const bool s = c.sounds_enabled, x = c.text_enabled;
  AwakeningTimeline t;
  t.add_stage_events(0.0f, 0, "signature-tone", "Awakening...", s, x);
  t.add_stage_events(d(0), 1, "heartbeat", "I am Orvane. I know myself.", s, x);
  const float t2 = d(0) + d(1);
  t.add_stage_events(t2, 2, "wind", "Discovering...", s, x);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The steps are one time unit apart whatever d(2) is: with d(0) = 2 and d(1) = 3, t2 is 5 and
    // the discoveries come at 6, 7 and 8.
    const float at = t2 + static_cast<float>(i + 1);
    t.events.push_back({at, 2, event::VeltanDiscovered{fmt::format("veltan-{}", i), i}});
    if (s) t.events.push_back({at, 2, event::PlaySound{fmt::format("chime-{}", i)}});
  }
  const float t3 = t2 + d(2);
  t.add_stage_events(t3, 3, "completion", "Ready. Let me show you.", s, x);
  t.add_stage_events(t3 + d(3), 4, std::nullopt, std::nullopt, s, x);
  t.total_duration = d(0) + d(1) + d(2) + d(3);
  return t;
}

// The window is half-open, so polling [0, 1) and then [1, 2) delivers an event at 1 exactly once.
// The pointers refer into `events` and dangle once that vector reallocates or the timeline is
// destroyed.
std::vector<const TimelineEvent*> AwakeningTimeline::events_in_range(float start, float end) const {
  std::vector<const TimelineEvent*> out;
  for (const auto& e : events)
    if (start <= e.time && e.time < end) out.push_back(&e);
  return out;
}

AwakeningCoordinator::AwakeningCoordinator(Handle handle, AwakeningConfig config)
    : timeline_(AwakeningTimeline::standard(config)),
      config_(config),
      handle_(std::move(handle)),
      elapsed_(std::make_shared<core::AsyncRwLock<float>>(0.0f)),
      stage_(std::make_shared<core::AsyncRwLock<std::uint8_t>>(std::uint8_t{0})) {}

}  // namespace orvane::interaction::awakening
