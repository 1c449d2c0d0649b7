/*
 * Default values describe an interface that has just started: nothing tested, no audio provider,
 * view and health both "initializing". SystemStatus is the root and holds the other records by
 * value, directly or through lists and optionals, so copying it gives a snapshot that shares
 * nothing with its source. The reporter fills these records, compares whole snapshots through the
 * defaulted equality and passes them to the codec functions declared at the end. Times are kept as
 * text, so equality compares their spelling.
 */
#pragma once
// The records of the status file: the desktop interface's own condition as outside tools see it.
// Written as JSON objects with the keys in declaration order; absent optionals as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::ui::selfaware {

struct ModalityState {
  bool available = false;
  bool tested = false;
  std::string reason = "Not yet tested";
  std::optional<std::string> last_used;  // RFC 3339
  bool operator==(const ModalityState&) const = default;
};

struct ModalityStatus {
  // These six member names are the names the reporter's update_modality accepts, so a new channel
  // has to be added in both places.
  ModalityState visual2d, audio, animation, text_description, haptic, vr3d;
  bool operator==(const ModalityStatus&) const = default;
};

struct AudioProviderInfo {
  std::string name;
  bool available = false;
  std::uint64_t sounds_count = 0;
  std::string description;
  bool operator==(const AudioProviderInfo&) const = default;
};

struct AudioEvent {
  std::string sound_name;
  std::string provider;
  std::string timestamp;
  bool success = false;
  std::optional<std::string> error_message;
  bool operator==(const AudioEvent&) const = default;
};

struct AudioStatus {
  bool initialized = false;
  std::string current_provider = "none";
  std::vector<AudioProviderInfo> available_providers;
  std::optional<AudioEvent> last_sound;
  std::vector<std::string> recent_failures;  // oldest first, the newest 100
  std::vector<std::string> system_players;
  bool operator==(const AudioStatus&) const = default;
};

struct DiscoveryStatus {
  bool mdns_enabled = false;
  std::uint64_t providers_found = 0;
  std::uint64_t veltans_discovered = 0;
  std::optional<std::string> last_discovery;
  std::vector<std::string> discovery_errors;
  bool operator==(const DiscoveryStatus&) const = default;
};

struct UIStatus {
  bool window_open = false;
  float fps = 0.0f;
  std::string active_view = "initializing";
  bool keyboard_shortcuts_enabled = false;
  std::vector<std::string> accessibility_features;
  bool operator==(const UIStatus&) const = default;
};

struct StatusEvent {
  std::string timestamp;
  std::string category;  // "modality", "audio"
  std::string severity;  // "info", "error"
  std::string message;
  bool operator==(const StatusEvent&) const = default;
};

struct Issue {
  std::string severity;
  std::string category;
  std::string message;
  std::optional<std::string> suggested_action;
  std::string timestamp;
  bool operator==(const Issue&) const = default;
};

struct SystemStatus {
  std::string timestamp;
  std::string health = "initializing";
  ModalityStatus modalities;
  AudioStatus audio;
  DiscoveryStatus discovery;
  UIStatus ui;
  std::vector<StatusEvent> recent_events;  // newest first
  std::vector<Issue> issues;               // oldest first, the newest 100
  // Equality covers the timestamp too, so two snapshots taken at different times differ even when
  // nothing else changed; blank or equalise that field before asking whether the content changed.
  bool operator==(const SystemStatus&) const = default;
};

// Declares the read and write functions of one record in the record's own namespace, where
// argument-dependent lookup finds them. The semicolons are inside the macro, so its uses below
// carry none.
#define ORVANE_STATUS_CODEC(T)                         \
  void read_value(core::serial::Source& s, T& v);      \
  void write_value(core::serial::Sink& s, const T& v);
ORVANE_STATUS_CODEC(ModalityState)
ORVANE_STATUS_CODEC(ModalityStatus)
ORVANE_STATUS_CODEC(AudioProviderInfo)
ORVANE_STATUS_CODEC(AudioEvent)
ORVANE_STATUS_CODEC(AudioStatus)
ORVANE_STATUS_CODEC(DiscoveryStatus)
ORVANE_STATUS_CODEC(UIStatus)
ORVANE_STATUS_CODEC(StatusEvent)
ORVANE_STATUS_CODEC(Issue)
ORVANE_STATUS_CODEC(SystemStatus)
#undef ORVANE_STATUS_CODEC

}  // namespace orvane::ui::selfaware
