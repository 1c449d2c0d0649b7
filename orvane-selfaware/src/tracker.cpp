// Frames, channels and the assessment of the interface's own state.

#include "orvane/selfaware/tracker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"

namespace orvane::ui::selfaware {

namespace log = core::log;

namespace {
// Follows the interface's own frames and channels and condenses them into one state. Frames and
// inputs are recorded as they happen, and an input also confirms the output it implies was
// perceived. The assessment then counts proved and recent channels, measures the frame rate, looks
// for a hang and caches the result. That cached state serves the report, the recovery check on the
// next frame and the comparison that logs changes once, so assess() has to run regularly for these
// to stay current.
constexpr std::string_view kTarget = "orvane_ui::proprioception::tracker";

// A clock that went backwards gives zero, which keeps negative ages out of the freshness and hang
// checks.
std::chrono::nanoseconds since(Instant then, Instant now) {
  return now > then ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - then) : std::chrono::nanoseconds{0};
}
}  // namespace

// Both verification systems and the tracker get the same clock, so their times can be compared.
// The body calls clock_ because the parameter has been moved from. Starting last_frame_ at
// construction means an interface that draws nothing at all is reported as hanging too, once the
// threshold has passed.
ProprioceptionSystem::ProprioceptionSystem(MonoClock clock)
    : output_verification(clock), input_verification(clock), clock_(std::move(clock)) {
  log::info(kTarget, "🧠 Initializing VIZU DOZI proprioception system (neuroanatomy model)...");
  last_assessment_ = last_frame_ = clock_();
}

// Registers three outputs and three inputs, so health and confidence start out as fractions of
// six.
ProprioceptionSystem initialize_standard_proprioception(MonoClock clock) {
  ProprioceptionSystem p(std::move(clock));
  for (auto m : {output::Kind::Visual, output::Kind::Audio, output::Kind::Haptic}) p.register_output(m);
  for (auto m : {input::Kind::Keyboard, input::Kind::Pointer, input::Kind::Audio}) p.register_input(m);
  log::info("orvane_ui::proprioception", "✅ Standard proprioception initialized");
  return p;
}

void ProprioceptionSystem::record_frame() { record_frame(clock_()); }

// A negative interval stands for "no interval". Without it, the first frame would count the time
// since construction as frame time and lower the rate.
void ProprioceptionSystem::record_frame(Instant now) {
  record_frame(now, frame_count_ == 0 ? std::chrono::nanoseconds{-1} : since(last_frame_, now));
}

void ProprioceptionSystem::record_frame(Instant now, std::chrono::nanoseconds interval) {
  // The first frame follows no other: it gives no interval.
  if (interval >= std::chrono::nanoseconds{0}) {
    frame_intervals_.push_back(interval);
    // N frames have N - 1 gaps between them, hence a cap one below that of the frame times.
    if (frame_intervals_.size() > max_frame_history - 1) frame_intervals_.pop_front();
  }
  ++frame_count_;
  last_frame_ = now;
  frame_times_.push_back(now);
  if (frame_times_.size() > max_frame_history) frame_times_.pop_front();
  // The duration logged is the one cached by the last assess(), not measured again here. Clearing
  // the flag also lets assess() report the next hang as a new one.
  if (state_.is_hanging) {
    // Logged once: the cached verdict no longer holds once frames arrive again.
    const float secs = seconds_f32(state_.time_since_last_frame);
    log::warn(kTarget, "🔄 Recovered from hang! Duration: {:.1f}s", secs);
    log_diagnostic_event("hang_recovery", fmt::format("Recovered after {:.1f}s", secs));
    state_.is_hanging = false;
    state_.hang_reason.reset();
  }
}

void ProprioceptionSystem::input_received(const InputModality& m) { input_received(m, clock_()); }

// Using a channel suggests that its counterpart is perceived: typing or pointing implies a visible
// picture. Other kinds, Generic included, confirm nothing. An unregistered input is added on the
// fly, whereas a confirmation for an unregistered output is dropped.
void ProprioceptionSystem::input_received(const InputModality& m, Instant now) {
  input_verification.record_input(m, now);
  std::optional<OutputModality> proves;
  switch (m.kind) {
    case input::Kind::Audio: proves = output::Kind::Audio; break;
    case input::Kind::Haptic: proves = output::Kind::Haptic; break;
    case input::Kind::Keyboard:
    case input::Kind::Pointer: proves = output::Kind::Visual; break;
    default: break;
  }
  if (proves) output_verification.confirm_via_interaction(*proves, now);
}

// Keeps the newest max_diagnostic_events entries, oldest at the front. The stamp comes from the
// clock, even when the frame that caused the event carried a time given by the caller.
void ProprioceptionSystem::log_diagnostic_event(std::string type, std::string description) {
  diagnostic_events_.push_back({std::move(type), std::move(description), clock_()});
  if (diagnostic_events_.size() > max_diagnostic_events) diagnostic_events_.pop_front();
}

// Walks backwards to return the newest events first, with ages measured against a single clock
// reading.
std::vector<std::tuple<std::string, std::chrono::nanoseconds, std::string>> ProprioceptionSystem::get_diagnostic_events(
    std::size_t count) const {
  const Instant now = clock_();
  std::vector<std::tuple<std::string, std::chrono::nanoseconds, std::string>> out;
  for (auto it = diagnostic_events_.rbegin(); it != diagnostic_events_.rend() && out.size() < count; ++it)
    out.emplace_back(it->event_type, since(it->timestamp, now), it->description);
  return out;
}

// Health, confidence and the marks come from the last assess() and may be old, while the two
// channel summaries judge staleness at the moment of the call.
std::string ProprioceptionSystem::get_diagnostic_report() const {
  const auto mark = [](bool b) { return b ? "✅" : "❌"; };
  // The line character takes several bytes in UTF-8, so the fill constructor of std::string, which
  // repeats one char, can't build this rule.
  std::string rule;
  for (int i = 0; i < 35; ++i) rule += "═";
  std::string r = "🧠 PROPRIOCEPTION DIAGNOSTIC REPORT\n" + rule + "\n\n";
  r += fmt::format("Health: {:.0f}%\n", state_.health * 100.0f);
  r += fmt::format("Confidence: {:.0f}%\n", state_.confidence * 100.0f);
  r += fmt::format("Motor: {}\nSensory: {}\nLoop: {}\n", mark(state_.motor_functional), mark(state_.sensory_functional),
                   mark(state_.loop_complete));
  r += "\nStatus: " + state_.status_message + "\n";
  r += "\n" + output_verification.get_status_summary() + "\n" + input_verification.get_status_summary() + "\n";
  return r;
}

ProprioceptiveState ProprioceptionSystem::assess() {
  const Instant now = clock_();
  // The reviews rewrite texts and stale marks but leave `confirmed` and `active` alone. A channel
  // gone quiet therefore still counts towards health, and the drop shows in confidence instead.
  output_verification.update();
  input_verification.update();

  ProprioceptiveState s;
  const auto outputs = output_verification.get_all_verifications();
  const auto inputs = input_verification.get_all_verifications();
  const std::size_t O = outputs.size(), I = inputs.size();
  const auto C = static_cast<std::size_t>(std::count_if(outputs.begin(), outputs.end(), [](auto* v) { return v->confirmed; }));
  const auto A = static_cast<std::size_t>(std::count_if(inputs.begin(), inputs.end(), [](auto* v) { return v->active; }));
  // With no outputs registered this compares 0 with 0 and is true, although health is then 0; the
  // sensory flag works the same way.
  s.motor_functional = C == O;
  s.sensory_functional = A == I;
  s.loop_complete = C > 0 && A > 0;
  const float total = static_cast<float>(O + I);
  // With three outputs and three inputs, two of each proved give 4/6, about 0.67, which lands in
  // the degraded band below. The zero test avoids dividing by zero.
  s.health = O + I == 0 ? 0.0f : static_cast<float>(C + A) / total;

  // Seconds are truncated: 29.9 s is still fresh, 30 s is not. A channel without a time is not
  // fresh.
  const auto fresh = [&](const std::optional<Instant>& t) {
    return t && std::chrono::duration_cast<std::chrono::seconds>(since(*t, now)).count() < 30;
  };
  std::size_t F = 0;
  for (auto* v : outputs) F += fresh(v->last_confirmation) ? 1 : 0;
  for (auto* v : inputs) F += fresh(v->last_input) ? 1 : 0;
  s.confidence = O + I == 0 ? 0.0f : static_cast<float>(F) / total;
  if (s.loop_complete) s.last_interaction = input_verification.most_recent_interaction();

  if (!frame_intervals_.empty()) {
    std::chrono::nanoseconds busy{0};
    for (auto d : frame_intervals_) busy += d;
    const float span = seconds_f32(busy);
    // Frames divided by total time, not an average of single rates: four intervals of 16 ms give 4
    // / 0.064 = 62.5. Intervals that add up to zero give a rate of 0.
    s.frame_rate = span > 0.0f ? static_cast<float>(frame_intervals_.size()) / span : 0.0f;
  }
  s.time_since_last_frame = since(last_frame_, now);
  s.is_hanging = s.time_since_last_frame > hang_threshold;
  // A hang takes over the message whatever the health is; health only picks the ending.
  if (s.is_hanging) {
    s.hang_reason = fmt::format("No frames rendered for {:.1f}s (threshold: {:.1f}s)", seconds_f32(s.time_since_last_frame),
                                seconds_f32(hang_threshold));
    s.status_message = "HANGING: " + *s.hang_reason + " - " + (s.health >= 0.7f ? "otherwise healthy" : "degraded");
  } else if (s.health >= 0.9f) {
    s.status_message = fmt::format("Proprioception excellent - {} outputs confirmed, {} inputs active, {:.1f} FPS", C, A, s.frame_rate);
  } else if (s.health >= 0.7f) {
    s.status_message = fmt::format("Proprioception good - {} outputs confirmed, {} inputs active, {:.1f} FPS", C, A, s.frame_rate);
  } else if (s.health >= 0.5f) {
    // Counts what is missing, unlike the two messages above: one confirmed output out of three
    // prints 2/3 unconfirmed.
    s.status_message = fmt::format("Proprioception degraded - {}/{} outputs unconfirmed, {}/{} inputs inactive, {:.1f} FPS",
                                   O - C, O, I - A, I, s.frame_rate);
  } else {
    s.status_message = fmt::format("Proprioception impaired - limited sensory-motor awareness, {:.1f} FPS", s.frame_rate);
  }
  s.frame_count = frame_count_;

  // These checks compare the new state with the previous one so that each change is logged once.
  // They must run before state_ is overwritten, or no change would be seen.
  if (s.is_hanging && !state_.is_hanging) {
    log::warn(kTarget, "⚠️  HANG DETECTED: {}", s.hang_reason.value_or("unknown"));
    log_diagnostic_event("hang_detected", s.hang_reason.value_or("unknown"));
  }
  if (s.health < 0.5f && state_.health >= 0.5f) log::warn(kTarget, "⚠️  Proprioceptive health degraded below 50%");
  if (!s.loop_complete && state_.loop_complete) log::warn(kTarget, "⚠️  Bidirectional loop lost!");
  if (s.loop_complete && !state_.loop_complete) log::info(kTarget, "✅ Bidirectional loop established!");

  state_ = s;
  last_assessment_ = now;
  return s;
}

}  // namespace orvane::ui::selfaware
