// Input and output channel records, their reviews and the channel topology probes.

#include "orvane/selfaware/verification.hpp"

#include <algorithm>
#include <cctype>

#include "orvane/audio/canvas.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::ui::selfaware {

namespace log = core::log;
namespace env = core::env;
using namespace std::chrono_literals;

namespace {

// Keeps one record per input and output channel, telling when it was last proved to work, and
// probes where each kind of channel is attached. Inputs and confirmations refresh the records at
// once, while a throttled review marks those that have gone quiet. Both sides take short cuts for
// events that repeat every frame, and the marks set by the review are what switches those short
// cuts off. The probes are independent of the records: they read the environment and device paths
// and return a topology with its evidence.
constexpr std::string_view kInputTarget = "orvane_ui::input_verification";
constexpr std::string_view kOutputTarget = "orvane_ui::output_verification";
// Age past which the review marks a record stale and changes its texts.
constexpr auto kStaleAfter = 300s;
// The summaries use this shorter limit, so a channel quiet for 60 s counts as stale there although
// the review has not yet marked it.
constexpr auto kSummaryStale = 30s;
// Lets update() be called as often as the caller likes: calls that come sooner return without
// touching the records.
constexpr auto kReviewEvery = 5s;
constexpr std::string_view kInputActive = " input active - receiving signals";
constexpr std::string_view kSeenByUser = " output confirmed via user interaction - user can perceive output";
constexpr std::string_view kInteractionEvidence = "User interaction confirms perception";

// Elapsed time from `then` to `now`; zero when the clock went backwards.
std::chrono::nanoseconds elapsed_since(Instant then, Instant now) {
  return now > then ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - then) : std::chrono::nanoseconds{0};
}

// Time that ran backwards counts as zero elapsed, so the review then waits until the clock is five
// seconds past the last one.
bool review_due(Instant last, Instant now) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed_since(last, now)) >= kReviewEvery;
}

// Counts entries such as event0 and skips names such as mice. A directory that can't be opened
// gives 0, and an error midway ends the loop with the count reached so far.
std::size_t count_event_devices(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::size_t n = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (env::utf8_lossy(it->path().filename().string()).starts_with("event")) ++n;
  }
  return n;
}

// Any lookup error counts as absent, including a parent directory that may not be searched. Links
// are followed, so a dangling one is absent too.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

}  // namespace

// The kind is used as an index into the names, so each list must follow the order of its enum and
// cover every kind except Generic. Generic has no slot and must be handled first; it carries its
// own name.
template <class Kind>
static std::string modality_text(const Modality<Kind>& m, std::initializer_list<const char*> names) {
  if (m.kind == Kind::Generic) return "Generic(" + debug_form::quoted(m.name) + ")";
  return *(names.begin() + static_cast<int>(m.kind));
}

std::string to_string(const InputModality& m) {
  return modality_text(m, {"Visual", "Audio", "Haptic", "Position", "Keyboard", "Pointer"});
}
std::string to_string(const OutputModality& m) {
  return modality_text(m, {"Visual", "Audio", "Haptic", "Olfactory", "Thermal"});
}

// Whole seconds and the remainder are converted separately, so that the fraction isn't rounded as
// part of one large nanosecond count. 1'500'000'000 ns becomes 1 + 0.5 = 1.5.
float seconds_f32(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<float>(whole.count()) + static_cast<float>((d - whole).count()) / 1'000'000'000.0f;
}

// Each limit belongs to the later state: 5.0 is Recent, 30.0 is Idle and 300.0 is Inactive.
InteractivityState interactivity_for_seconds(float s) {
  if (s < 5.0f) return InteractivityState::Active;
  if (s < 30.0f) return InteractivityState::Recent;
  if (s < 300.0f) return InteractivityState::Idle;
  return InteractivityState::Inactive;  // also NaN
}

// ---- input ----

InputVerification InputVerification::unverified(InputModality m) {
  InputVerification v;
  v.modality = std::move(m);
  return v;
}

void InputVerification::record_input(Instant now) {
  // Set ahead of the short cut below, since the time must advance on every input even when the
  // texts stay as they are.
  last_input = now;
  // Input arrives every frame the pointer moves: the texts are rebuilt only when the review has
  // changed them (it marks the record stale) or the record was never active.
  if (active && verified && !stale_reported && !suggested_action && interactivity == InteractivityState::Active) return;
  active = verified = true;
  interactivity = InteractivityState::Active;
  status_message = to_string(modality) + std::string(kInputActive);
  suggested_action.reset();
  stale_reported = false;
}

// Runs from the review, so between two reviews the state can lag behind the real age. A channel
// without input is Inactive.
void InputVerification::update_interactivity(Instant now) {
  interactivity = last_input ? interactivity_for_seconds(seconds_f32(elapsed_since(*last_input, now)))
                             : InteractivityState::Inactive;
}

// A channel that has had no input is stale for any threshold. An age exactly equal to the
// threshold is not stale yet.
bool InputVerification::is_stale(std::chrono::nanoseconds threshold, Instant now) const {
  return !last_input || elapsed_since(*last_input, now) > threshold;
}

// last_update_ is filled by calling clock_, and members initialize in the order the class declares
// them, so clock_ has to be declared first. Starting from the current time puts the first review
// five seconds later.
InputVerificationSystem::InputVerificationSystem(MonoClock clock) : clock_(std::move(clock)), last_update_(clock_()) {}

// Registering a channel again changes nothing: its record and history stay.
void InputVerificationSystem::register_input(const InputModality& m) {
  if (verifications_.contains(m)) return;
  log::info(kInputTarget, "📥 Registering input modality: {}", to_string(m));
  verifications_.emplace(m, InputVerification::unverified(m));
}

void InputVerificationSystem::record_input(const InputModality& m) { record_input(m, clock_()); }

// last_found_ remembers the record found last, which spares a map search when the same channel
// reports again and again. It holds a plain pointer, so records must keep their address while
// others are added, and removing one would have to clear it.
void InputVerificationSystem::record_input(const InputModality& m, Instant now) {
  InputVerification* v = last_found_.get(m);
  if (!v) {
    if (auto it = verifications_.find(m); it != verifications_.end()) {
      v = &it->second;
      last_found_.set(m, v);
    }
  }
  if (v) {
    v->record_input(now);
    // The level is checked first so that to_string builds no text on this frequent path when debug
    // logging is off.
    if (log::enabled(log::Level::Debug, kInputTarget)) log::debug(kInputTarget, "✅ {} input received", to_string(m));
    return;
  }
  // An unknown channel is stored already active. It enters last_found_ only with its next input,
  // when the search finds it.
  log::warn(kInputTarget, "📥 Auto-registering input modality: {}", to_string(m));
  auto added = InputVerification::unverified(m);
  added.record_input(now);
  verifications_.emplace(m, std::move(added));
}

// Returns null for an unregistered channel. Otherwise the pointer leads into the map and is owned
// by this system.
const InputVerification* InputVerificationSystem::get_verification(const InputModality& m) const {
  auto it = verifications_.find(m);
  return it == verifications_.end() ? nullptr : &it->second;
}

// The pointers refer to records inside the map; callers borrow them and must not outlive the
// system with them.
std::vector<const InputVerification*> InputVerificationSystem::get_all_verifications() const {
  std::vector<const InputVerification*> out;
  for (const auto& [k, v] : verifications_) out.push_back(&v);
  return out;
}

// Empty while no channel has had input; channels without a time are passed over.
std::optional<Instant> InputVerificationSystem::most_recent_interaction() const {
  std::optional<Instant> best;
  for (const auto& [k, v] : verifications_)
    if (v.last_input && (!best || *v.last_input > *best)) best = v.last_input;
  return best;
}

// False when nothing is registered.
bool InputVerificationSystem::has_inactive_inputs() const {
  return std::any_of(verifications_.begin(), verifications_.end(), [](const auto& kv) { return !kv.second.active; });
}

void InputVerificationSystem::update() {
  const Instant now = clock_();
  if (!review_due(last_update_, now)) return;
  last_update_ = now;
  for (auto& [k, v] : verifications_) {
    // Comes before the stale test so that channels still in use also move on, for example from
    // Active to Recent.
    v.update_interactivity(now);
    if (!v.is_stale(kStaleAfter, now)) continue;
    const std::string name = to_string(v.modality);
    // A channel that never hears anything stays stale: say so once, then quietly.
    if (!v.stale_reported) log::warn(kInputTarget, "⚠️  {} input is stale (no recent input)", name);
    else log::debug(kInputTarget, "⚠️  {} input is stale (no recent input)", name);
    // Besides quieting the log, this flag defeats the short cut in record_input, so the next input
    // replaces the stale texts. `active` stays true for a channel that was heard before.
    v.stale_reported = true;
    v.status_message = name + " input: No recent activity detected";
    v.suggested_action = "Try using " + name + " input to confirm it's working";
  }
}

// The two counts overlap: a channel last heard 40 s ago is both active and stale.
std::string InputVerificationSystem::get_status_summary() const {
  const Instant now = clock_();
  std::size_t active = 0, stale = 0;
  for (const auto& [k, v] : verifications_) {
    active += v.active ? 1 : 0;
    stale += v.is_stale(kSummaryStale, now) ? 1 : 0;
  }
  return "Inputs: " + std::to_string(active) + "/" + std::to_string(verifications_.size()) + " active, " +
         std::to_string(stale) + " stale";
}

// ---- output ----

OutputVerification OutputVerification::unverified(OutputModality m) {
  OutputVerification v;
  v.modality = std::move(m);
  return v;
}

void OutputVerification::add_evidence(std::string text) {
  // interaction_tail_ counts the interaction entries at the end of the evidence. Other evidence
  // breaks that run, so it restarts at zero here, and confirm_via_interaction puts its own count
  // back afterwards.
  interaction_tail_ = 0;
  evidence.push_back(std::move(text));
  while (evidence.size() > kEvidenceCap) evidence.pop_front();
}

// An echo shows that the output really appeared, so visibility becomes Confirmed.
void OutputVerification::confirm_via_echo(std::string e, Instant now) {
  confirmed = true;
  visibility = VisibilityState::Confirmed;
  confirmation_method = ConfirmationMethod::Echo;
  status_message = to_string(modality) + " output confirmed via echo/reflection: " + e;
  add_evidence("Echo detected: " + e);
  last_confirmation = now;
  stale_reported = false;
}

// An acknowledgment shows that the device took the output, not that anyone noticed it, so
// visibility is only Probable. The channel still counts as confirmed in the summary and in the
// tracker's health.
void OutputVerification::confirm_via_device_ack(std::string a, Instant now) {
  confirmed = true;
  visibility = VisibilityState::Probable;
  confirmation_method = ConfirmationMethod::DeviceAck;
  status_message = to_string(modality) + " output acknowledged by device: " + a;
  add_evidence("Device acknowledgment: " + a);
  last_confirmation = now;
  stale_reported = false;
}

void OutputVerification::confirm_via_interaction(Instant now) {
  // Time and stale flag are refreshed before the short cut, or steady pointer movement would let
  // the record go stale.
  last_confirmation = now;
  stale_reported = false;
  // Every pointer frame confirms again. Once the kept evidence is nothing but this entry, a
  // further one changes nothing that can be seen, and neither do the texts.
  // The review marks a record stale through `visibility` and `suggested_action`, the other
  // confirmations through `confirmation_method`.
  const bool same = confirmed && visibility == VisibilityState::Confirmed &&
                    confirmation_method == ConfirmationMethod::Interaction && !suggested_action;
  // An echo or acknowledgment in between resets the run, and the full number of interactions is
  // then needed again before this returns early.
  if (same && interaction_tail_ >= kEvidenceCap && evidence.size() == kEvidenceCap) return;
  confirmed = true;
  visibility = VisibilityState::Confirmed;
  confirmation_method = ConfirmationMethod::Interaction;
  if (!same) status_message = to_string(modality) + std::string(kSeenByUser);
  suggested_action.reset();
  // Saved because add_evidence zeroes the counter: with a run of 2, the entry is added, the
  // counter drops to 0 and is then set to 3.
  const std::size_t tail = interaction_tail_;
  add_evidence(std::string(kInteractionEvidence));
  interaction_tail_ = tail + 1;
}

bool OutputVerification::is_stale(std::chrono::nanoseconds threshold, Instant now) const {
  return !last_confirmation || elapsed_since(*last_confirmation, now) > threshold;
}

OutputVerificationSystem::OutputVerificationSystem(MonoClock clock) : clock_(std::move(clock)), last_update_(clock_()) {}

void OutputVerificationSystem::register_output(const OutputModality& m) {
  if (verifications_.contains(m)) return;
  log::info(kOutputTarget, "📤 Registering output modality: {}", to_string(m));
  verifications_.emplace(m, OutputVerification::unverified(m));
}

// Null for an unregistered channel. Only hits are remembered, so a channel registered after a miss
// is found normally.
OutputVerification* OutputVerificationSystem::find(const OutputModality& m) {
  if (OutputVerification* v = last_found_.get(m)) return v;
  auto it = verifications_.find(m);
  if (it == verifications_.end()) return nullptr;
  last_found_.set(m, &it->second);
  return &it->second;
}

// Confirming an unregistered output does nothing; unlike inputs, outputs are not added on the fly.
void OutputVerificationSystem::confirm_via_echo(const OutputModality& m, std::string e) {
  if (auto* v = find(m)) {
    v->confirm_via_echo(std::move(e), clock_());
    log::debug(kOutputTarget, "✅ {} output confirmed via echo", to_string(m));
  }
}

void OutputVerificationSystem::confirm_via_device(const OutputModality& m, std::string a) {
  if (auto* v = find(m)) {
    v->confirm_via_device_ack(std::move(a), clock_());
    log::debug(kOutputTarget, "✅ {} output acknowledged by device", to_string(m));
  }
}

// The first search avoids reading the clock for an unknown channel, and the second one is answered
// from last_found_.
void OutputVerificationSystem::confirm_via_interaction(const OutputModality& m) {
  if (find(m)) confirm_via_interaction(m, clock_());
}

// Takes the time from the caller, so that the tracker can stamp an input and the output it proves
// with the same instant.
void OutputVerificationSystem::confirm_via_interaction(const OutputModality& m, Instant now) {
  if (auto* v = find(m)) {
    v->confirm_via_interaction(now);
    if (log::enabled(log::Level::Debug, kOutputTarget))
      log::debug(kOutputTarget, "✅ {} output confirmed via user interaction", to_string(m));
  }
}

const OutputVerification* OutputVerificationSystem::get_verification(const OutputModality& m) const {
  auto it = verifications_.find(m);
  return it == verifications_.end() ? nullptr : &it->second;
}

std::vector<const OutputVerification*> OutputVerificationSystem::get_all_verifications() const {
  std::vector<const OutputVerification*> out;
  for (const auto& [k, v] : verifications_) out.push_back(&v);
  return out;
}

// Going stale does not make an output unconfirmed, so this reports only outputs that still lack a
// first confirmation.
bool OutputVerificationSystem::has_unconfirmed_outputs() const {
  return std::any_of(verifications_.begin(), verifications_.end(), [](const auto& kv) { return !kv.second.confirmed; });
}

// An output without any confirmation is stale from the start, so the first due review already
// warns about it; later reviews repeat the message at debug level.
void OutputVerificationSystem::update() {
  const Instant now = clock_();
  if (!review_due(last_update_, now)) return;
  last_update_ = now;
  for (auto& [k, v] : verifications_) {
    if (!v.is_stale(kStaleAfter, now)) continue;
    const std::string name = to_string(v.modality);
    if (!v.stale_reported) log::warn(kOutputTarget, "⚠️  {} output confirmation is stale (no recent confirmation)", name);
    else log::debug(kOutputTarget, "⚠️  {} output confirmation is stale (no recent confirmation)", name);
    v.stale_reported = true;
    // Leaving Confirmed, together with the suggestion below, makes the next interaction rebuild
    // the status text instead of taking the short cut.
    v.visibility = VisibilityState::Uncertain;
    v.status_message = name + " output: No recent confirmation, cannot verify user perception";
    v.suggested_action = "Interact with the application to confirm you can perceive this output";
  }
}

std::string OutputVerificationSystem::get_status_summary() const {
  const Instant now = clock_();
  std::size_t confirmed = 0, stale = 0;
  for (const auto& [k, v] : verifications_) {
    confirmed += v.confirmed ? 1 : 0;
    stale += v.is_stale(kSummaryStale, now) ? 1 : 0;
  }
  return "Outputs: " + std::to_string(confirmed) + "/" + std::to_string(verifications_.size()) + " confirmed, " +
         std::to_string(stale) + " stale";
}

// ---- probes ----

TopologyProbe detect_pointer_topology(const std::filesystem::path& root) {
  // The SSH test comes first because the device files belong to the remote machine, not to the
  // user's desk. DISPLAY is needed as well, since a plain SSH terminal forwards no X11 pointer.
  if (env::is_set("SSH_CONNECTION") && env::is_set("DISPLAY"))
    return {DisplayTopology::Forwarded, {"SSH with X11 forwarding - pointer input forwarded"}};
  // The part after root has no leading slash on purpose: joining an absolute path would discard
  // root.
  if (path_exists(root / "dev/input/mice")) return {DisplayTopology::DirectLocal, {"Mouse device detected"}};
  return {DisplayTopology::Unknown, {"No pointer input detected"}};
}

TopologyProbe detect_keyboard_topology(const std::filesystem::path& root) {
  // SSH alone is enough here, as a terminal session carries keystrokes without any display.
  if (env::is_set("SSH_CONNECTION"))
    return {DisplayTopology::Forwarded, {"SSH connection detected - keyboard input forwarded"}};
  TopologyProbe out;
  if (const auto n = count_event_devices(root / "dev/input"); n >= 1)
    out.evidence.push_back("Found " + std::to_string(n) + " input devices");
  // The evidence doubles as the result of the search: it is empty exactly when no event device was
  // counted.
  if (!out.evidence.empty()) {
    out.topology = DisplayTopology::DirectLocal;
  } else {
    out.evidence.emplace_back("No keyboard input detected");
    out.topology = DisplayTopology::Unknown;
  }
  return out;
}

TopologyProbe detect_audio_topology(const std::vector<std::filesystem::path>& devices,
                                    const std::filesystem::path& root) {
  TopologyProbe out;
  // Without devices the topology keeps its default value. A present ALSA card list is added as
  // evidence but does not change that.
  if (devices.empty()) {
    out.evidence.emplace_back("No audio devices found in /dev/snd");
    if (path_exists(root / "proc/asound/cards")) out.evidence.emplace_back("ALSA audio devices present (but using Audio Canvas!)");
    return out;
  }
  out.evidence.push_back("Audio Canvas: " + std::to_string(devices.size()) +
                         " device(s) found in /dev/snd (100% pure Tessik!)");
  for (const auto& d : devices) {
    std::string p = d.string();
    // A path that isn't valid UTF-8 is skipped for matching, though it was already counted in the
    // evidence above.
    if (!env::is_valid_utf8(p)) continue;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // One matching name decides for the whole list: a local card followed by a path containing
    // "Remote" gives Forwarded.
    if (p.find("network") != std::string::npos || p.find("tunnel") != std::string::npos ||
        p.find("remote") != std::string::npos) {
      out.evidence.emplace_back("Network audio device detected");
      out.topology = DisplayTopology::Forwarded;
      return out;
    }
  }
  out.topology = DisplayTopology::DirectLocal;
  return out;
}

// Lists the devices itself and passes them to the overload above, so that overload can be called
// with any list.
TopologyProbe detect_audio_topology() {
  std::vector<std::filesystem::path> devices;
  try {
    devices = audio::AudioCanvas::list_devices();
  } catch (...) {
    devices.clear();  // a listing that fails counts as no devices
  }
  return detect_audio_topology(devices);
}

TopologyProbe detect_haptic_topology(const std::filesystem::path& root) {
  TopologyProbe out;
  if (const auto n = count_event_devices(root / "dev/input"); n >= 1)
    out.evidence.push_back("Found " + std::to_string(n) + " input devices (may support haptic)");
  // The input subsystem directory suffices for DirectLocal, even when no event device was counted.
  if (path_exists(root / "sys/class/input")) {
    out.evidence.emplace_back("Input subsystem available");
    out.topology = DisplayTopology::DirectLocal;
    return out;
  }
  // Reached when that directory is absent: counted event devices still give DirectLocal, otherwise
  // the topology keeps its default.
  if (!out.evidence.empty()) {
    out.topology = DisplayTopology::DirectLocal;
  } else {
    out.evidence.emplace_back("No haptic output detected");
  }
  return out;
}

TopologyProbe detect_visual_topology(const std::filesystem::path& root) { return detect_display_topology(root); }

}  // namespace orvane::ui::selfaware
