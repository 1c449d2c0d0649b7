/*
 * Tracks whether issued motor commands take effect, by matching them with what comes back.
 * motor_command puts each command in pending_; an acknowledgement event or the recorded content of
 * its frame moves it to confirmed_. sensory_feedback also notes user interactions and the frame
 * rate, and assess_self condenses all of this into a rating without changing state. Questions
 * about panels and shown data go to content_, which the frame recording methods fill.
 */
#include "orvane/interaction/rendering_awareness.hpp"

#include <algorithm>

namespace orvane::interaction::awareness {

namespace chr = std::chrono;

bool is_user_interaction(const sensor::SensorEvent& event) {
  const std::size_t i = event.index();
  // These are positions in the SensorEvent variant. Inserting or reordering alternatives there
  // changes the answer without a compile error.
  return (i >= 1 && i <= 3) || i == 5 || (i >= 11 && i <= 16);
}

RenderingAwareness::RenderingAwareness(MonoClock clock) : clock_(std::move(clock)) {}

std::uint64_t RenderingAwareness::motor_command(const MotorCommand& command) {
  const Instant issued = clock_();
  last_command_at_ = issued;
  // Incremented before use, so the id returned equals the number of commands counted so far.
  const std::uint64_t id = ++command_counter_;
  std::optional<std::uint64_t> frame;
  if (const auto* rf = std::get_if<motor::RenderFrame>(&command)) frame = rf->frame_id;
  pending_.push_back({id, issued, frame});
  const Instant now = clock_();
  // Expiry by age happens only here, when a command is issued; between commands, overdue entries
  // stay in pending_ and count in assess_self.
  std::erase_if(pending_, [&](const Pending& p) { return now - p.issued_at >= confirmation_timeout_; });
  ++motor_commands_total_;
  return id;
}

// The id need not still be pending: an acknowledgement that arrives after expiry is recorded and
// counted too. confirmed_ drops its oldest entries beyond kMaxConfirmed, while the total keeps
// growing.
void RenderingAwareness::acknowledge(std::uint64_t id, Instant now) {
  confirmed_.push_back({id, now});
  std::erase_if(pending_, [&](const Pending& p) { return p.id == id; });
  while (confirmed_.size() > kMaxConfirmed) confirmed_.pop_front();
  ++confirmations_total_;
}

void RenderingAwareness::sensory_feedback(const sensor::SensorEvent& event) {
  const Instant at = sensor::timestamp_of(event);
  last_feedback_at_ = at;
  ++feedback_count_;
  if (is_user_interaction(event)) {
    last_interaction_at_ = at;
    ++interactions_total_;
    return;
  }
  if (const auto* fi = std::get_if<sensor::FrameInterval>(&event)) {
    last_frame_report_at_ = clock_();
    last_frame_interval_ = chr::duration_cast<Duration>(fi->interval);
    // Zero up to just under 100 ms passes; exactly 100 ms, or 10 frames per second, does not.
    frame_rate_ok_ = fi->interval >= chr::nanoseconds::zero() && fi->interval < chr::milliseconds(100);
  } else if (const auto* ack = std::get_if<sensor::CommandAcknowledged>(&event)) {
    acknowledge(ack->command_id, clock_());
  }
}

void RenderingAwareness::acknowledge_frame(std::uint64_t frame_id) {
  // The frame's content is the window's own proof that the RenderFrame of that frame was carried
  // out; without this every frame's command would wait until it expired.
  const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.frame_id == frame_id; });
  // acknowledge erases from pending_, invalidating it; the id is passed by value, so it survives
  // that.
  if (it != pending_.end()) acknowledge(it->id, clock_());
}

void RenderingAwareness::record_frame_content(frame::FrameIntrospection frame) {
  // Must run before the move below, which gives the frame away.
  acknowledge_frame(frame.frame_id);
  content_.record(std::move(frame));
}

void RenderingAwareness::record_frame_content_keeping_bound_data(frame::FrameIntrospection frame) {
  acknowledge_frame(frame.frame_id);
  content_.record_keeping_bound_data(std::move(frame));
}

SelfAssessment RenderingAwareness::assess_self() const {
  SelfAssessment a;
  const std::size_t p = pending_.size();
  const std::size_t c = confirmed_.size();
  if (p + c != 0) {
    // 9 confirmed and 1 pending give 90, which is only Probable because the bounds are strict; 19
    // and 1 give 95, Confirmed. With both lists empty the default rate stays.
    a.confirmation_rate = static_cast<float>(static_cast<double>(c) / static_cast<double>(p + c));
    a.confirmation_rate *= 100.0f;
  }
  const float r = a.confirmation_rate;
  a.visibility = r > 90.0f   ? VisibilityConfidence::Confirmed
                 : r > 50.0f ? VisibilityConfidence::Probable
                 : r > 0.0f  ? VisibilityConfidence::Uncertain
                             : VisibilityConfidence::Unknown;
  if (last_interaction_at_) {
    const auto elapsed = clock_() - *last_interaction_at_;
    // Interaction times come from the events, not from clock_, so they may lie ahead of it; that
    // counts as 0 s, Active. Whole seconds decide: 4.9 s is Active, 5 s Recent, 30 s Idle.
    const auto e = elapsed < Duration::zero() ? 0 : chr::duration_cast<chr::seconds>(elapsed).count();
    a.interactivity = e < 5 ? InteractivityState::Active : e < 30 ? InteractivityState::Recent : InteractivityState::Idle;
  }
  a.motor_commands_total = motor_commands_total_;
  a.confirmations_total = confirmations_total_;
  a.motor_active = command_counter_ != 0;
  a.sensory_active = feedback_count_ != 0;
  a.loop_closed = a.motor_active && a.sensory_active && p < max_pending_;
  a.frame_rate_ok = frame_rate_ok_;
  return a;
}

std::vector<PanelId> RenderingAwareness::visible_panels() const { return content_.visible_panels(); }

bool RenderingAwareness::is_showing_data(std::string_view id) const { return content_.is_showing_data(id); }

bool RenderingAwareness::is_panel_visible(const frame::PanelKind& kind) const {
  // Before the first recorded frame there is nothing to ask, and every panel counts as not
  // visible.
  return content_.last_frame() && content_.last_frame()->is_panel_visible(kind);
}

RenderingAwareness::Duration RenderingAwareness::time_since_last_interaction() const {
  // Stands for "no interaction yet"; callers get a long idle time rather than an empty value.
  if (!last_interaction_at_) return chr::seconds(9999);
  const auto elapsed = clock_() - *last_interaction_at_;
  return elapsed < Duration::zero() ? Duration::zero() : elapsed;
}

}  // namespace orvane::interaction::awareness
