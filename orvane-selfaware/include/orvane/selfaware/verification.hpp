#pragma once
// Which of the interface's inputs really receive a person's signals, and which of its outputs
// are known to reach one: one record per channel, a review every 5 s at most that marks quiet
// channels stale, and a one-line summary. Plain data owned by the proprioception tracker.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/interaction/clock.hpp"
#include "orvane/selfaware/topology.hpp"

namespace orvane::ui::selfaware {

using interaction::Instant;
using interaction::MonoClock;

/// Evidence texts kept per record, newest last.
inline constexpr std::size_t kEvidenceCap = 32;

/// A channel kind with a name for the generic one; shown as "Keyboard" or `Generic("name")`.
template <class Kind>
struct Modality {
  Kind kind{};
  std::string name;  // Generic only
  Modality() = default;
  Modality(Kind k) : kind(k) {}  // NOLINT: the unit channels by their kind
  static Modality generic(std::string n) {
    Modality m(Kind::Generic);
    m.name = std::move(n);
    return m;
  }
  bool operator==(const Modality& o) const { return kind == o.kind && (kind != Kind::Generic || name == o.name); }
};

namespace input {
enum class Kind : std::uint8_t { Visual, Audio, Haptic, Position, Keyboard, Pointer, Generic };
}
namespace output {
enum class Kind : std::uint8_t { Visual, Audio, Haptic, Olfactory, Thermal, Generic };
}
using InputModality = Modality<input::Kind>;
using OutputModality = Modality<output::Kind>;

std::string to_string(const InputModality& m);
std::string to_string(const OutputModality& m);

template <class Kind>
struct ModalityHash {
  std::size_t operator()(const Modality<Kind>& m) const {
    return std::hash<int>()(static_cast<int>(m.kind)) ^
           (m.kind == Kind::Generic ? std::hash<std::string>()(m.name) << 1 : 0);
  }
};

/// The record of a unit channel found last, so that the channel heard every frame skips the hash
/// lookup. Records are never removed and map nodes stay put as the map grows; a copied or moved
/// system starts without one, as its records are another map's.
template <class Kind, class Record>
struct LastFound {
  Kind kind{};
  Record* record = nullptr;
  LastFound() = default;
  LastFound(const LastFound&) noexcept {}
  LastFound& operator=(const LastFound&) noexcept {
    record = nullptr;
    return *this;
  }
  Record* get(const Modality<Kind>& m) const { return record && m.kind == kind && m.kind != Kind::Generic ? record : nullptr; }
  void set(const Modality<Kind>& m, Record* r) {
    if (m.kind == Kind::Generic) return;
    kind = m.kind;
    record = r;
  }
};

/// Age bands of the last interaction: under 5 s, 30 s, 300 s, else (or none).
enum class InteractivityState : std::uint8_t { Active, Recent, Idle, Inactive };
InteractivityState interactivity_for_seconds(float seconds);
/// Seconds of a duration as a 32-bit float (whole seconds plus nanoseconds).
float seconds_f32(std::chrono::nanoseconds d);

enum class VisibilityState : std::uint8_t { Confirmed, Probable, Uncertain, Unknown };
enum class ConfirmationMethod : std::uint8_t { Interaction, DeviceAck, Echo };

struct InputVerification {
  InputModality modality;
  bool active = false;
  bool verified = false;
  InteractivityState interactivity = InteractivityState::Inactive;
  DisplayTopology topology = DisplayTopology::Unknown;
  std::optional<Instant> last_input;
  std::string status_message = "Input not yet verified";
  std::optional<std::string> suggested_action;
  std::deque<std::string> evidence;
  bool stale_reported = false;  // the stale WARN went out since the last input

  static InputVerification unverified(InputModality m);
  void record_input(Instant now);
  void update_interactivity(Instant now);
  bool is_stale(std::chrono::nanoseconds threshold, Instant now) const;
};

class InputVerificationSystem {
 public:
  explicit InputVerificationSystem(MonoClock clock = interaction::system_mono_clock());

  void register_input(const InputModality& m);
  /// Records input; an unknown channel is registered first (WARN).
  void record_input(const InputModality& m);
  /// The same at `now`, read from this system's clock by the caller (one reading per frame).
  void record_input(const InputModality& m, Instant now);
  const InputVerification* get_verification(const InputModality& m) const;
  std::vector<const InputVerification*> get_all_verifications() const;
  std::optional<Instant> most_recent_interaction() const;
  bool has_inactive_inputs() const;
  /// The review: at most once per 5 s; a channel quiet for over 300 s is stale (WARN when it
  /// becomes stale, DEBUG at later reviews until it receives input again).
  void update();
  /// "Inputs: {active}/{total} active, {stale over 30 s} stale".
  std::string get_status_summary() const;

 private:
  MonoClock clock_;
  std::unordered_map<InputModality, InputVerification, ModalityHash<input::Kind>> verifications_;
  LastFound<input::Kind, InputVerification> last_found_;
  Instant last_update_;
};

struct OutputVerification {
  OutputModality modality;
  bool confirmed = false;
  VisibilityState visibility = VisibilityState::Unknown;
  DisplayTopology topology = DisplayTopology::Unknown;
  std::optional<ConfirmationMethod> confirmation_method;
  std::optional<Instant> last_confirmation;
  std::string status_message = "Output not yet verified";
  std::optional<std::string> suggested_action;
  std::deque<std::string> evidence;  // oldest first, the newest kEvidenceCap
  bool stale_reported = false;

  static OutputVerification unverified(OutputModality m);
  void confirm_via_echo(std::string evidence_text, Instant now);
  void confirm_via_device_ack(std::string ack, Instant now);
  void confirm_via_interaction(Instant now);
  bool is_stale(std::chrono::nanoseconds threshold, Instant now) const;

 private:
  void add_evidence(std::string text);
  std::size_t interaction_tail_ = 0;  // newest evidence entries that are interaction confirmations
};

class OutputVerificationSystem {
 public:
  explicit OutputVerificationSystem(MonoClock clock = interaction::system_mono_clock());

  void register_output(const OutputModality& m);
  /// The three confirmations do nothing for a channel not registered.
  void confirm_via_echo(const OutputModality& m, std::string evidence_text);
  void confirm_via_device(const OutputModality& m, std::string ack);
  void confirm_via_interaction(const OutputModality& m);
  void confirm_via_interaction(const OutputModality& m, Instant now);
  const OutputVerification* get_verification(const OutputModality& m) const;
  std::vector<const OutputVerification*> get_all_verifications() const;
  bool has_unconfirmed_outputs() const;
  void update();
  /// "Outputs: {confirmed}/{total} confirmed, {stale over 30 s} stale".
  std::string get_status_summary() const;

 private:
  OutputVerification* find(const OutputModality& m);
  MonoClock clock_;
  std::unordered_map<OutputModality, OutputVerification, ModalityHash<output::Kind>> verifications_;
  LastFound<output::Kind, OutputVerification> last_found_;
  Instant last_update_;
};

/// The topology probes of the channels, each with one list of evidence texts. File paths are
/// taken under `root`.
TopologyProbe detect_pointer_topology(const std::filesystem::path& root = "/");
TopologyProbe detect_keyboard_topology(const std::filesystem::path& root = "/");
/// `devices` stands for the audio canvas's device listing.
TopologyProbe detect_audio_topology(const std::vector<std::filesystem::path>& devices,
                                    const std::filesystem::path& root = "/");
TopologyProbe detect_audio_topology();
TopologyProbe detect_haptic_topology(const std::filesystem::path& root = "/");
TopologyProbe detect_visual_topology(const std::filesystem::path& root = "/");

}  // namespace orvane::ui::selfaware
