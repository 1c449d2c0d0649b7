/*
 * Keeps a lock-guarded list of modalities with their status, and separately maps dotted capability
 * names to enum values and back. The list is empty until detect_all writes its six fixed entries,
 * which with_defaults does before returning a detector. Lookups by modality go through get_status,
 * lookups by name go one step further through a small name table, and the report is built from a
 * copy of the whole list. The taxonomy half has no state and rests on its name table having the
 * same order as its enum.
 */
#include "orvane/interaction/capability_detector.hpp"

#include <array>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"

namespace orvane::interaction::capabilities {

namespace {
// Indexed by the enum's numeric value without a bounds check, so order and count must follow
// Modality. The same holds for the two status tables below and ModalityStatus.
constexpr std::array<std::string_view, 6> kModalities = {"Visual2D", "Audio", "Haptic",
                                                         "Animation", "VR3D", "TextDescription"};
constexpr std::array<std::string_view, 4> kStatus = {"Available", "NotInitialized", "Unavailable", "Disabled"};
constexpr std::array<std::string_view, 4> kIcons = {"✅", "⚠️", "❌", "🔇"};
}  // namespace

std::string_view to_string(Modality m) noexcept { return kModalities[static_cast<std::size_t>(m)]; }
std::string_view to_string(ModalityStatus s) noexcept { return kStatus[static_cast<std::size_t>(s)]; }
std::string_view icon(ModalityStatus s) noexcept { return kIcons[static_cast<std::size_t>(s)]; }

CapabilityDetector::CapabilityDetector() : list_(std::make_shared<core::Guarded<std::vector<ModalityCapability>>>()) {}

CapabilityDetector CapabilityDetector::with_defaults() {
  CapabilityDetector d;
  d.detect_all();
  return d;
}

// The write lock is held from the clear to the last push, so a reader sees either the old list or
// the full new one. Clearing first makes a repeated call replace the entries instead of adding
// duplicates. A poisoned lock leaves the list as it was.
void CapabilityDetector::detect_all() {
  auto guard = list_->write();
  if (guard.poisoned()) return;
  auto& list = *guard;
  using M = Modality;
  using S = ModalityStatus;
  list.clear();
  list.push_back({M::Visual2D, S::Available, true, "plendra window rendering available"});
  list.push_back({M::Audio, S::Available, true, "Audio via AudioCanvas (pure Tessik /dev/snd access)"});
  list.push_back({M::Animation, S::Available, true, "Animation system available (requires visual)"});
  list.push_back({M::TextDescription, S::Available, true, "Text rendering available"});
  list.push_back({M::Haptic, S::Unavailable, false, "Capability not discovered: requires hardware veltan with haptic.output"});
  list.push_back({M::VR3D, S::Unavailable, false, "Capability not discovered: requires compute veltan with render.vr"});
}

// Returns a copy, which stays valid after the read lock is released. An empty result means either
// that the modality is not listed or that the lock is poisoned; only the second case is logged.
std::optional<ModalityCapability> CapabilityDetector::get_status(Modality m) const {
  auto guard = list_->read();
  if (guard.poisoned()) {
    core::log::warn("orvane::capabilities", "capabilities lock poisoned: {}", core::PoisonError().what());
    return std::nullopt;
  }
  for (const auto& c : *guard)
    if (c.modality == m) return c;
  return std::nullopt;
}

// Any status other than Available counts as no, and so do a missing entry and a poisoned lock.
bool CapabilityDetector::is_available(Modality m) const {
  const auto s = get_status(m);
  return s && s->status == ModalityStatus::Available;
}

// Names must match exactly, and an unknown one gives false. Several names can share a modality:
// "audio.playback" and "audio.export" both ask about Audio. With the entries from detect_all,
// "visual.2d" gives true and "vr.3d" gives false.
bool CapabilityDetector::has_capability(std::string_view name) const {
  static constexpr std::pair<std::string_view, Modality> kMap[] = {
      {"visual.2d", Modality::Visual2D},        {"audio.playback", Modality::Audio},
      {"audio.export", Modality::Audio},        {"audio.sonification", Modality::Audio},
      {"haptic.feedback", Modality::Haptic},    {"animation.flow", Modality::Animation},
      {"animation.particles", Modality::Animation}, {"vr.3d", Modality::VR3D},
      {"text.description", Modality::TextDescription}};
  for (const auto& [n, m] : kMap)
    if (n == name) return is_available(m);
  return false;
}

std::vector<ModalityCapability> CapabilityDetector::get_all() const {
  auto guard = list_->read();
  // A poisoned lock gives an empty list here and no log line, so capability_report then consists
  // of its heading alone.
  if (guard.poisoned()) return {};
  return *guard;
}

std::string CapabilityDetector::capability_report() const {
  std::string out = "🔍 Orvane Modality Capabilities\n\n";
  for (const auto& c : get_all()) {
    out += fmt::format("{} {}: {} ({})\n   Reason: {}\n\n", icon(c.status), to_string(c.modality), to_string(c.status),
                       c.tested ? "tested" : "not tested", c.reason);
  }
  return out;
}

}  // namespace orvane::interaction::capabilities

namespace orvane::interaction::taxonomy {

namespace {
// The position of a name is its enum value: parse_capability casts the index and to_string goes
// the other way. Inserting a name in the middle also shifts the numeric ranges used by the group
// functions below.
constexpr std::array<std::string_view, 21> kNames = {
    "ui.render", "ui.visualization", "ui.graph", "ui.terminal", "ui.audio", "ui.framebuffer",
    "visualization.render", "visualization.render.stream", "visualization.interact",
    "visualization.interact.subscribe", "visualization.provenance", "ui.input.keyboard", "ui.input.mouse",
    "ui.input.touch", "discovery.mdns", "discovery.http", "storage.persistent", "storage.cache", "ipc.fennic",
    "ipc.json-rpc", "ipc.unix-socket"};

// Both ends are included: span(11, 13) gives ui.input.keyboard, ui.input.mouse and ui.input.touch.
std::vector<CapabilityTaxonomy> span(int from, int to) {
  std::vector<CapabilityTaxonomy> out;
  for (int i = from; i <= to; ++i) out.push_back(static_cast<CapabilityTaxonomy>(i));
  return out;
}
}  // namespace

std::variant<CapabilityTaxonomy, ParseCapabilityError> parse_capability(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return static_cast<CapabilityTaxonomy>(i);
  // The error is built from an owned copy, because `text` is only a view of the caller's buffer.
  return ParseCapabilityError{std::string(text)};
}

std::string_view to_string(CapabilityTaxonomy c) noexcept { return kNames[static_cast<std::size_t>(c)]; }

std::vector<CapabilityTaxonomy> ui_capabilities() { return span(0, 5); }
std::vector<CapabilityTaxonomy> visualization_capabilities() { return span(6, 10); }
// These names begin with "ui." too, yet ui_capabilities() stops at index 5 and does not return
// them.
std::vector<CapabilityTaxonomy> input_capabilities() { return span(11, 13); }
std::vector<CapabilityTaxonomy> discovery_capabilities() { return span(14, 15); }
std::vector<CapabilityTaxonomy> storage_capabilities() { return span(16, 17); }
std::vector<CapabilityTaxonomy> ipc_capabilities() { return span(18, 20); }

}  // namespace orvane::interaction::taxonomy
