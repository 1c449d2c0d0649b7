// Field tables of the status records.

#include "orvane/core/serial/record.hpp"
#include "orvane/selfaware/status_types.hpp"

namespace orvane::core::serial {
using namespace orvane::ui::selfaware;

// Ties the status records to the serializer in two passes. The first gives every record a Record
// specialization holding its name and a tuple of named member pointers. The second defines
// read_value and write_value, which hand the record to read_record and write_record. The
// specializations have to come first, because the language forbids specializing a template after a
// use has already instantiated it.
#define REC(T, ...)                                                          \
  template <> struct Record<T> {                                             \
    static constexpr std::string_view name = #T;                             \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);             \
  };
// The quoted member name becomes the field name, so renaming a member also renames its field:
// F(Issue, severity) yields field("severity", &Issue::severity).
#define F(T, m) field(#m, &T::m)

REC(ModalityState, F(ModalityState, available), F(ModalityState, tested), F(ModalityState, reason),
    F(ModalityState, last_used))
REC(ModalityStatus, F(ModalityStatus, visual2d), F(ModalityStatus, audio), F(ModalityStatus, animation),
    F(ModalityStatus, text_description), F(ModalityStatus, haptic), F(ModalityStatus, vr3d))
REC(AudioProviderInfo, F(AudioProviderInfo, name), F(AudioProviderInfo, available), F(AudioProviderInfo, sounds_count),
    F(AudioProviderInfo, description))
REC(AudioEvent, F(AudioEvent, sound_name), F(AudioEvent, provider), F(AudioEvent, timestamp), F(AudioEvent, success),
    F(AudioEvent, error_message))
REC(AudioStatus, F(AudioStatus, initialized), F(AudioStatus, current_provider), F(AudioStatus, available_providers),
    F(AudioStatus, last_sound), F(AudioStatus, recent_failures), F(AudioStatus, system_players))
REC(DiscoveryStatus, F(DiscoveryStatus, mdns_enabled), F(DiscoveryStatus, providers_found),
    F(DiscoveryStatus, veltans_discovered), F(DiscoveryStatus, last_discovery), F(DiscoveryStatus, discovery_errors))
REC(UIStatus, F(UIStatus, window_open), F(UIStatus, fps), F(UIStatus, active_view),
    F(UIStatus, keyboard_shortcuts_enabled), F(UIStatus, accessibility_features))
REC(StatusEvent, F(StatusEvent, timestamp), F(StatusEvent, category), F(StatusEvent, severity), F(StatusEvent, message))
REC(Issue, F(Issue, severity), F(Issue, category), F(Issue, message), F(Issue, suggested_action), F(Issue, timestamp))
REC(SystemStatus, F(SystemStatus, timestamp), F(SystemStatus, health), F(SystemStatus, modalities),
    F(SystemStatus, audio), F(SystemStatus, discovery), F(SystemStatus, ui), F(SystemStatus, recent_events),
    F(SystemStatus, issues))
#undef F
#undef REC
}  // namespace orvane::core::serial

namespace orvane::ui::selfaware {
// Both functions sit in the namespace of the record types, not in that of the serializer, so that
// argument-dependent lookup finds them from a call that passes only a record.
#define CODEC(T)                                                                          \
  void read_value(core::serial::Source& s, T& v) { core::serial::read_record(s, v); }     \
  void write_value(core::serial::Sink& s, const T& v) { core::serial::write_record(s, v); }
// A new record needs a line here as well as a REC line above: the field table alone defines no
// read_value or write_value.
CODEC(ModalityState)
CODEC(ModalityStatus)
CODEC(AudioProviderInfo)
CODEC(AudioEvent)
CODEC(AudioStatus)
CODEC(DiscoveryStatus)
CODEC(UIStatus)
CODEC(StatusEvent)
CODEC(Issue)
CODEC(SystemStatus)
#undef CODEC
}  // namespace orvane::ui::selfaware
