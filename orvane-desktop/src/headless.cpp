/*
 * Runs frames without a window, for callers that script input and read back what was laid out. The
 * input calls only queue events; a later `run` passes the body to the shared frame routine, which
 * takes them. The queries then read the state the last frame left: journal, draw data, clock and
 * pending times.
 */
#include "orvane/desktop/headless.hpp"

#include <imgui.h>

#include "frame_state.hpp"

namespace orvane::desktop {

HeadlessFrames::HeadlessFrames(Vec2 size) : HeadlessFrames(size, FirstBuild::Now) {}
HeadlessFrames::HeadlessFrames(Vec2 size, FirstBuild first) : s_(std::make_unique<FrameState>(size, true, first)) {
  s_->journal_enabled = true;
}

HeadlessFrames::~HeadlessFrames() {
  // The atlas is reached through the current context, so this one is made current first. The fonts
  // let go of the atlas before the context that holds it is destroyed, and the caller's context
  // comes back unless it was this one.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(s_->ctx);
  s_->fonts.release(*ImGui::GetIO().Fonts);
  ImGui::DestroyContext(s_->ctx);
  if (previous != s_->ctx) ImGui::SetCurrentContext(previous);
}

void HeadlessFrames::push(const InputEvent& e) { s_->queue.push(e); }
void HeadlessFrames::move_to(Vec2 p) { push(InputEvent::move(p)); }
void HeadlessFrames::click(Vec2 p, int button) {
  push(InputEvent::move(p));
  push(InputEvent::button(button, true));
  push(InputEvent::button(button, false));
}
void HeadlessFrames::double_click(Vec2 p) {
  click(p);
  click(p);
}
void HeadlessFrames::drag(Vec2 from, Vec2 to, int steps, int button) {
  push(InputEvent::move(from));
  push(InputEvent::button(button, true));
  // With 4 steps from x 0 to 100 the moves are 25, 50, 75 and 100. They queue back to back, so
  // `take_frame` folds them into one frame that sees only the last. With no steps the button is
  // let go where it went down.
  for (int i = 1; i <= steps; ++i) push(InputEvent::move(from + (to - from) * (static_cast<float>(i) / steps)));
  push(InputEvent::button(button, false));
}
void HeadlessFrames::press_key(int code) {
  push(InputEvent::key(code, true));
  push(InputEvent::key(code, false));
}
void HeadlessFrames::scroll(float notches_y) { push(InputEvent::scroll({0, notches_y})); }

void HeadlessFrames::run(const std::function<void(Ui&)>& body, double dt) {
  s_->run(dt, body);
  ++s_->painted;
}

int HeadlessFrames::run_until_idle(const std::function<void(Ui&)>& body, double dt, int max_frames) {
  int n = 0;
  // One frame may not empty the queue: `take_frame` spreads a click over three (move, press,
  // release), so a click returns 4 with the closing frame. That frame runs even at `max_frames`,
  // so the result can be one above it.
  while (!s_->queue.empty() && n < max_frames) {
    run(body, dt);
    ++n;
  }
  run(body, dt);
  return n + 1;
}

const Journal& HeadlessFrames::journal() const { return s_->journal; }
const FrameInput& HeadlessFrames::last_input() const { return s_->input; }
ImDrawData* HeadlessFrames::draw_data() const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(s_->ctx);
  ImDrawData* d = ImGui::GetDrawData();
  ImGui::SetCurrentContext(previous);
  return d;
}
double HeadlessFrames::time() const { return s_->time; }
void HeadlessFrames::resize(Vec2 size) { s_->size = size; }
std::optional<double> HeadlessFrames::repaint_after() const {
  if (!s_->repaint_at) return std::nullopt;
  return std::max(0.0, *s_->repaint_at - s_->time);
}
std::optional<double> HeadlessFrames::look_after() const {
  const detail::Looks* looks = s_->looks();
  const auto at = looks ? looks->next() : std::nullopt;
  if (!at) return std::nullopt;
  return std::max(0.0, *at - s_->time);
}
bool HeadlessFrames::look() {
  detail::Looks* looks = s_->looks();
  if (!looks) return false;
  std::optional<double> last;
  for (const detail::Looks::Pending& l : looks->pending)
    if (!last || l.at > *last) last = l.at;
  return last && looks->run(*last);
}
bool HeadlessFrames::close_requested() const { return s_->close_requested; }
bool HeadlessFrames::lacked_glyphs() const { return s_->fonts.wants_more(); }
int HeadlessFrames::font_builds() const { return s_->fonts.builds(); }
void HeadlessFrames::set_journal(bool on) { s_->journal_enabled = on; }

}  // namespace orvane::desktop
